/*
 * Reworks a scanned page in memory, either pixel by pixel into a turned copy or byte by byte
 * through a lookup table. rotate moves pixels through getPx and setPx, which hide the layouts of
 * 1, 8 and 24 bits per pixel, and then replaces the image. adjust changes the pixel bytes in
 * place. Neither keeps state between calls.
 */
#include "adjust.h"

#include <algorithm>
#include <utility>

namespace twscan {

namespace {

// One-bit rows hold the leftmost pixel in the top bit: x = 10 is byte 1, bit 5. c counts only at
// 24 bits.
int getPx(const imaging::Image& img, int x, int y, int c)
{
    const uint8_t* r = img.row(y);
    if (img.bpp == 1)
        return (r[x >> 3] >> (7 - (x & 7))) & 1;
    if (img.bpp == 8)
        return r[x];
    return r[x * 3 + c];
}

void setPx(imaging::Image& img, int x, int y, int c, int v)
{
    uint8_t* r = img.row(y);
    if (img.bpp == 1) {
        if (v)
            r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else
            r[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    } else if (img.bpp == 8) {
        r[x] = static_cast<uint8_t>(v);
    } else {
        r[x * 3 + c] = static_cast<uint8_t>(v);
    }
}
} // namespace

void rotate(imaging::Image& img, int degrees)
{
    // Negative angles wrap around: -90 gives 270 / 90 = 3.
    int turns = ((degrees % 360) + 360) % 360 / 90;
    if (turns == 0)
        return;
    int ch = img.bpp == 24 ? 3 : 1;
    imaging::Image out;
    bool swap = turns % 2 == 1;
    out.allocate(swap ? img.height : img.width, swap ? img.width : img.height, img.bpp);
    // A quarter turn exchanges the axes, so the two resolutions change places too.
    out.xres = swap ? img.yres : img.xres;
    out.yres = swap ? img.xres : img.yres;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            int nx, ny;
            if (turns == 1) {  // clockwise
                nx = img.height - 1 - y;
                ny = x;
            } else if (turns == 2) {
                nx = img.width - 1 - x;
                ny = img.height - 1 - y;
            } else {
                nx = y;
                ny = img.width - 1 - x;
            }
            for (int c = 0; c < ch; ++c)
                setPx(out, nx, ny, c, getPx(img, x, y, c));
        }
    img = std::move(out);
}

void adjust(imaging::Image& img, int brightness, int contrast, bool invert)
{
    if (img.bpp == 1) {
        if (invert)
            for (auto& b : img.pixels)
                b = static_cast<uint8_t>(~b);
        // Inverting also flipped the unused bits after the last pixel; with width % 8 = 3 the mask
        // is 0xe0, which clears the lower five.
        if (invert && img.width % 8)
            for (int y = 0; y < img.height; ++y)
                img.row(y)[img.stride - 1] &= static_cast<uint8_t>(0xff00 >> (img.width % 8));
        return;
    }
    if (brightness == 0 && contrast == 0 && !invert)
        return;
    uint8_t lut[256];
    double gain = 1.0 + std::clamp(contrast, -1000, 1000) / 1000.0;
    double offset = std::clamp(brightness, -1000, 1000) * 127.0 / 1000.0;
    for (int v = 0; v < 256; ++v) {
        // Contrast pivots on 128: contrast 500 gives gain 1.5, so 100 becomes 86 before the offset
        // is added.
        double o = (v - 128) * gain + 128 + offset;
        int k = static_cast<int>(std::clamp(o, 0.0, 255.0) + 0.5);
        lut[v] = static_cast<uint8_t>(invert ? 255 - k : k);
    }
    for (auto& b : img.pixels)
        b = lut[b];
}

} // namespace twscan
