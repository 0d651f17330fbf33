// Form-line eraser for tests: erases nothing, reports the slope of
// SCRIPTED_FORM_SLOPE and, with SCRIPTED_FORM_TRIM ("W H"), trims the page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "form.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int EraseLine(uint8_t** rows, int* width, int* height, int32_t* ruleCount, float* slope)
{
    if (!rows || !width || !height || !ruleCount || !slope)
        return 0;
    *ruleCount = 0;
    *slope = 0;
    if (const char* s = std::getenv("SCRIPTED_FORM_SLOPE"))
        *slope = std::strtof(s, nullptr);
    if (const char* t = std::getenv("SCRIPTED_FORM_TRIM")) {
        int w = 0, h = 0;
        if (std::sscanf(t, "%d %d", &w, &h) == 2) {
            *width = w;
            *height = h;
        }
    }
    return 1;
}
