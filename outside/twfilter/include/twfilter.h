// Image filter libraries "twtiff32.dll" and "twbmp32.dll": the six functions
// both offer and the 32-byte image descriptor passed to them.
//
// Bitmap rows handed to ReadImage and WriteImage: one row per image row, each
// of ((width + 15) / 16) * 2 bytes, one bit per pixel from the most
// significant bit of the first byte, a set bit white and a clear bit black.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twfilter {

struct ImageDesc {
    int32_t format;         //  0: set by the library: 1 TIFF, 2 BMP
    int32_t width;          //  4: pixels
    int32_t height;         //  8: rows
    int32_t bitsPerPixel;   // 12: set by OpenImage: bits per pixel of the file
    int32_t resolution;     // 16: dots per inch, 0 when not known
    int32_t compression;    // 20: TIFF compression selector for CreateImage
    int32_t reserved;       // 24
    int32_t handle;         // 28: the library's handle of the open image, 0 none
};
static_assert(sizeof(ImageDesc) == 32);
static_assert(offsetof(ImageDesc, width) == 4 && offsetof(ImageDesc, height) == 8);
static_assert(offsetof(ImageDesc, compression) == 20 && offsetof(ImageDesc, handle) == 28);

// What GetFilterInfo writes into the caller's scratch buffer.
constexpr int kFilterInfoSize = 128;
struct FilterInfo {
    char name[64];       // NUL-terminated
    char extension[8];   // "tif" or "bmp"
    int32_t version;
    char reserved[52];
};
static_assert(sizeof(FilterInfo) == kFilterInfoSize);

// TIFF compression selectors. 2, the page store's, is CCITT Group 4: of
// libtiff's bilevel fax codings it is the one whose files always read back
// (its modified Huffman and Group 3 1-D coders lose some rows).
constexpr int32_t kCompressNone = 1;
constexpr int32_t kCompressCcitt = 2;
constexpr int32_t kCompressLzw = 5;
constexpr int32_t kCompressPackBits = 32773;

// Result codes.
constexpr int kOk = 0;
constexpr int kErrArgument = 1;    // null descriptor, name or rows; bad handle
constexpr int kErrOpen = 2;        // the file cannot be opened or created
constexpr int kErrFormat = 3;      // not a file of this format, or a kind it does not read
constexpr int kErrTooLarge = 4;    // width or height beyond the limits below
constexpr int kErrRead = 5;        // the file ends early or its data is corrupt
constexpr int kErrWrite = 6;       // writing failed

// Largest image the filters open or create: each side at most kMaxSide
// pixels and at most kMaxPixels pixels in all (25 MB of 1-bit rows).
constexpr int32_t kMaxSide = 32000;
constexpr int64_t kMaxPixels = 200'000'000;

inline int rowBytes(int32_t width) { return ((width + 15) / 16) * 2; }

using GetFilterInfoFn = int (*)(void* buffer);
using OpenImageFn = int (*)(ImageDesc* d, const char* fileName);
using CloseImageFn = int (*)(ImageDesc* d);
using ReadImageFn = int (*)(ImageDesc* d, unsigned char** rows);
using CreateImageFn = int (*)(ImageDesc* d, const char* fileName);
using WriteImageFn = int (*)(ImageDesc* d, unsigned char** rows);

} // namespace twfilter
