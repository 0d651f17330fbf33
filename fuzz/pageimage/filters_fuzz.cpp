// Fuzz target: an arbitrary file under a ".tif" or ".bmp" name read through
// the image filter functions. A file that reads must also copy to the store
// format and read back as the same pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "core/pageimage.h"
#include "replay_main.h"

using namespace tarvik;

namespace {

const ImageFilters& Filters() {
    // Bound once and shared by the inputs and the seeds. A missing library stops the run, so no
    // input is tried without both filters.
    static const ImageFilters f = [] {
        ImageFilters x;
        if (!x.bind() || !x.tiffBound() || !x.bmpBound()) {
            std::fprintf(stderr, "image filter libraries not found\n");
            std::abort();
        }
        return x;
    }();
    return f;
}

const std::string& WorkDir() { return fuzzreplay::workDir(); }

bool SamePixels(const PageBitmap& a, const PageBitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    // For a width of 45, full is 5 and rest is 5: five whole bytes are compared, then five bits of
    // the sixth.
    const int full = a.width() / 8, rest = a.width() % 8;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), full) != 0) return false;
        // Keeps the top rest bits: 0xFF00 >> 5 is 0x07F8, cut to 0xF8. Padding bits may differ
        // between images and are ignored. When rest is 0 the next test stops before reading
        // row[full], which lies beyond the pixels.
        const unsigned char mask = static_cast<unsigned char>(0xFF00 >> rest);
        if (rest && ((a.row(y)[full] ^ b.row(y)[full]) & mask)) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = WorkDir() + "/input." FUZZ_EXT;
    const std::string out = WorkDir() + "/copy.tif";
    fuzzreplay::writeInput(in, data, size);
    PageBitmap shown, page;
    const bool loaded = LoadPageImage(Filters(), in, shown);
    // Both ways of reading must agree on whether the file is readable; a file that both refuse is
    // a valid outcome.
    if (loaded != ReadPageImage(Filters(), in, page)) std::abort();
    if (!loaded) return 0;
    // Without this, a copy that wrote nothing could be hidden by the file left from an earlier
    // input.
    std::remove(out.c_str());
    PageBitmap back;
    // The order matters: the copy has to exist before it is read, and back is compared only after
    // a successful read.
    if (!CopyPageImage(Filters(), in, out) || !ReadPageImage(Filters(), out, back) || !SamePixels(page, back)) {
        std::fprintf(stderr, "a readable %dx%d image did not copy intact\n", page.width(), page.height());
        std::abort();
    }
    return 0;
}

// Seeds: small pages written by the filters themselves and by libtiff in
// other kinds (grey, LZW, Group 4, tiled).
std::vector<fuzzreplay::Input> fuzzSeeds() {
    std::vector<fuzzreplay::Input> seeds;
    PageBitmap page;
    page.allocate(45, 23);
    for (int y = 3; y < 15; ++y) page.row(y)[1] = 0x0F;
    const std::string bmp = WorkDir() + "/seed.bmp", tif = WorkDir() + "/seed.tif";
    {
        // 1-bit BMP written by hand, then copied to TIFF by the filters.
        const int w = page.width(), h = page.height(), stride = (w + 31) / 32 * 4;
        // 62 bytes are the 14-byte file header, the 40-byte info header and two 4-byte palette
        // entries, so the whole file has 62 + 8 * 23 = 246 bytes.
        std::string s(62 + stride * h, '\0');
        // Writes the low byte first, as BMP requires, whatever the byte order of the host.
        auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i)); };
        s[0] = 'B'; s[1] = 'M';
        put32(2, static_cast<uint32_t>(s.size())); put32(10, 62); put32(14, 40); put32(18, w); put32(22, h);
        // One plane and one bit per pixel; the high bytes of both fields stay zero from the fill.
        s[26] = 1; s[28] = 1;
        // Makes the second palette entry white; the first stays black from the fill.
        s[58] = s[59] = s[60] = '\xff';
        // A positive height means the bottom row comes first, so row 0 goes to 62 + 22 * 8 = 238.
        // Six of the eight bytes are copied and the padding stays zero.
        for (int y = 0; y < h; ++y) std::memcpy(&s[62 + (h - 1 - y) * stride], page.row(y), (w + 7) / 8);
        seeds.push_back(fuzzreplay::text(s));
        fuzzreplay::writeInput(bmp, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    if (CopyPageImage(Filters(), bmp, tif)) seeds.push_back(fuzzreplay::readInput(tif));
    struct Kind { int bps, spp; uint16_t compression; bool tiled; } kinds[] = {
        {8, 1, COMPRESSION_LZW, false}, {1, 1, COMPRESSION_CCITTFAX4, false},
        {8, 3, COMPRESSION_NONE, false}, {8, 1, COMPRESSION_PACKBITS, true}};
    for (const Kind& k : kinds) {
        // Reuses one path; "w" replaces the file of the previous kind.
        TIFF* t = TIFFOpen(tif.c_str(), "w");
        if (!t) continue;
        const int w = 32, h = 32;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bps);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.spp);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, k.compression);
        // Sized for one byte per sample; the 1-bit kind uses only the first 32 * 4 = 128 bytes.
        std::vector<unsigned char> buf(static_cast<size_t>(w) * h * k.spp, 0);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 37);
        if (k.tiled) {
            // TIFF tile sides must be multiples of 16, so the 32x32 page takes four tiles, all
            // with the same content.
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            std::vector<unsigned char> tile(16 * 16 * k.spp, 0x55);
            for (int ty = 0; ty < h; ty += 16)
                for (int tx = 0; tx < w; tx += 16) TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
            // Bytes per row: 4 at 1 bit, 32 for grey, 96 for RGB.
            const int line = k.bps == 1 ? (w + 7) / 8 : w * k.spp;
            for (int y = 0; y < h; ++y) TIFFWriteScanline(t, buf.data() + y * line, y, 0);
        }
        // Closing writes the image directory, so the file can be read as a seed only after this.
        TIFFClose(t);
        seeds.push_back(fuzzreplay::readInput(tif));
    }
    return seeds;
}

