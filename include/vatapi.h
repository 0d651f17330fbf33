// VAT invoice build of the recognition driver ("Brindle"): its page record,
// its own entry points and their ordinals. Layouts are fixed; every size and
// offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One VAT page (832 bytes), zeroed by the caller. Text slots are
// NUL-terminated 8-bit strings.
struct VatPageResult {
    char Mw[120];          // area 0: cipher text, 84 or 108 symbols
    char DM[16];           // area 1: invoice code
    char HM[16];           // area 3: invoice number
    char RQ[8];            // area 2: issue date
    char GFSH[22];         // area 4: first taxpayer identification number
    char XFSH[22];         // area 7: second taxpayer identification number
    char JE[32];           // area 5: amount
    char SL[16];           // area 8: tax rate digits
    char SE[32];           // area 6: tax
    char JYM[32];          // area 9: check code
    char ImagePath[256];   // in: file to recognise or empty; out: page image path
    char RegionPath[256];  // in: file for the region report, or empty
    int32_t Recognised;    // non-zero once the page was recognised
};

// One reading set of FpOcrMx (3268 bytes): two header fields (256 and 260
// bytes), then for each of 8 goods rows three columns of 256, 64 and 24 bytes.
enum : int {
    kOcrMxSetBytes = 3268,
    kOcrMxMaxSets = 10,
    kOcrMxHeader0 = 0,
    kOcrMxHeader1 = 256,
    kOcrMxColumn0 = 516,
    kOcrMxColumn1 = 772,
    kOcrMxColumn2 = 836,
    kOcrMxRowStep = 344,
    kOcrMxRowsPerSet = 8,
};

typedef int32_t (*FpGetVersionFn)(int32_t unused, int32_t scannerType);
typedef int32_t (*FpOcrMxFn)(const VatPageResult* page, uint8_t* output, const uint8_t* description, int32_t count);

} // extern "C"

// Ordinals of the VAT build's own entries.
enum : int {
    kVatOrdinalGetVersion = 11,
    kVatOrdinalOcrMx = 14,
    kVatOrdinalCount = 16,
};

static_assert(sizeof(VatPageResult) == 832);
static_assert(offsetof(VatPageResult, Mw) == 0);
static_assert(offsetof(VatPageResult, DM) == 120);
static_assert(offsetof(VatPageResult, HM) == 136);
static_assert(offsetof(VatPageResult, RQ) == 152);
static_assert(offsetof(VatPageResult, GFSH) == 160);
static_assert(offsetof(VatPageResult, XFSH) == 182);
static_assert(offsetof(VatPageResult, JE) == 204);
static_assert(offsetof(VatPageResult, SL) == 236);
static_assert(offsetof(VatPageResult, SE) == 252);
static_assert(offsetof(VatPageResult, JYM) == 284);
static_assert(offsetof(VatPageResult, ImagePath) == 316);
static_assert(offsetof(VatPageResult, RegionPath) == 572);
static_assert(offsetof(VatPageResult, Recognised) == 828);
static_assert(kOcrMxColumn2 + 24 + (kOcrMxRowsPerSet - 1) * kOcrMxRowStep == kOcrMxSetBytes);
static_assert(kOcrMxColumn0 + kOcrMxRowStep == kOcrMxColumn2 + 24);
