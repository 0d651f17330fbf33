// A page image in memory and the 80-byte image header that describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

// 1-bit rows are packed most significant bit first with 1 = ink; 8-bit rows
// are grey levels (0 black); 24-bit rows are R, G, B.
struct Image {
    int width = 0;
    int height = 0;
    int bpp = 0;       // 1, 8 or 24
    int xres = 300;    // dots per inch
    int yres = 300;
    int stride = 0;    // bytes a row
    std::vector<uint8_t> pixels;

    void allocate(int w, int h, int bits);
    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
};

// Compression choice of the image header: what a writer uses.
enum Compression : int { kCompNone = 1, kCompLzw = 2, kCompG4 = 3, kCompPackBits = 4 };

// Resolution units of the image header.
enum ResUnit : int { kUnitRatio = 2, kUnitCentimetre = 3, kUnitInch = 4, kUnitInch2 = 6, kUnitMetre = 5 };

// Dots per inch for a resolution given as value / divisor in a unit.
int dpiFromUnit(int unit, double value, double divisor);

// The 80-byte header that starts every page image's memory block.
constexpr int kImageHeaderBytes = 80;
void buildImageHeader(const Image& img, int compression, uint8_t out[kImageHeaderBytes]);
// Format word of the header: samples, bits per pixel, colour kind, compression.
uint32_t imageFormatWord(int bpp, int compression);

} // namespace imaging
