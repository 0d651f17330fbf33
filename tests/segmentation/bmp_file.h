// Writes 1-bit BMP files (62-byte headers, bottom-up rows, 1 = ink) for the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace segtest {

// Builds a monochrome bitmap in memory and saves it to disk. The header goes out field by field
// through the little-endian put helpers, then the pixel rows follow, and the finished byte vector
// is handed to the file writer.
inline void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// `ink(x, y)` gives the page pixel (y = 0 top). `cutRows` leaves that many
// stored rows out of the file (a cut-off file).
template <typename Ink>
std::vector<uint8_t> makeBmp(int32_t width, int32_t height, Ink ink, int cutRows = 0)
{
    // Rows are padded to a multiple of 4 bytes: width 33 gives 64 / 32 * 4 = 8.
    const uint32_t stride = static_cast<uint32_t>((width + 31) / 32 * 4);
    std::vector<uint8_t> v;
    v.push_back('B');
    v.push_back('M');
    // The sizes in the header count the full height even when rows are cut.
    put32(v, 62 + stride * static_cast<uint32_t>(height));
    put32(v, 0);
    put32(v, 62);
    put32(v, 40);
    put32(v, static_cast<uint32_t>(width));
    put32(v, static_cast<uint32_t>(height));
    put16(v, 1);
    put16(v, 1);
    put32(v, 0);
    put32(v, stride * static_cast<uint32_t>(height));
    put32(v, 11811);
    put32(v, 11811);
    put32(v, 2);
    put32(v, 0);
    // Palette entry 0 is white and entry 1 black, so a set bit shows as ink.
    put32(v, 0x00FFFFFF);
    put32(v, 0);
    // The bottom row is stored first, so cutRows drops the topmost page rows.
    for (int32_t y = height - 1; y >= cutRows; --y) {
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < width; ++x)
            if (ink(x, y)) row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        v.insert(v.end(), row.begin(), row.end());
    }
    return v;
}

inline std::vector<uint8_t> blankBmp(int32_t width, int32_t height, int cutRows = 0)
{
    return makeBmp(width, height, [](int, int) { return false; }, cutRows);
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

} // namespace segtest
