// Segmentation library of the reading benchmark: every GetBlock of a page
// hands over the page's true character boxes from the file named by
// READING_BOXES, one box a line: AREA LEFT TOP RIGHT BOTTOM CODE CONF (CODE
// 0 leaves the box for the driver to read).
#include <cstdio>
#include <cstdlib>

#include "segapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void convertIdCodes(char*, char*, char*) {}
bool imageSet = false;
} // namespace

EXPORT ConvertIdCodesFn SegInit(CharRecogFn) { return &convertIdCodes; }

EXPORT int32_t SetImage(int32_t, int32_t, uint8_t** rows, uint8_t**)
{
    imageSet = rows != nullptr;
    return 1;
}

EXPORT int32_t SetImageFile(const char*) { return 0; }

EXPORT int32_t GetBlock(BlockBuffer* buffer)
{
    const char* path = std::getenv("READING_BOXES");
    FILE* f = path && buffer && imageSet ? std::fopen(path, "r") : nullptr;
    if (!f)
        return kSegNoFrame;
    int filled[kBlockCount] = {};
    int area, code, conf;
    CharBox b{};
    while (std::fscanf(f, "%d %d %d %d %d %d %d", &area, &b.left, &b.top, &b.right, &b.bottom, &code, &conf) == 7) {
        if (area < 0 || area >= kBlockCount || filled[area] >= kBoxesPerBlock)
            continue;
        CharBox& out = buffer->box[area][filled[area]++];
        out = b;
        out.cand[0] = static_cast<uint8_t>(code);
        out.conf = conf;
    }
    std::fclose(f);
    return kSegFilled;
}

EXPORT int32_t ReGetBlock(int32_t, int32_t) { return 0; }
EXPORT int32_t LatchetEnd()
{
    imageSet = false;
    return 1;
}
