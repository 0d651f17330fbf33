// Damaged and misleading files made by independent tools (libtiff, libjpeg,
// raw bytes): each must fail the read, with the reader's message.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/imagefile.h"

namespace fs = std::filesystem;
using imaging::FileKind;
using imaging::Image;

namespace {

using Bytes = std::vector<uint8_t>;

fs::path tempFile(const std::string& name)
{
    fs::path d = fs::temp_directory_path() / ("imaging-damaged-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d / name;
}

Bytes readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A page with ink in every row, written by the imaging writer.
Bytes writtenPage(const std::string& name, int bpp, int compression, int w = 200, int h = 120)
{
    Image img;
    img.allocate(w, h, bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool ink = (x / 7 + y / 5) % 3 == 0;
            if (bpp == 1 && ink)
                img.row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            else if (bpp == 8)
                img.row(y)[x] = static_cast<uint8_t>(ink ? 20 : 230 - (x + y) % 40);
        }
    fs::path file = tempFile(name);
    EXPECT_EQ(imaging::writeImageFile(file.string(), img, compression), 0);
    return readAll(file);
}

struct Read {
    int rc;
    std::string message;
    Image img;
};

Read readMemory(FileKind kind, const Bytes& b)
{
    Read r;
    r.rc = imaging::readImageMemory(kind, b.data(), b.size(), r.img, &r.message);
    return r;
}

// Writes a small 8-bit grey TIFF with libtiff, tags set by the caller, and
// returns its bytes.
template <typename Tags> Bytes libtiffFile(const std::string& name, uint16_t compression, Tags&& tags, int bps = 8)
{
    fs::path file = tempFile(name);
    TIFF* t = TIFFOpen(file.c_str(), "w");
    EXPECT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(16));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(4));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bps));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, bps == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    tags(t);
    std::vector<uint8_t> line(64, 0x5a);
    for (uint32_t y = 0; y < 4; ++y)
        EXPECT_GE(TIFFWriteScanline(t, line.data(), y, 0), 0);
    TIFFClose(t);
    return readAll(file);
}

// Rewrites the first directory entry of tag `from` (little-endian file) as
// tag `to` holding the short value v.
void patchTag(Bytes& b, uint16_t from, uint16_t to, uint16_t v)
{
    uint32_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t(b[7]) << 24);
    int count = b[ifd] | (b[ifd + 1] << 8);
    for (int i = 0; i < count; ++i) {
        uint8_t* e = b.data() + ifd + 2 + i * 12;
        if ((e[0] | (e[1] << 8)) != from)
            continue;
        e[0] = to & 255;
        e[1] = to >> 8;
        e[2] = TIFF_SHORT;
        e[3] = 0;
        e[8] = v & 255;
        e[9] = v >> 8;
        return;
    }
    ADD_FAILURE() << "no tag " << from;
}

} // namespace

// libtiff decodes a Group 4 strip with a bad code and reports it only to its
// error handler; the reader must fail rather than hand on a damaged page.
TEST(DamagedFiles, CorruptGroup4StripFailsTheRead)
{
    Bytes good = writtenPage("g4.tif", 1, imaging::kCompG4);
    ASSERT_EQ(readMemory(FileKind::Tif, good).rc, 0);
    // The writer puts the strip between the header and the directory.
    uint32_t ifd = good[4] | (good[5] << 8) | (good[6] << 16) | (uint32_t(good[7]) << 24);
    ASSERT_GT(ifd, 40u);
    Bytes bad = good;
    std::memset(bad.data() + (8 + ifd) / 2, 0x55, 6);  // bad code words mid-strip
    Read r = readMemory(FileKind::Tif, bad);
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(r.message, "input data for G4_DeCom not correct .");
    EXPECT_EQ(r.img.width, 0);
}

// The decoder pads a JPEG that ends early with grey and only warns.
TEST(DamagedFiles, TruncatedJpegFailsTheRead)
{
    for (int bpp : {8, 24}) {
        SCOPED_TRACE(bpp);
        Bytes good = writtenPage("cut.jpg", bpp == 24 ? 24 : 8, imaging::kCompNone, 160, 160);
        ASSERT_EQ(readMemory(FileKind::Jpg, good).rc, 0);
        Bytes half(good.begin(), good.begin() + good.size() / 2);
        Read r = readMemory(FileKind::Jpg, half);
        EXPECT_NE(r.rc, 0);
        EXPECT_EQ(r.message, "Error read jpeg file.");
    }
}

// Tag values libtiff hides from its caller: the tag is judged as stored.
TEST(DamagedFiles, RefusalsOfStoredTagValues)
{
    auto none = [](TIFF*) {};
    // Resolution unit (296) is the last entry below the predictor (317) in
    // these files: rewriting it keeps the directory sorted.
    auto withUnit = [](TIFF* t) { TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH); };
    Bytes pred2 = libtiffFile("pb2.tif", COMPRESSION_PACKBITS, withUnit);
    patchTag(pred2, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_PREDICTOR, 2);
    Bytes pred5 = libtiffFile("pb5.tif", COMPRESSION_PACKBITS, withUnit);
    patchTag(pred5, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_PREDICTOR, 5);
    Bytes pred1 = libtiffFile("pb1.tif", COMPRESSION_PACKBITS, withUnit);
    patchTag(pred1, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_PREDICTOR, 1);
    Bytes fill3 = libtiffFile("fill3.tif", COMPRESSION_NONE,
                              [](TIFF* t) { TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB); });
    patchTag(fill3, TIFFTAG_FILLORDER, TIFFTAG_FILLORDER, 3);
    Bytes g3plain = libtiffFile("g3.tif", COMPRESSION_CCITTFAX3, none, 1);
    Bytes g3uncompressed = libtiffFile(
        "g3u.tif", COMPRESSION_CCITTFAX3,
        [](TIFF* t) { TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_UNCOMPRESSED)); }, 1);
    struct Case {
        const char* name;
        const Bytes& file;
        const char* message;  // nullptr: read
    } cases[] = {
        {"PackBits, predictor 2", pred2, "Difference not supported."},
        {"PackBits, predictor 5", pred5, "Differencing mode not supported."},
        {"PackBits, predictor 1", pred1, nullptr},
        {"FillOrder 3", fill3, "FillOrder error ."},
        {"Group 3", g3plain, nullptr},
        {"Group 3, uncompressed mode", g3uncompressed, "uncompressed mode not support ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readMemory(FileKind::Tif, c.file);
        if (!c.message) {
            EXPECT_EQ(r.rc, 0) << r.message;
            EXPECT_EQ(r.img.width, 16);
            continue;
        }
        EXPECT_NE(r.rc, 0);
        EXPECT_EQ(r.message, c.message);
    }
}

// Row y of `w` samples of `bps` bits, `sample(x, y)` each, packed most
// significant bit first as a TIFF scanline.
template <class Sample> std::vector<uint8_t> packedRow(int w, int bps, int y, Sample sample)
{
    std::vector<uint8_t> line(static_cast<size_t>((w * bps + 7) / 8), 0);
    for (int x = 0; x < w; ++x)
        for (int b = 0; b < bps; ++b)
            if (sample(x, y) & (1 << (bps - 1 - b))) {
                const int bit = x * bps + b;
                line[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            }
    return line;
}

// Palette samples of 3, 5, 6 and 7 bits cross byte boundaries.
TEST(DamagedFiles, PaletteSamplesOfOddWidthsDecodeExactly)
{
    for (int bps : {2, 3, 5, 6, 7}) {
        SCOPED_TRACE(bps);
        const int w = 29, h = 3, entries = 1 << bps;
        std::vector<uint16_t> map(entries);
        for (int i = 0; i < entries; ++i)
            map[i] = static_cast<uint16_t>(((i * 37 + 11) & 255) * 257);  // grey, distinct per index
        auto index = [&](int x, int y) { return (x * 5 + y * 3) % entries; };
        fs::path file = tempFile("pal.tif");
        TIFF* t = TIFFOpen(file.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bps));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        for (int y = 0; y < h; ++y) {
            std::vector<uint8_t> line = packedRow(w, bps, y, index);
            ASSERT_GE(TIFFWriteScanline(t, line.data(), uint32_t(y), 0), 0);
        }
        TIFFClose(t);
        Image img;
        std::string msg;
        ASSERT_EQ(imaging::readImageFile(file.string(), img, &msg), 0) << msg;
        ASSERT_EQ(img.bpp, 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(img.row(y)[x], map[index(x, y)] >> 8) << x << "," << y;
    }
}

// Grey samples of 2, 4 and 8 bits, min-is-black and min-is-white, come out
// as grey levels stretched to 0..255 with 0 black.
TEST(DamagedFiles, GreySamplesOfEveryDepthAndPolarity)
{
    const fs::path file = tempFile("grey.tif");
    const int w = 21, h = 4;
    for (int bps : {2, 4, 8})
        for (uint16_t photo : {uint16_t(PHOTOMETRIC_MINISBLACK), uint16_t(PHOTOMETRIC_MINISWHITE)}) {
            SCOPED_TRACE(std::to_string(bps) + " bits, photometric " + std::to_string(photo));
            const int maxv = (1 << bps) - 1;
            auto sample = [&](int x, int y) { return (x * 7 + y * 3) % (maxv + 1); };
            TIFF* t = TIFFOpen(file.c_str(), "w");
            ASSERT_TRUE(t);
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bps));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photo);
            for (int y = 0; y < h; ++y) {
                std::vector<uint8_t> line = packedRow(w, bps, y, sample);
                ASSERT_GE(TIFFWriteScanline(t, line.data(), uint32_t(y), 0), 0);
            }
            TIFFClose(t);
            Image back;
            std::string msg;
            ASSERT_EQ(imaging::readImageFile(file.string(), back, &msg), 0) << msg;
            ASSERT_EQ(back.bpp, 8);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int g = sample(x, y) * 255 / maxv;
                    ASSERT_EQ(back.row(y)[x], photo == PHOTOMETRIC_MINISWHITE ? 255 - g : g) << x << "," << y;
                }
        }
}

// A few bytes declaring a huge picture are refused before any work; a real
// page of the same kind still reads.
TEST(DamagedFiles, DeclaredSizeMustFollowTheData)
{
    // GIF: a 30000 x 6666 screen in colour around a 1 x 1 image.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x30, 0x75, 0x0a, 0x1a, 0x80, 0, 0,
                 255, 0, 0, 0, 0, 255,                                   // two colours
                 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0,                        // image 1 x 1
                 2, 2, 0x44, 0x01, 0, 0x3b};                             // clear, 0, end
    Read r = readMemory(FileKind::Gif, gif);
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(r.message, "bad gif file .");
    gif[6] = 1, gif[7] = 0, gif[8] = 1, gif[9] = 0;  // the same file at 1 x 1 reads
    EXPECT_EQ(readMemory(FileKind::Gif, gif).rc, 0);

    // BMP: 1 KB of RLE8 declaring 30000 x 6666, and an A4 page at 300 dpi
    // coded in runs.
    auto rle8 = [](int32_t w, int32_t h, const Bytes& data) {
        Bytes f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                f.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put32(54 + 256 * 4);
        for (uint32_t v : {40u, uint32_t(w), uint32_t(h), 1u | (8u << 16), 1u, 0u, 11811u, 11811u, 256u, 0u})
            put32(v);
        for (int i = 0; i < 256; ++i)
            f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
        f.insert(f.end(), data.begin(), data.end());
        return f;
    };
    Bytes bomb = rle8(30000, 6666, Bytes(24, 0));
    bomb.insert(bomb.end() - 2, {0, 1});
    ASSERT_GT(bomb.size(), 1000u);
    r = readMemory(FileKind::Bmp, bomb);
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(r.message, "not valid BMP file.");

    Bytes rows;
    for (int y = 0; y < 3508; ++y) {
        for (int left = 2480; left > 0; left -= 255)
            rows.insert(rows.end(), {uint8_t(std::min(left, 255)), uint8_t(y % 2 ? 255 : 250)});
        rows.insert(rows.end(), {0, 0});
    }
    rows.insert(rows.end(), {0, 1});
    r = readMemory(FileKind::Bmp, rle8(2480, 3508, rows));
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.img.row(0)[2479], 255);  // bottom-up: the last file row is the top
    EXPECT_EQ(r.img.xres, 300);

    // A blank A4 GIF compresses far but not beyond what its codes can hold.
    Image blank;
    blank.allocate(2480, 3508, 1);
    fs::path file = tempFile("blank.gif");
    ASSERT_EQ(imaging::writeImageFile(file.string(), blank), 0);
    std::string msg;
    EXPECT_EQ(imaging::readImageFile(file.string(), blank, &msg), 0) << msg;
    EXPECT_EQ(blank.width, 2480);
}
