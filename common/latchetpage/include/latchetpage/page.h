// The current page: 1-bit rows held in place, either the caller's memory or a
// read-only mapping of a bitmap file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace latchet {

enum class ImageMode { None, File, Memory };

struct PageImage {
    ImageMode mode = ImageMode::None;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t** rows = nullptr;  // row y starts at rows[y]; 1 bit a pixel, MSB leftmost, 1 = ink
    bool videoFrame = false;   // exactly 768 x 576
    char path[260] = {};

    // Mapping and row table of a file page.
    void* map = nullptr;
    size_t mapSize = 0;
    std::vector<uint8_t*> fileRows;

    // Ink test; outside the page reads as paper.
    bool ink(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height || !rows || !rows[y]) return false;
        return (rows[y][x >> 3] >> (7 - (x & 7))) & 1;
    }
};

// The one page; inline, so that the readers' per-pixel tests compile to a
// row lookup and a bit test.
inline PageImage& page()
{
    static PageImage p;
    return p;
}

// Sets a page held by the caller; any size is taken. Returns 1.
int32_t setMemoryImage(int32_t width, int32_t height, uint8_t** rows);
// Maps a 1-bit BMP read-only. 1 accepted; 0 otherwise with nothing held.
int32_t setFileImage(const char* path);
// Releases a mapping, forgets the image and the path.
void endImage();

} // namespace latchet
