// The Leptonica-based line eraser the equality test compares Form.dll with.
#pragma once

#include <cstdint>

int EraseLineReference(uint8_t** rows, int* width, int* height, int32_t* ruleCount, float* slope);
