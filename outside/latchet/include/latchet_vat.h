// The block buffer of the VAT segmentation library "latchet.dll": 8 areas of
// 120 character boxes; area n starts at byte n x 2880, its boxes in reading
// order, and a box whose bottom is 0 ends the area. The library's other
// exports are those of segapi.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpapi.h"

inline constexpr int kVatAreas = 8;
inline constexpr int kVatBoxesPerArea = 120;

extern "C" {

struct VatBlockBuffer {
    CharBox box[kVatAreas][kVatBoxesPerArea];
};

// GetBlock of this library: fills the caller's zeroed buffer; results as
// LatchetResult.
typedef int32_t (*VatGetBlockFn)(VatBlockBuffer* buffer);

} // extern "C"

static_assert(sizeof(CharBox) == 24);
static_assert(sizeof(VatBlockBuffer) == 23040);
static_assert(offsetof(VatBlockBuffer, box[1]) == 2880);

#define LATCHET_VAT_FILE_NAME "latchet.dll"
