/*
 * Sends generated images through the writer and back through the reader, and feeds the reader
 * files built with libtiff or byte by byte, comparing pixels, resolution and refusal messages.
 * Writer messages arrive through the process-wide message sink, which a Recorder captures while it
 * lives, whereas the reader hands its message back in a string. The remaining tests cover how an
 * existing file is replaced, the choice of format by extension, the packed header words, and page
 * memory that must come back blank. Files go to one directory per process, shared by the tests
 * that write there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "imaging/imagefile.h"
#include "platform/message.h"

namespace fs = std::filesystem;
using imaging::Image;

namespace {

// Creating a directory that already exists does no harm, so a test may call this at any time, even
// after another test has removed the whole directory.
fs::path tempDir()
{
    fs::path d = fs::temp_directory_path() / ("imaging-test-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// The default width of 37 ends a bi-level row inside a byte (4 whole bytes and 5 bits) and makes a
// colour row of 111 bytes, so mistakes in row padding show. The two resolutions differ so that
// swapping them shows too.
Image pattern(int bpp, int w = 37, int h = 23)
{
    Image img;
    img.allocate(w, h, bpp);
    img.xres = 200;
    img.yres = 300;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The sum wraps at 256: x = 30, y = 10 gives 340, stored as 84.
            int v = (x * 7 + y * 13) & 255;
            if (bpp == 1) {
                // Bits are only ever set, never cleared, so this relies on allocate giving zeroed
                // rows. Pixel x = 10 is bit 0x20 of byte 1.
                if ((x + y) % 3 == 0)
                    img.row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else if (bpp == 8) {
                img.row(y)[x] = static_cast<uint8_t>(v);
            } else {
                img.row(y)[x * 3] = static_cast<uint8_t>(v);
                img.row(y)[x * 3 + 1] = static_cast<uint8_t>(255 - v);
                img.row(y)[x * 3 + 2] = static_cast<uint8_t>(x * 5);
            }
        }
    return img;
}

// Largest difference of any single byte, row padding included. The loop runs over a and indexes b
// alike, so b must hold at least as many bytes.
int maxDiff(const Image& a, const Image& b)
{
    int m = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        m = std::max(m, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return m;
}

// Averages over bytes, not pixels, so a colour pixel counts three times. The image must not be
// empty, or the division is by zero.
double meanDiff(const Image& a, const Image& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / static_cast<double>(a.pixels.size());
}

// The sink keeps a pointer to this object, so a Recorder must stay where it was built. The
// destructor clears the sink, or a later message would reach a dead object; it does not put back
// an earlier sink, so two must not overlap.
struct Recorder {
    std::vector<plat::Message> seen;
    Recorder()
    {
        plat::setMessageSink([this](const plat::Message& m) {
            seen.push_back(m);
            return 1;
        });
    }
    ~Recorder() { plat::setMessageSink({}); }
};

} // namespace

// Every writer and bit depth: exact round trips, lossy JPEG within a margin,
// and the writers' refusals shown as messages with no file left behind.
TEST(ImageFile, RoundTripsEveryWriter)
{
    struct Case {
        const char* ext;
        int bpp;
        int tolerance;         // -1: refused
        const char* refusal;
    } cases[] = {
        {"tif", 1, 0, nullptr}, {"tif", 8, 0, nullptr},  {"tif", 24, 0, nullptr},
        {"bmp", 1, 0, nullptr}, {"bmp", 8, 0, nullptr},  {"bmp", 24, 0, nullptr},
        {"gif", 1, 0, nullptr}, {"gif", 8, 0, nullptr},  {"gif", 24, -1, "gif not support 24_bits color ."},
        {"jpg", 8, 6, nullptr}, {"jpg", 24, 12, nullptr}, {"jpg", 1, -1, "only support 24 bits image."},
    };
    fs::path dir = tempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.bpp));
        // A new recorder for each case makes the message counts below belong to that case alone.
        Recorder rec;
        Image src = pattern(c.bpp);
        std::string file = (dir / ("rt." + std::string(c.ext))).string();
        int rc = imaging::writeImageFile(file, src);
        if (c.tolerance < 0) {
            EXPECT_NE(rc, 0);
            ASSERT_EQ(rec.seen.size(), 1u);
            EXPECT_EQ(rec.seen[0].text, c.refusal);
            // The name depends only on the extension, so earlier cases have already left rt.gif
            // and rt.jpg here: a refused write is expected to leave not even the old file.
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(rec.seen.empty());
        Image back;
        std::string msg;
        ASSERT_EQ(imaging::readImageFile(file, back, &msg), 0) << msg;
        // Size and depth must match before the pixels are compared, since the comparison indexes
        // both buffers together. A mismatch therefore ends the test.
        ASSERT_EQ(back.width, src.width);
        ASSERT_EQ(back.height, src.height);
        ASSERT_EQ(back.bpp, src.bpp);
        if (c.tolerance == 0)
            EXPECT_EQ(maxDiff(src, back), 0);
        else
            EXPECT_LE(meanDiff(src, back), c.tolerance);
        // GIF has no field for dots per inch, so only the other formats are held to the
        // resolution.
        if (std::string(c.ext) != "gif") {
            EXPECT_EQ(back.xres, 200);
            EXPECT_EQ(back.yres, 300);
        }
    }
}

TEST(ImageFile, TiffCompressionsAndByteOrdersFromLibtiff)
{
    fs::path dir = tempDir();
    Image bits = pattern(1, 70, 40);
    Image grey = pattern(8, 70, 40);
    struct Case {
        uint16_t compression;
        bool bilevel;
        int predictor;
    } cases[] = {
        {COMPRESSION_NONE, true, 1},     {COMPRESSION_PACKBITS, true, 1}, {COMPRESSION_LZW, true, 1},
        {COMPRESSION_CCITTRLE, true, 1}, {COMPRESSION_CCITTFAX3, true, 1}, {COMPRESSION_CCITTFAX4, true, 1},
        {COMPRESSION_NONE, false, 1},    {COMPRESSION_PACKBITS, false, 1}, {COMPRESSION_LZW, false, 2},
    };
    // The second letter sets the byte order of the file: l for little-endian, b for big-endian.
    for (const char* order : {"wl", "wb"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(order) + " compression " + std::to_string(c.compression));
            const Image& src = c.bilevel ? bits : grey;
            std::string file = (dir / "lib.TIF").string();  // upper case is read as TIFF too
            TIFF* t = TIFFOpen(file.c_str(), order);
            ASSERT_TRUE(t);
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(src.width));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(src.height));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(c.bilevel ? 1 : 8));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
            TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
            // Min-is-black for bi-level: the reader must turn 0 into ink.
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.bilevel ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISBLACK);
            // 40 rows in strips of 16 make strips of 16, 16 and 8 rows, so the reader must cross
            // strip borders and accept a short last one.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            // 118.11 dots per centimetre times 2.54 is 299.9994, which must be rounded, not cut,
            // to give the 300 expected below.
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 118.11f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 118.11f);
            // The predictor tag belongs to the codec, so it can be set only once the compression
            // tag has chosen LZW.
            if (c.predictor == 2)
                TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(2));
            std::vector<uint8_t> line(static_cast<size_t>(src.stride));
            for (int y = 0; y < src.height; ++y) {
                // In the source a set bit is ink, while min-is-black stores ink as 0, so bi-level
                // bytes are inverted on the way out.
                for (int i = 0; i < src.stride; ++i)
                    line[i] = c.bilevel ? static_cast<uint8_t>(~src.row(y)[i]) : src.row(y)[i];
                ASSERT_GE(TIFFWriteScanline(t, line.data(), uint32_t(y), 0), 0);
            }
            // Closing writes the directory; before that the file cannot be read back.
            TIFFClose(t);
            Image back;
            std::string msg;
            ASSERT_EQ(imaging::readImageFile(file, back, &msg), 0) << msg;
            EXPECT_EQ(back.bpp, src.bpp);
            EXPECT_EQ(back.xres, 300);
            if (c.bilevel) {
                // Padding bits of the last byte are not compared.
                for (int y = 0; y < src.height; ++y)
                    for (int x = 0; x < src.width; ++x)
                        ASSERT_EQ(bool(back.row(y)[x / 8] & (0x80 >> (x % 8))),
                                  bool(src.row(y)[x / 8] & (0x80 >> (x % 8))));
            } else {
                EXPECT_EQ(maxDiff(src, back), 0);
            }
        }
}

// TIFF files that libtiff would read but the driver refuses, each with the
// reader's message.
TEST(ImageFile, TiffRefusals)
{
    fs::path dir = tempDir();
    // Writes a file of 8 x 4 pages and returns its path. The caller's tags are applied to each
    // page after the common ones and before the first scanline, since libtiff fixes the layout
    // once data is written.
    auto write = [&](const std::string& name, auto&& tags, int pages = 1, int bps = 8) {
        std::string file = (dir / name).string();
        TIFF* t = TIFFOpen(file.c_str(), "w");
        for (int p = 0; p < pages; ++p) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(8));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(4));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bps));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            tags(t);
            // Large enough for the widest row used here: 8 samples of 32 bits take 32 bytes.
            std::vector<uint8_t> line(64, 0);
            for (uint32_t y = 0; y < 4; ++y)
                TIFFWriteScanline(t, line.data(), y, 0);
            // Ends the current page, so that the next round of the loop starts a second directory.
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
        return file;
    };
    // The files are all written while this table is being initialised and read only afterwards, so
    // each needs its own name.
    struct Case {
        std::string file;
        const char* message;
    } cases[] = {
        {write("pred3.tif", [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
             // The floating point predictor needs floating point samples, hence also the 32 bits;
             // otherwise libtiff would refuse to write the file.
             TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
             TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(3));
         }, 1, 32),
         "Differencing mode not supported."},
        {write("pred2deflate.tif", [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
             // Deflate alone is refused for its compression, as the last case shows; with
             // predictor 2 added, the predictor's message is the one expected.
             TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(2));
         }),
         "Difference not supported."},
        {write("pred2wide.tif", [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
             TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(2));
         }, 1, 16),
         "Difference not supported."},
        {write("two.tif", [](TIFF*) {}, 2), "multi_image not supported ."},
        {write("orient.tif", [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_BOTRIGHT)); }),
         "Orientation Value not supported ."},
        {write("deflate.tif", [](TIFF* t) { TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE); }),
         "compression method not supported ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Image img;
        std::string msg;
        EXPECT_NE(imaging::readImageFile(c.file, img, &msg), 0);
        EXPECT_EQ(msg, c.message);
    }
}

TEST(ImageFile, BmpRle8AndRefusals)
{
    // 4 x 2, 8-bit grey palette, bottom-up RLE8: row 1 then row 0.
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        f.push_back(v & 255);
        f.push_back(v >> 8);
    };
    // Pixel data starts after the 14-byte file header, the 40-byte info header and 256 palette
    // entries of 4 bytes, at 1078.
    put32(54 + 256 * 4);
    put32(40);
    put32(4);
    put32(2);
    put16(1);
    put16(8);
    put32(1);  // RLE8
    put32(0);
    // 2835 dots per metre times 0.0254 is 72.009, read as 72.
    put32(2835);
    put32(2835);
    put32(256);
    put32(0);
    for (int i = 0; i < 256; ++i)
        f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    // Bottom row: run of 4 x 200. Top row: absolute 10 20 30 40. End.
    f.insert(f.end(), {4, 200, 0, 0, 0, 4, 10, 20, 30, 40, 0, 0, 0, 1});
    Image img;
    std::string msg;
    ASSERT_EQ(imaging::readImageMemory(imaging::FileKind::Bmp, f.data(), f.size(), img, &msg), 0) << msg;
    ASSERT_EQ(img.bpp, 8);
    // Row 0 is the top of the picture, which the bottom-up file codes second, so it holds the
    // absolute values and row 1 holds the run of 200.
    EXPECT_EQ(img.row(0)[0], 10);
    EXPECT_EQ(img.row(0)[3], 40);
    EXPECT_EQ(img.row(1)[2], 200);
    EXPECT_EQ(img.xres, 72);

    // Byte 30 is the low byte of the compression field: 14 bytes of file header, then 16 into the
    // info header. The depth stays 8, so the refusal comes from this field alone.
    f[30] = 2;  // RLE4
    EXPECT_NE(imaging::readImageMemory(imaging::FileKind::Bmp, f.data(), f.size(), img, &msg), 0);
    EXPECT_EQ(msg, "RLE4 compression not supported .");
    // The compression is still the refused one, so the message expected here shows that the
    // signature is judged first.
    f[0] = 'X';
    EXPECT_NE(imaging::readImageMemory(imaging::FileKind::Bmp, f.data(), f.size(), img, &msg), 0);
    EXPECT_EQ(msg, "not valid BMP file.");
}

// The pipeline rewrites its working pages every page: a regular file is made
// afresh (a new inode, not the old one truncated), a link is written through.
TEST(ImageFile, RewritingMakesAFreshFileAndWritesThroughLinks)
{
    const fs::path dir = tempDir();
    const fs::path file = dir / "work.bmp", target = dir / "target.tif", link = dir / "link.tif";
    ASSERT_EQ(imaging::writeImageFile(file.string(), pattern(24)), 0);
    // The open descriptor keeps the first file reachable after its name is gone. Had the writer
    // truncated it in place, fstat would still show one link, and the size of the new image.
    const int old = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    struct stat before {}, after {};
    ASSERT_EQ(::fstat(old, &before), 0);
    // Another size and depth, so reading back the earlier image cannot pass for this one.
    const Image second = pattern(8, 51, 17);
    ASSERT_EQ(imaging::writeImageFile(file.string(), second), 0);
    ASSERT_EQ(::fstat(old, &after), 0);
    ::close(old);
    EXPECT_EQ(after.st_nlink, 0u);  // the old file is gone, not truncated
    EXPECT_EQ(after.st_size, before.st_size);
    Image back;
    ASSERT_EQ(imaging::readImageFile(file.string(), back), 0);
    EXPECT_EQ(back.width, 51);
    EXPECT_EQ(maxDiff(second, back), 0);

    ASSERT_EQ(imaging::writeImageFile(target.string(), pattern(1)), 0);
    fs::create_symlink(target, link);
    ASSERT_EQ(imaging::writeImageFile(link.string(), second), 0);
    // If the writer had replaced the link with a regular file, this would fail and the target
    // would still hold the bi-level pattern.
    EXPECT_TRUE(fs::is_symlink(link));
    ASSERT_EQ(imaging::readImageFile(target.string(), back), 0);
    EXPECT_EQ(maxDiff(second, back), 0);
    fs::remove_all(dir);
}

TEST(ImageFile, ChoiceByExtensionAndMissingFiles)
{
    // The extension is compared without regard to case, but only the three-letter jpg counts: jpeg
    // is unknown.
    EXPECT_EQ(imaging::fileKindOf("c:\\temp1.TIF"), imaging::FileKind::Tif);
    EXPECT_EQ(imaging::fileKindOf("a.Jpg"), imaging::FileKind::Jpg);
    EXPECT_EQ(imaging::fileKindOf("a.jpeg"), imaging::FileKind::Unknown);
    EXPECT_EQ(imaging::fileKindOf("a.png"), imaging::FileKind::Unknown);
    Image img;
    EXPECT_NE(imaging::readImageFile((tempDir() / "none.tif").string(), img), 0);
    // A file that cannot be created is skipped without a message.
    Recorder rec;
    EXPECT_NE(imaging::writeImageFile("/nonexistent-dir/x.bmp", pattern(8)), 0);
    EXPECT_TRUE(rec.seen.empty());
}

TEST(ImageFile, ResolutionUnitsAndHeader)
{
    // Unit 3 multiplies by 2.54 and unit 5 by 0.0254, after dividing by the divisor: 236.22 / 2 *
    // 2.54 is 300. A value of 0 or the unlisted unit 7 falls back to 300, so 100 under unit 7 does
    // not give 100.
    struct Case {
        int unit;
        double value, divisor;
        int dpi;
    } cases[] = {
        {2, 200, 1, 200}, {3, 118.11, 1, 300}, {4, 600, 1, 600}, {6, 150, 1, 150},
        {5, 11811, 1, 300}, {5, 0, 1, 300},    {3, 236.22, 2, 300}, {7, 100, 1, 300},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imaging::dpiFromUnit(c.unit, c.value, c.divisor), c.dpi) << c.unit << " " << c.value;

    Image img = pattern(8, 2480, 3507);
    uint8_t h[imaging::kImageHeaderBytes];
    imaging::buildImageHeader(img, imaging::kCompNone, h);
    EXPECT_EQ(h[0], 'C');
    EXPECT_EQ(h[1], 'L');
    uint32_t format, size;
    // The words sit at offsets 2 and 6, not aligned for a uint32_t, so they are copied out rather
    // than read through a cast pointer.
    std::memcpy(&format, h + 2, 4);
    std::memcpy(&size, h + 6, 4);
    EXPECT_EQ(format, 1u | (8u << 2) | (3u << 8) | (1u << 10));
    // Width fills the low 16 bits and height the high 16, so each must stay below 65536.
    EXPECT_EQ(size, 2480u | (3507u << 16));
    EXPECT_EQ(imaging::imageFormatWord(1, imaging::kCompG4), 1u | (1u << 2) | (0u << 8) | (3u << 10));
    EXPECT_EQ(imaging::imageFormatWord(24, imaging::kCompLzw), 3u | (24u << 2) | (2u << 8) | (2u << 10));
}

TEST(PageMemory, BlocksGivenBackAndTakenAgainComeBlank)
{
    // Page-sized blocks of a few sizes, inked and freed in turn: every new
    // page reads blank, whether its block is kept from an earlier page or new.
    for (int round = 0; round < 3; ++round)
        for (const auto& [w, h, bpp] : {std::tuple{2480, 2200, 8}, std::tuple{2480, 2200, 1}, std::tuple{1700, 2100, 24},
                                       std::tuple{2480, 2190, 8}}) {
            // Both images are released at the end of each pass, before the next allocation, so a
            // block reused from them would still carry the fill.
            imaging::Image img;
            img.allocate(w, h, bpp);
            ASSERT_EQ(img.pixels.size(), static_cast<size_t>(img.stride) * static_cast<size_t>(h));
            EXPECT_EQ(std::count(img.pixels.begin(), img.pixels.end(), 0), static_cast<std::ptrdiff_t>(img.pixels.size()));
            // The fill must not be zero, or a block handed out again without clearing would pass
            // the count above.
            std::fill(img.pixels.begin(), img.pixels.end(), uint8_t{0x5A});
            imaging::Image copy = img;  // a second block of the same size at once
            EXPECT_EQ(copy.pixels, img.pixels);
        }
}
