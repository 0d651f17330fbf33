// Recognition driver API: the page record, character boxes, the block buffer,
// the per-character record and the result codes shared by the client and
// every driver. Layouts are fixed; every size and offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One page as the client and a driver exchange it (988 bytes). Every slot is
// a NUL-terminated 8-bit string inside its slot; unused bytes are zero. Field
// texts are GBK; ImagePath is a file name in UTF-8, as every file name here.
struct FpPageResult {
    char Mw[200];         // cipher text, lines of 36 run together
    char DM[16];          // invoice code
    char HM[16];          // invoice number
    char BH[16];          // machine number
    char RQ[16];          // date text
    char CYR[24];         // carrier and taxpayer id
    char SWJG[16];        // tax authority code
    char BID[24];         // consignee and taxpayer id
    char SID[24];         // consignor and taxpayer id
    char dkdm[24];        // issuing-on-behalf unit code
    char YF[32];          // freight subtotal
    char Tax[32];         // tax amount
    char FpKind[8];       // invoice kind code "01", "02", "04"
    char ImagePath[256];  // in: file to recognise or empty; out: page image path
    char tmppath[264];    // client's slot: "c:\\" before every page call
    char ysfpid[20];      // client's slot: invoice id, 16 hex characters
};

// One character box (24 bytes).
struct CharBox {
    int32_t left;    // first pixel column
    int32_t top;     // first pixel row
    int32_t right;   // one past the last column
    int32_t bottom;  // one past the last row; 0 ends an area's list
    uint8_t cand[4]; // candidates, best first; 0 none, '?' not recognised
    int32_t conf;    // confidence 0 (worst) to 11 (best)
};

enum : int {
    kBlockCount = 20,
    kBoxesPerBlock = 200,
    kBlockBytes = kBoxesPerBlock * 24,
};

// Boxes of one page: area n in slot n.
struct BlockBuffer {
    CharBox box[kBlockCount][kBoxesPerBlock];
};

// Per-character record of FpGetCharOCRInfo (2084 bytes).
struct CharOcrInfo {
    int32_t area;
    int32_t position;
    int32_t sure;        // 1 when the confidence is above 8
    int16_t best;        // low byte: candidate; high byte: confidence
    int16_t second;
    uint8_t zero[16];
    int16_t width;
    int16_t height;
    uint8_t bits[2048];  // 1 bit a pixel, MSB first, 1 = ink, rows of (width + 7) / 8 bytes
};

// FpGetNewPage result codes.
enum FpResult : int32_t {
    kFpOk = 0,
    kFpUnrecognised = 1,
    kFpNoPage = 2,
    kFpNoImage = 4,
    kFpPhotocopy = 5,
    kFpWrongKind = 6,
    kFpBadSize = 16,
    kFpLibraryFailed = 32,       // FpScannerInitialize: a recognition library failed to load
    kFpBatchInitFailed = -63,
};

// Entry points of the Fp family (the client binds seven of them by name).
typedef int32_t (*FpScannerInitializeFn)();
typedef int32_t (*FpScannerTerminateFn)(int32_t);
typedef int32_t (*FpSetScannerModeFn)(int32_t);
typedef int32_t (*FpGetScannerModeFn)();
typedef int32_t (*FpGetNewPageFn)(FpPageResult*);
typedef int32_t (*FpGetPageChoiceFn)(FpPageResult*, uint8_t*);
typedef int32_t (*FpCancelScanningFn)();
typedef int32_t (*FpGetCharOCRInfoFn)(CharOcrInfo*);
typedef int32_t (*CharRecogFn)(int32_t area, int32_t index, int32_t cipherInk, CharBox* box,
                               uint8_t** rows);
typedef int32_t (*FpCheckAreaOkFn)();
typedef int32_t (*FpTwainSetupFn)();
typedef int32_t (*FpSelectSourceFn)();
typedef int32_t (*FpScanerSettingFn)(const char*);

} // extern "C"

static_assert(sizeof(FpPageResult) == 988);
static_assert(offsetof(FpPageResult, Mw) == 0);
static_assert(offsetof(FpPageResult, DM) == 200);
static_assert(offsetof(FpPageResult, HM) == 216);
static_assert(offsetof(FpPageResult, BH) == 232);
static_assert(offsetof(FpPageResult, RQ) == 248);
static_assert(offsetof(FpPageResult, CYR) == 264);
static_assert(offsetof(FpPageResult, SWJG) == 288);
static_assert(offsetof(FpPageResult, BID) == 304);
static_assert(offsetof(FpPageResult, SID) == 328);
static_assert(offsetof(FpPageResult, dkdm) == 352);
static_assert(offsetof(FpPageResult, YF) == 376);
static_assert(offsetof(FpPageResult, Tax) == 408);
static_assert(offsetof(FpPageResult, FpKind) == 440);
static_assert(offsetof(FpPageResult, ImagePath) == 448);
static_assert(offsetof(FpPageResult, tmppath) == 704);
static_assert(offsetof(FpPageResult, ysfpid) == 968);

static_assert(sizeof(CharBox) == 24);
static_assert(offsetof(CharBox, left) == 0);
static_assert(offsetof(CharBox, top) == 4);
static_assert(offsetof(CharBox, right) == 8);
static_assert(offsetof(CharBox, bottom) == 12);
static_assert(offsetof(CharBox, cand) == 16);
static_assert(offsetof(CharBox, conf) == 20);

static_assert(sizeof(BlockBuffer) == 96000);
static_assert(kBlockBytes == 4800);

static_assert(sizeof(CharOcrInfo) == 2084);
static_assert(offsetof(CharOcrInfo, area) == 0);
static_assert(offsetof(CharOcrInfo, position) == 4);
static_assert(offsetof(CharOcrInfo, sure) == 8);
static_assert(offsetof(CharOcrInfo, best) == 12);
static_assert(offsetof(CharOcrInfo, second) == 14);
static_assert(offsetof(CharOcrInfo, zero) == 16);
static_assert(offsetof(CharOcrInfo, width) == 32);
static_assert(offsetof(CharOcrInfo, height) == 34);
static_assert(offsetof(CharOcrInfo, bits) == 36);
