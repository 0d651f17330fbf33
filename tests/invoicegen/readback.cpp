/*
 * Picks a decoder by file extension and turns one page file into an Image held in memory. Each
 * decoder learns the size and depth from the file, gets a zeroed Image of that shape from a shared
 * helper, then fills it one row at a time from the top. One-bit TIFF and GIF pages come out with a
 * set bit for black, whichever way the file stores them. Nothing is shared between calls.
 */
#include "readback.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

using namespace invoicegen;

namespace {

// Keeps the dot and the case, so "a.b.TIF" gives ".TIF".
std::string ext(const std::string& p) { return p.substr(p.find_last_of('.')); }

// Rows are packed without alignment padding: a width of 10 gives 2 bytes at one bit, 10 in grey
// and 30 in colour. The zero fill matters to readGif, which only sets bits.
Image blank(int w, int h, PixelDepth d, int dpi) {
    Image im;
    im.width = w, im.height = h, im.depth = d, im.dpi = dpi;
    im.stride = d == PixelDepth::Bit1 ? (w + 7) / 8 : d == PixelDepth::Grey8 ? w : 3 * w;
    im.data.assign(static_cast<size_t>(im.stride) * static_cast<size_t>(h), 0);
    return im;
}

Image readTiff(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) throw std::runtime_error("TIFF open failed");
    uint32_t w = 0, h = 0;
    // TIFFGetField leaves its argument alone when a tag is absent, so these initial values are the
    // fallbacks.
    uint16_t bps = 0, spp = 1, photo = 0;
    float xres = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    const PixelDepth d = bps == 1 ? PixelDepth::Bit1 : spp == 3 ? PixelDepth::Colour24 : PixelDepth::Grey8;
    Image im = blank(static_cast<int>(w), static_cast<int>(h), d, static_cast<int>(xres + 0.5f));
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
        // The handle has no owning object, so it must be closed before the throw.
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
            TIFFClose(t);
            throw std::runtime_error("TIFF read failed");
        }
        std::memcpy(im.row(static_cast<int>(y)), line.data(), static_cast<size_t>(im.stride));
        // Flips to set-bit-is-black. Whole bytes are inverted, so the unused bits after the last
        // pixel change too.
        if (d == PixelDepth::Bit1 && photo == PHOTOMETRIC_MINISBLACK)
            for (int i = 0; i < im.stride; ++i) im.row(static_cast<int>(y))[i] ^= 0xFF;
    }
    TIFFClose(t);
    return im;
}

// Little-endian read; the caller must make sure that o + 3 is inside the buffer. The top byte is
// widened to unsigned first because shifting it as an int could reach the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

Image readBmp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 54 bytes cover the 14-byte file header and the 40-byte info header, so the fixed-offset
    // reads below stay in range.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw std::runtime_error("not a BMP");
    const uint32_t off = le32(b, 10);
    const int w = static_cast<int>(le32(b, 18)), h = static_cast<int>(le32(b, 22));
    const int bits = b[28] | (b[29] << 8);
    // Pixels per metre to dots per inch: 11811 * 254 / 10000 is 299.9994, which rounds to 300.
    const int dpi = static_cast<int>(le32(b, 38) * 254 / 10000.0 + 0.5);
    Image im = blank(w, h, bits == 1 ? PixelDepth::Bit1 : bits == 8 ? PixelDepth::Grey8 : PixelDepth::Colour24, dpi);
    // File rows are padded to 4 bytes: 10 pixels at 24 bits take 32 bytes, not 30.
    const size_t stride = static_cast<size_t>(((w * bits + 31) / 32) * 4);
    if (b.size() < off + stride * static_cast<size_t>(h)) throw std::runtime_error("BMP truncated");
    for (int y = 0; y < h; ++y) {
        // The file stores the bottom row first, so row 0 comes from the last one.
        const uint8_t* src = b.data() + off + stride * static_cast<size_t>(h - 1 - y);
        if (bits == 24)
            for (int x = 0; x < w; ++x) {
                // BMP pixels are blue, green, red; the swap gives red first.
                im.row(y)[3 * x] = src[3 * x + 2];
                im.row(y)[3 * x + 1] = src[3 * x + 1];
                im.row(y)[3 * x + 2] = src[3 * x];
            }
        else
            std::memcpy(im.row(y), src, static_cast<size_t>(im.stride));
    }
    return im;
}

Image readGif(const std::string& path) {
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    if (!g || DGifSlurp(g) != GIF_OK) throw std::runtime_error("GIF read failed");
    const ColorMapObject* map = g->SColorMap;
    const bool bit = map->ColorCount == 2;
    Image im = blank(g->SWidth, g->SHeight, bit ? PixelDepth::Bit1 : PixelDepth::Grey8, 0);
    const GifByteType* px = g->SavedImages[0].RasterBits;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const int idx = px[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
            const int grey = map->Colors[idx].Red;
            if (bit) {
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
                if (grey < 128) im.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            } else {
                im.row(y)[x] = static_cast<uint8_t>(grey);
            }
        }
    DGifCloseFile(g, &err);
    return im;
}

Image readJpeg(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("JPEG open failed");
    jpeg_decompress_struct d{};
    jpeg_error_mgr e{};
    // The error manager has to be in place before the decompressor is created, since creation can
    // already report errors.
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    Image im = blank(static_cast<int>(d.output_width), static_cast<int>(d.output_height),
                     d.output_components == 3 ? PixelDepth::Colour24 : PixelDepth::Grey8, d.X_density);
    // jpeg_read_scanlines advances output_scanline itself, which is what ends the loop.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = im.row(static_cast<int>(d.output_scanline));
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return im;
}

}  // namespace

Image readPageFile(const std::string& path) {
    // The comparison is exact, so an upper-case extension ends in the throw.
    const std::string e = ext(path);
    if (e == ".tif") return readTiff(path);
    if (e == ".bmp") return readBmp(path);
    if (e == ".gif") return readGif(path);
    if (e == ".jpg") return readJpeg(path);
    throw std::runtime_error("unknown page file type " + e);
}
