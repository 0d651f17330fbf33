// Scan-and-recognise library "OxScan.dll" of the second scanner vendor.
//
// The library is found in the vendor folder and hands out its interface
// through OxGetBrindlegInterface(100). It scans through the TWAIN wrapper
// "twscan.dll" beside it and reads the page with the recognition driver
// "Corvane.dll" beside it (called with the scanned file in ImagePath).
//
// Files: for the paths it is given, the library writes the page as
// <path less its last four characters> + "0001" + <those four characters>,
// so "...\ScanImage.tif" becomes "...\ScanImage0001.tif" and
// "...\ScanOCR.txt" becomes "...\ScanOCR0001.txt".
//
// Text file: 8-bit text, one field per line, lines ended by "\r\n". A field
// that was not read is written as "?" so that no line is ever empty (readers
// skip empty lines when they count). Line by line:
//   1   "OxScan 1.0", the writer
//   2   taxpayer numbers of carrier, consignee, consignor and issuing unit,
//       separated by single spaces (at most 87 characters)
//   3   invoice kind code ("01", "02", "04")
//   4   invoice code
//   5   invoice number
//   6   "JQ" followed by the machine number
//   7   date
//   8   tax authority code
//   9   freight subtotal and tax amount, separated by a space
//   10+ the cipher text, 36 symbols a line (4 or 5 lines; "?" when unread)
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr int32_t kOxInterfaceVersion = 100;

// Scan area (32 bytes). Lengths in hundredths of an inch; an area with zero
// width or height is the whole page. pixelType 0 is the default (grey),
// 1 black and white, 2 grey, 3 colour; resolution 0 means 300 dots per inch.
struct OxArea {
    int32_t size;  // sizeof(OxArea); other sizes are refused
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t pixelType;
    int32_t resolution;
    int32_t reserved;
};

// Results of ScanAndRecogniseAll.
enum OxResult : int32_t {
    kOxOk = 0,
    kOxBadArgument = 1,  // null path or an area of another size
    kOxNoWrapper = 2,    // "twscan.dll" missing or incomplete
    kOxNoImage = 3,      // the scanner delivered no page
    kOxNoReader = 4,     // "Corvane.dll" missing, or it could not read the page
    kOxWriteFailed = 5,  // the text file could not be written
};

struct OxScanInterface {
    int32_t size;     // sizeof(OxScanInterface)
    int32_t version;  // kOxInterfaceVersion
    // Scans one page into the numbered image file and writes the numbered
    // text file. owner is the caller's window (not used on this platform).
    int32_t (*ScanAndRecogniseAll)(void* owner, const OxArea* area, const char* imagePath,
                                   const char* textPath);
    // Character query for the last page. The caller fills the area number
    // (the recognition driver's area numbering) and the position at bytes 0
    // and 4 of a 2084-byte record; the library writes up to nine pairs of
    // character and distance (0 best .. 9 worst) from byte 12, ended by a
    // zero character, and the box size and pixels as the driver keeps them.
    // 1 found, 0 not found.
    int32_t (*GetCharInfo)(void* record);
};

// The interface for the version asked for; null for any version but 100.
typedef OxScanInterface* (*OxGetBrindlegInterfaceFn)(int32_t version);

} // extern "C"

static_assert(sizeof(OxArea) == 32);
static_assert(offsetof(OxArea, size) == 0);
