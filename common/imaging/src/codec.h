// What the codecs share: size limits, messages, palettes and bits, and each
// codec's reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace imaging::detail {

// Largest page side the readers accept: far beyond any scanner page, small
// enough that a damaged header cannot ask for gigabytes.
constexpr int kMaxSide = 30000;
constexpr size_t kMaxPixels = size_t(200) * 1000 * 1000;

inline bool sizeOk(long w, long h)
{
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide &&
           static_cast<size_t>(w) * static_cast<size_t>(h) <= kMaxPixels;
}

inline void setMsg(std::string* m, const char* text)
{
    if (m)
        *m = text;
}

inline void setBit(uint8_t* row, int x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
inline bool getBit(const uint8_t* row, int x) { return row[x >> 3] & (0x80 >> (x & 7)); }

// Palette images become 1-bit (two entries, black and white), 8-bit grey
// (grey palette) or 24-bit colour. pal: entries of 3 bytes R, G, B.
struct PaletteTarget {
    int bpp = 8;
    bool inkOf[256] = {};  // 1-bit: entry is ink
};

PaletteTarget choosePaletteTarget(const uint8_t* pal, int entries);
void putPaletteRow(Image& img, int y, const uint8_t* idx, const uint8_t* pal, int entries,
                   const PaletteTarget& t);

// Readers: 0 on success, else 1 and the reader's message.
int readBmp(const uint8_t* d, size_t n, Image& img, std::string* msg);
int readGif(const uint8_t* d, size_t n, Image& img, std::string* msg);
int readJpeg(const uint8_t* d, size_t n, Image& img, std::string* msg);
int readTif(const uint8_t* d, size_t n, Image& img, std::string* msg);

// Writers of a checked image (size, bits and pixels fit).
bool writeBmp(std::FILE* f, const Image& img);  // false when a write fails
int encodeGif(const Image& img, std::vector<uint8_t>& out, std::string* msg);
int encodeJpeg(const Image& img, unsigned char** buf, unsigned long* size, std::string* msg);
int writeTif(const std::string& file, const Image& img, int compression, std::string* msg);

} // namespace imaging::detail
