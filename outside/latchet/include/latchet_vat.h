// Segmentation library of the VAT invoice form ("latchet.dll"): the exports of
// the segmentation API (segapi.h) with a buffer of 8 areas of 120 boxes.
#pragma once

#include <cstdint>

#include "fpapi.h"

#define LATCHET_VAT_FILE_NAME "latchet.dll"

enum : int {
    kVatBlockAreas = 8,
    kVatBoxesPerArea = 120,
};

extern "C" {

// Boxes of one VAT page: area n at byte n x 2880.
struct VatBlockBuffer {
    CharBox box[kVatBlockAreas][kVatBoxesPerArea];
};

// GetBlock of this library: fills the caller's zeroed buffer; results as
// LatchetResult.
typedef int32_t (*VatGetBlockFn)(VatBlockBuffer* buffer);

} // extern "C"

static_assert(sizeof(VatBlockBuffer) == 23040);
static_assert(sizeof(VatBlockBuffer::box[0]) == 2880);
