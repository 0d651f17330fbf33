// Test-only segmentation library: accepts every call, finds no form.
#include <cstdint>

#include "segapi.h"

// Exports that keep no state and return fixed results whatever the arguments, so they can be
// called in any order.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Gives SegInit a non-null function to return; calling it leaves all three buffers unchanged.
void convertIdCodes(char*, char*, char*) {}
} // namespace

EXPORT ConvertIdCodesFn SegInit(CharRecogFn) { return &convertIdCodes; }
EXPORT int32_t SetImage(int32_t, int32_t, uint8_t**, uint8_t**) { return 1; }
EXPORT int32_t SetImageFile(const char*) { return 0; }
// The caller's buffer is not written, so only the return value carries information.
EXPORT int32_t GetBlock(BlockBuffer*) { return kSegNoFrame; }
EXPORT int32_t ReGetBlock(int32_t, int32_t) { return 0; }
EXPORT int32_t LatchetEnd() { return 1; }
