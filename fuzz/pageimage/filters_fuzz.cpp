// Fuzz target: an arbitrary file under a ".tif" or ".bmp" name read through
// the image filter functions. A file that reads must also copy to the store
// format and read back as the same pixels.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "core/pageimage.h"

using namespace tarvik;

namespace {

const ImageFilters& Filters() {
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

const std::string& WorkDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/pageimage-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SamePixels(const PageBitmap& a, const PageBitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    const int full = a.width() / 8, rest = a.width() % 8;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), full) != 0) return false;
        const unsigned char mask = static_cast<unsigned char>(0xFF00 >> rest);
        if (rest && ((a.row(y)[full] ^ b.row(y)[full]) & mask)) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = WorkDir() + "/input." FUZZ_EXT;
    const std::string out = WorkDir() + "/copy.tif";
    WriteFile(in, data, size);
    PageBitmap shown, page;
    const bool loaded = LoadPageImage(Filters(), in, shown);
    if (loaded != ReadPageImage(Filters(), in, page)) std::abort();
    if (!loaded) return 0;
    std::remove(out.c_str());
    PageBitmap back;
    if (!CopyPageImage(Filters(), in, out) || !ReadPageImage(Filters(), out, back) || !SamePixels(page, back)) {
        std::fprintf(stderr, "a readable %dx%d image did not copy intact\n", page.width(), page.height());
        WriteFile(WorkDir() + "/../pageimage-fuzz-crash." FUZZ_EXT, data, size);
        std::abort();
    }
    return 0;
}

#ifndef PAGEIMAGE_LIBFUZZER
namespace {

// Seeds: small pages written by the filters themselves and by libtiff in
// other kinds (grey, LZW, Group 4, tiled).
std::vector<std::string> Seeds() {
    std::vector<std::string> seeds;
    PageBitmap page;
    page.allocate(45, 23);
    for (int y = 3; y < 15; ++y) page.row(y)[1] = 0x0F;
    const std::string bmp = WorkDir() + "/seed.bmp", tif = WorkDir() + "/seed.tif";
    {
        // 1-bit BMP written by hand, then copied to TIFF by the filters.
        const int w = page.width(), h = page.height(), stride = (w + 31) / 32 * 4;
        std::string s(62 + stride * h, '\0');
        auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i)); };
        s[0] = 'B'; s[1] = 'M';
        put32(2, static_cast<uint32_t>(s.size())); put32(10, 62); put32(14, 40); put32(18, w); put32(22, h);
        s[26] = 1; s[28] = 1;
        s[58] = s[59] = s[60] = '\xff';
        for (int y = 0; y < h; ++y) std::memcpy(&s[62 + (h - 1 - y) * stride], page.row(y), (w + 7) / 8);
        seeds.push_back(s);
        WriteFile(bmp, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    if (CopyPageImage(Filters(), bmp, tif)) seeds.push_back(ReadFile(tif));
    struct Kind { int bps, spp; uint16_t compression; bool tiled; } kinds[] = {
        {8, 1, COMPRESSION_LZW, false}, {1, 1, COMPRESSION_CCITTFAX4, false},
        {8, 3, COMPRESSION_NONE, false}, {8, 1, COMPRESSION_PACKBITS, true}};
    for (const Kind& k : kinds) {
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
        std::vector<unsigned char> buf(static_cast<size_t>(w) * h * k.spp, 0);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 37);
        if (k.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            std::vector<unsigned char> tile(16 * 16 * k.spp, 0x55);
            for (int ty = 0; ty < h; ty += 16)
                for (int tx = 0; tx < w; tx += 16) TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
            const int line = k.bps == 1 ? (w + 7) / 8 : w * k.spp;
            for (int y = 0; y < h; ++y) TIFFWriteScanline(t, buf.data() + y * line, y, 0);
        }
        TIFFClose(t);
        seeds.push_back(ReadFile(tif));
    }
    return seeds;
}

std::string Mutate(std::string s, std::mt19937& rng) {
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 7) {
        case 0: if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << (rng() % 8)); break;
        case 1: if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng()); break;
        case 2: if (!s.empty()) s.resize(pick(s.size())); break;
        case 3: {
            static const uint32_t values[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 32001, 100000};
            if (s.size() >= 4) {
                const size_t at = pick(s.size() - 3);
                const uint32_t v = values[rng() % std::size(values)];
                for (int b = 0; b < 4; ++b) s[at + b] = static_cast<char>(v >> (8 * b));
            }
            break;
        }
        case 4: if (!s.empty()) { const size_t at = pick(s.size()); s.insert(at, s.substr(at, pick(64) + 1)); } break;
        case 5: s.insert(pick(s.size() + 1), std::string(pick(16) + 1, static_cast<char>(rng()))); break;
        default: if (s.size() > 8) s.erase(pick(s.size() - 4), pick(16) + 1); break;
        }
    }
    return s;
}

} // namespace

// Replays the seeds (and any files named), then mutates them until the time
// is up: --seconds N (default 3), --seed S.
int main(int argc, char** argv) {
    double seconds = 3;
    unsigned seed = 20261215;
    std::vector<std::string> corpus = Seeds();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else corpus.push_back(ReadFile(a));
    }
    for (const std::string& s : corpus)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    std::mt19937 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string m = Mutate(corpus[rng() % corpus.size()], rng);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(m.data()), m.size());
        ++runs;
    }
    std::printf("%zu seeds, %ld mutated runs\n", corpus.size(), runs);
    std::string cmd = WorkDir();
    std::remove((cmd + "/input." FUZZ_EXT).c_str());
    std::remove((cmd + "/copy.tif").c_str());
    std::remove((cmd + "/seed.bmp").c_str());
    std::remove((cmd + "/seed.tif").c_str());
    rmdir(cmd.c_str());
    return 0;
}
#endif
