// Segmentation library API ("LatchetYS.dll"): the six exports bound by name,
// the recogniser it calls back and the code converter that SegInit returns.
// Records (CharBox, BlockBuffer) and CharRecogFn are those of fpapi.h.
#pragma once

#include <cstdint>

#include "fpapi.h"

extern "C" {

// Packs (cipher[0] == 0) or unpacks (cipher[0] != 0) two taxpayer numbers.
// Unpacking reads cipher symbols 58..81; packing writes 24 symbols and a zero.
// Identification buffers hold at least 17 bytes.
typedef void (*ConvertIdCodesFn)(char* cipher, char* first, char* second);

// Registers the recogniser (again to replace it); returns ConvertIdCodes.
typedef ConvertIdCodesFn (*SegInitFn)(CharRecogFn recogniser);
// Page held by the caller: rows[y] is row y (0 = top), 1 bit a pixel, MSB
// leftmost, 1 = ink. The fourth argument is accepted and ignored. Returns 1.
typedef int32_t (*SetImageFn)(int32_t width, int32_t height, uint8_t** rows, uint8_t** reserved);
// Page from an uncompressed 1-bit BMP (pixel data at byte 62), mapped
// read-only. 1 accepted; 0 missing, unmappable or size refused.
typedef int32_t (*SetImageFileFn)(const char* path);
// Fills the caller's zeroed buffer. 1 filled; 0 no image or no form frame;
// 5 form out of tolerance (0 and 5 leave the buffer untouched).
typedef int32_t (*GetBlockFn)(BlockBuffer* buffer);
// Does nothing; returns 0.
typedef int32_t (*ReGetBlockFn)(int32_t a, int32_t b);
// Ends the page: releases a mapped file, forgets the image. Returns 1.
typedef int32_t (*LatchetEndFn)();

} // extern "C"

// Export names.
#define LATCHET_FILE_NAME "LatchetYS.dll"
#define LATCHET_SEGINIT "SegInit"
#define LATCHET_SETIMAGE "SetImage"
#define LATCHET_SETIMAGEFILE "SetImageFile"
#define LATCHET_GETBLOCK "GetBlock"
#define LATCHET_REGETBLOCK "ReGetBlock"
#define LATCHET_END "LatchetEnd"

// GetBlock results.
enum LatchetResult : int32_t {
    kSegNoFrame = 0,   // also: no image set
    kSegFilled = 1,
    kSegOutOfTolerance = 5,
};

// Glyph file "YSFPType.pnt" beside the library: records until end of file,
// each this header followed by height x ceil(width / 8) bytes of glyph rows
// (1 bit a pixel, MSB leftmost).
#pragma pack(push, 1)
struct PntGlyphHeader {
    uint8_t unused[2];
    uint16_t code;   // little-endian
    uint8_t height;  // rows
    uint8_t width;   // pixels
};
#pragma pack(pop)

#define LATCHET_GLYPH_FILE "YSFPType.pnt"

static_assert(sizeof(PntGlyphHeader) == 6);
static_assert(offsetof(PntGlyphHeader, code) == 2);
static_assert(offsetof(PntGlyphHeader, height) == 4);
static_assert(offsetof(PntGlyphHeader, width) == 5);
