// Form-line eraser "Form.dll": removes the printed form rules of a 1-bit page
// in place and measures the page's skew on them.
#pragma once

#include <cstdint>

extern "C" {

// rows: row pointers of the page (whole bytes a row, most significant bit
// first, 1 = ink); *width and *height in pixels (left as they are). Writes
// the number of rules found into *ruleCount and the skew as a slope (rows of
// drop per column; positive when the rules fall towards the right) into
// *slope. Returns 1, or 0 for bad arguments or when the page cannot be
// processed (the page is then untouched and the slope 0).
int EraseLine(uint8_t** rows, int* width, int* height, int32_t* ruleCount, float* slope);

typedef int (*EraseLineFn)(uint8_t**, int*, int*, int32_t*, float*);
}
