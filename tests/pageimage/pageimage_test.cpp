// Image filter libraries, load for display, copy to the page store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tiffio.h>
#include <vector>

#include "core/fill.h"
#include "core/pageimage.h"
#include "core/record.h"
#include "imaging/imagefile.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "twfilter.h"

using namespace tarvik;
namespace fs = std::filesystem;

namespace {

// A page with a white background and black boxes.
struct Box { int x, y, w, h; };
// A set bit is white. Only black is drawn here, so the background relies on allocate handing out a
// white page. Boxes are not clipped and must lie inside the page; overlaps do no harm, as clearing
// a bit twice changes nothing. For x = 10 the bit cleared is 0x20 in byte 1.
PageBitmap MakePage(int w, int h, const std::vector<Box>& black) {
    PageBitmap p;
    EXPECT_TRUE(p.allocate(w, h));
    for (const Box& b : black)
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x) p.row(y)[x >> 3] &= static_cast<unsigned char>(~(0x80 >> (x & 7)));
    return p;
}

bool White(const PageBitmap& p, int x, int y) { return p.row(y)[x >> 3] & (0x80 >> (x & 7)); }

// Pixel-by-pixel equality over the image's width.
bool SamePixels(const PageBitmap& a, const PageBitmap& b) {
    // Checking the sizes first keeps the loops from reading outside the smaller page.
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (White(a, x, y) != White(b, x, y)) return false;
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::string& data) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the caller reads it.
    std::ofstream(path, std::ios::binary) << data;
}

// A TIFF written with libtiff directly: 1-bit in either sense or 8-bit grey.
void WriteTiff(const std::string& path, const PageBitmap& page, uint16_t photometric, int bps, uint16_t compression) {
    // A failed ASSERT returns from this helper only, which is why it must be void; the calling
    // test carries on after it.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width());
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height());
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    // One byte per pixel is enough for the 8-bit case; the 1-bit case uses only the first eighth
    // of it.
    std::vector<unsigned char> line(page.width() * 1 + 8);
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const bool white = White(page, x, y);
            // With PHOTOMETRIC_MINISBLACK a white pixel is written as 230 and a black one as 20.
            // PHOTOMETRIC_MINISWHITE swaps the two, so the picture stays the same while the stored
            // values reverse.
            if (bps == 8) line[x] = (white != (photometric == PHOTOMETRIC_MINISWHITE)) ? 230 : 20;
            else {
                const bool bit = photometric == PHOTOMETRIC_MINISBLACK ? white : !white;
                // The buffer is reused for each row, so a byte is cleared at its first pixel
                // before bits are added to it.
                if (x % 8 == 0) line[x / 8] = 0;
                if (bit) line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
        ASSERT_GE(TIFFWriteScanline(t, line.data(), y, 0), 0);
    }
    TIFFClose(t);
}

// A bottom-up (or top-down) BMP of 1, 8 or 24 bits per pixel.
std::string BmpBytes(const PageBitmap& page, int bpp, bool topDown, bool invertedPalette = false) {
    const int w = page.width(), h = page.height();
    // Rows are padded to 4 bytes: a width of 203 takes 28 bytes at 1 bit and 612 at 24 bits, where
    // the pixels alone need 609.
    const int stride = (w * bpp + 31) / 32 * 4;
    const int colours = bpp <= 8 ? 1 << bpp : 0;
    // The pixels start after both headers and the palette: byte 62 for 1 bit, 1078 for 8 bits and
    // 54 for 24 bits, which has no palette.
    const uint32_t offset = 14 + 40 + colours * 4;
    std::string s(offset + static_cast<size_t>(stride) * h, '\0');
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i)); };
    s[0] = 'B';
    s[1] = 'M';
    put32(2, static_cast<uint32_t>(s.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, w);
    // A negative height is how a BMP says that its first stored row is the top one.
    put32(22, topDown ? static_cast<uint32_t>(-h) : static_cast<uint32_t>(h));
    s[26] = 1;
    s[28] = static_cast<char>(bpp);
    for (int i = 0; i < colours; ++i) {
        // For 1 bit, entry 1 is white, or black when the palette is inverted. For 8 bits the
        // palette is a plain grey ramp, so a pixel's index is also its grey level.
        unsigned char g = bpp == 1 ? (((i == 1) != invertedPalette) ? 255 : 0) : static_cast<unsigned char>(i);
        s[54 + i * 4] = s[55 + i * 4] = s[56 + i * 4] = static_cast<char>(g);
    }
    for (int y = 0; y < h; ++y) {
        const size_t row = offset + static_cast<size_t>(topDown ? y : h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const bool white = White(page, x, y);
            if (bpp == 1) {
                // The bit follows the palette: it is set for white normally and for black with an
                // inverted palette, so both files show the same page. Setting bits is enough
                // because the string started as zeros.
                if (white != invertedPalette) s[row + x / 8] |= static_cast<char>(0x80 >> (x % 8));
            } else if (bpp == 8) {
                // The two greys lie on either side of the 128 threshold, so they must come back as
                // pure white and black.
                s[row + x] = static_cast<char>(white ? 200 : 40);
            } else {
                s[row + 3 * x] = s[row + 3 * x + 1] = s[row + 3 * x + 2] = static_cast<char>(white ? 255 : 0);
            }
        }
    }
    return s;
}

// Gives each test its own temporary folder, with the emulated drives below it and both filter
// libraries bound, so no test sees files left by another.
class PageImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/pageimage-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The final 1 replaces the value set by the previous test. The drives folder itself is not
        // created here, and one test relies on its absence.
        setenv("TARVIK_DRIVES", (dir_ + "/drives").c_str(), 1);
        ASSERT_TRUE(filters_.bind());
        ASSERT_TRUE(filters_.tiffBound());
        ASSERT_TRUE(filters_.bmpBound());
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes a bitmap through a filter's CreateImage and WriteImage.
    bool WriteThroughFilter(const PageBitmap& page, const std::string& file) {
        PageBitmap copy = page;
        const std::string src = path("src.bmp");
        WriteAll(src, BmpBytes(page, 1, false));
        return CopyPageImage(filters_, src, file);
    }

    std::string dir_;
    ImageFilters filters_;
};

// The boxes touch the first pixel and the bottom right corner (1650 + 50 = 1700, 2300 + 40 =
// 2340), so a shifted row or a lost edge fails the comparison.
TEST_F(PageImageTest, TiffStoreCopyIsOneBitGroup4AndReadsBackTheSamePixels) {
    // 1700 x 2340: rows of 214 bytes.
    PageBitmap page = MakePage(1700, 2340, {{100, 100, 300, 40}, {1650, 2300, 50, 40}, {0, 0, 1, 1}});
    // 1700 pixels need 213 bytes, so 214 means padding to an even count. The BMP source pads the
    // same row to 216 bytes, so rows cannot be copied as one block.
    EXPECT_EQ(page.rowBytes(), 214);
    const std::string src = path("page.bmp"), dst = path("page.tif");
    WriteAll(src, BmpBytes(page, 1, false));
    ASSERT_TRUE(CopyPageImage(filters_, src, dst));

    // Opened with libtiff directly, so the depth and compression are checked on the file itself
    // and not through the filter that wrote it.
    TIFF* t = TIFFOpen(dst.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, compression = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(t);
    EXPECT_EQ(w, 1700u);
    EXPECT_EQ(h, 2340u);
    EXPECT_EQ(bps, 1);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);

    PageBitmap back;
    ASSERT_TRUE(ReadPageImage(filters_, dst, back));
    EXPECT_TRUE(SamePixels(page, back));
    EXPECT_FALSE(fs::exists(dst + ".part"));
}

// A width of 203 leaves 3 used bits in the last byte, and the box at x = 202 blackens the last
// column from top to bottom. Padding taken for pixels, or a dropped last column, would show.
TEST_F(PageImageTest, ReadsEveryKindOfFileAsTheSameOneBitPage) {
    PageBitmap page = MakePage(203, 61, {{3, 5, 40, 10}, {150, 40, 53, 21}, {202, 0, 1, 61}});
    // Between them the cases vary polarity, depth, compression, row order, palette order and the
    // case of the extension, yet all must give one and the same page. The lambdas hold page by
    // reference and run while it is still in scope.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
    } cases[] = {
        {"a.tif", [&](const std::string& f) { WriteTiff(f, page, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4); }},
        {"b.tif", [&](const std::string& f) { WriteTiff(f, page, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_NONE); }},
        {"c.tif", [&](const std::string& f) { WriteTiff(f, page, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW); }},
        {"c2.tif", [&](const std::string& f) { WriteTiff(f, page, PHOTOMETRIC_MINISWHITE, 8, COMPRESSION_NONE); }},
        {"d.bmp", [&](const std::string& f) { WriteAll(f, BmpBytes(page, 1, false)); }},
        {"e.bmp", [&](const std::string& f) { WriteAll(f, BmpBytes(page, 1, true, true)); }},
        {"f.bmp", [&](const std::string& f) { WriteAll(f, BmpBytes(page, 8, false)); }},
        {"g.bmp", [&](const std::string& f) { WriteAll(f, BmpBytes(page, 24, true)); }},
        {"UPPER.TIF", [&](const std::string& f) { WriteTiff(f, page, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTRLE); }},
        {"h.Bmp", [&](const std::string& f) { WriteAll(f, BmpBytes(page, 1, false)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(path(c.name));
        PageBitmap back;
        ASSERT_TRUE(ReadPageImage(filters_, path(c.name), back));
        EXPECT_TRUE(SamePixels(page, back));
    }
}

// Pages filed from a folder may be JPEG or GIF: they read and store like the
// filters' kinds, grey and colour thresholded at the filter's 128.
TEST_F(PageImageTest, JpegAndGifPagesReadAndStoreAsOneBitTiff) {
    // JPEG codes blocks of 8 x 8 pixels. The boxes start on multiples of 8 and end on one or at
    // the page edge, so no block mixes black and white, and the lossy values stay well clear of
    // the threshold.
    PageBitmap page = MakePage(253, 96, {{16, 8, 64, 32}, {160, 48, 93, 48}, {0, 88, 8, 8}});
    auto library = [&](int bpp) {
        imaging::Image img;
        img.allocate(page.width(), page.height(), bpp);
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const bool white = White(page, x, y);
                uint8_t* r = img.row(y);
                // In imaging::Image a set bit is black, the reverse of PageBitmap, so black pixels
                // are the ones set here.
                if (bpp == 1 && !white) r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                if (bpp == 8) r[x] = white ? 230 : 30;
                if (bpp == 24) r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = white ? 250 : 20;
            }
        return img;
    };
    const struct Case { const char* name; int bpp; } cases[] = {
        {"grey.jpg", 8}, {"colour.JPG", 24}, {"one-bit.gif", 1}, {"grey.gif", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(imaging::writeImageFile(path(c.name), library(c.bpp)), 0);
        PageBitmap back;
        ASSERT_TRUE(ReadPageImage(filters_, path(c.name), back));
        EXPECT_TRUE(SamePixels(page, back));
        // The suffix is added to the full name, giving "grey.jpg.tif" and "grey.gif.tif", so the
        // two grey cases do not share a file.
        const std::string stored = path(std::string(c.name) + ".tif");
        ASSERT_TRUE(CopyPageImage(filters_, path(c.name), stored));
        PageBitmap fromStore;
        ASSERT_TRUE(ReadPageImage(filters_, stored, fromStore));
        EXPECT_TRUE(SamePixels(page, fromStore));
    }
    // Starts like a JPEG but continues as text, so the read has to fail after the first bytes look
    // right. The output page must stay empty.
    WriteAll(path("broken.jpg"), "\xFF\xD8\xFF\xE0 not a jpeg");
    PageBitmap out;
    EXPECT_FALSE(ReadPageImage(filters_, path("broken.jpg"), out));
    EXPECT_TRUE(out.empty());
}

// 77 pixels fill 10 bytes, which a BMP pads to 12, and the second box ends exactly in the bottom
// right corner. The upper-case extension must still select the BMP filter for writing.
TEST_F(PageImageTest, BmpStoreCopyRoundTrips) {
    PageBitmap page = MakePage(77, 33, {{1, 1, 10, 10}, {70, 30, 7, 3}});
    ASSERT_TRUE(WriteThroughFilter(page, path("out.BMP")));
    PageBitmap back;
    ASSERT_TRUE(ReadPageImage(filters_, path("out.BMP"), back));
    EXPECT_TRUE(SamePixels(page, back));
}

TEST_F(PageImageTest, PolarityReadsTheMiddleBandAndInvertsWholeWordsOfEveryRow) {
    // 1700 x 2340: the test reads rows 780 to 1169.
    PageBitmap negative = MakePage(1700, 2340, {{0, 780, 1700, 390}});
    ASSERT_TRUE(ApplyPolarity(negative));
    EXPECT_TRUE(White(negative, 500, 1000));    // the black band became white
    EXPECT_FALSE(White(negative, 500, 100));    // the white rest became black
    // 1700 / 32 is 53 whole words, so bytes 0 to 211 of a row are inverted and pixels 1696 to 1699
    // keep their old value.
    EXPECT_TRUE(White(negative, 1699, 100));    // beyond (1700 / 32) * 4 = 212 bytes: unchanged
    EXPECT_FALSE(White(negative, 1695, 100));   // byte 211 inverted

    // Black everywhere but the band: not inverted.
    PageBitmap outside = MakePage(1700, 2340, {{0, 0, 1700, 780}, {0, 1170, 1700, 1170}});
    // 1950 of the 2340 rows are black here, but none of those sampled, so the band alone decides.
    EXPECT_FALSE(ApplyPolarity(outside));
    // One row short of half the band black: ties and minorities stay.
    PageBitmap half = MakePage(1700, 2340, {{0, 780, 1700, 195}});
    // 195 of the 390 sampled rows are black, an exact tie, and a tie leaves the page as it is.
    EXPECT_FALSE(ApplyPolarity(half));
    PageBitmap more = MakePage(1700, 2340, {{0, 780, 1700, 196}});
    // 196 black rows against 194 white ones is the smallest majority in whole rows, and it is
    // enough to invert.
    EXPECT_TRUE(ApplyPolarity(more));
    // Too narrow for any sampled byte: never inverted.
    PageBitmap narrow = MakePage(400, 300, {{0, 0, 400, 300}});
    EXPECT_FALSE(ApplyPolarity(narrow));
}

// LoadPageImage corrects the polarity for display, while CopyPageImage must keep the scan's own
// pixels. The stored file is checked with ReadPageImage, which does not invert, so a copy that
// changed polarity would be noticed.
TEST_F(PageImageTest, NegativePageIsShownInvertedButStoredAsScanned) {
    PageBitmap page = MakePage(1000, 900, {{0, 0, 1000, 900}});
    for (int y = 400; y < 420; ++y)  // white text on black
        for (int x = 100; x < 300; ++x) page.row(y)[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
    const std::string src = path("neg.tif");
    WriteTiff(src, page, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4);
    PageBitmap shown;
    ASSERT_TRUE(LoadPageImage(filters_, src, shown));
    // (50, 50) lies in the black ground and (150, 410) in the white text block, so both must have
    // swapped.
    EXPECT_TRUE(White(shown, 50, 50));
    EXPECT_FALSE(White(shown, 150, 410));
    ASSERT_TRUE(CopyPageImage(filters_, src, path("stored.tif")));
    PageBitmap stored;
    ASSERT_TRUE(ReadPageImage(filters_, path("stored.tif"), stored));
    EXPECT_TRUE(SamePixels(page, stored));
}

TEST_F(PageImageTest, StoringCreatesTheFoldersAndPointsTheBlockAtTheStoredFile) {
    PageBitmap page = MakePage(320, 200, {{10, 10, 50, 50}});
    const std::string scan = path("drives/c/temp1.TIF");
    // Only the drive's root is made, so the folders below it have to come from StorePageImage.
    fs::create_directories(path("drives/c"));
    WriteTiff(scan, page, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_NONE);
    // StorePageImage takes the source from ImagePath and the file name from ysfpid, and on success
    // rewrites ImagePath to the stored file.
    FpPageResult block{};
    setSlot(block.ImagePath, "c:\\temp1.TIF");
    setSlot(block.ysfpid, "0123456789abcdef");
    ASSERT_TRUE(StorePageImage(filters_, block));
    EXPECT_EQ(slot(block.ImagePath), "C:\\KOVA\\FPIMG\\0123456789abcdef.tif");
    const std::string stored = plat::resolvePath(InvoiceImagePath("0123456789abcdef"));
    EXPECT_EQ(stored, path("drives/c/KOVA/FPIMG/0123456789abcdef.tif"));
    PageBitmap back;
    ASSERT_TRUE(ReadPageImage(filters_, stored, back));
    EXPECT_TRUE(SamePixels(page, back));

    // The stored file as its own source (a duplicate) stays whole.
    ASSERT_TRUE(StorePageImage(filters_, block));
    ASSERT_TRUE(ReadPageImage(filters_, stored, back));
    EXPECT_TRUE(SamePixels(page, back));

    // A failed copy (missing source, a source no filter reads): nothing is
    // written and ImagePath keeps naming the source, never a missing file.
    for (const char* source : {"c:\\nothing.tif", "c:\\temp1.jpg"}) {
        FpPageResult other{};
        setSlot(other.ImagePath, source);
        // A different id from the page stored above, so a file under this name could only come
        // from the failed call.
        setSlot(other.ysfpid, "fedcba9876543210");
        EXPECT_FALSE(StorePageImage(filters_, other)) << source;
        EXPECT_EQ(slot(other.ImagePath), source);
        EXPECT_FALSE(fs::exists(plat::resolvePath(InvoiceImagePath("fedcba9876543210")))) << source;
    }
}

TEST_F(PageImageTest, AnIdThatIsNotPlainLettersAndDigitsStoresNothing) {
    PageBitmap page = MakePage(64, 64, {});
    WriteAll(path("p.bmp"), BmpBytes(page, 1, false));
    for (const char* id : {"..\\..\\evil", "../x", "a b", ""}) {
        FpPageResult block{};
        // The source is a readable page, so the id alone can cause the refusal. The id becomes a
        // file name, and separators or dots in it could lead out of the image folder.
        setSlot(block.ImagePath, path("p.bmp"));
        setSlot(block.ysfpid, id);
        EXPECT_FALSE(StorePageImage(filters_, block)) << id;
        EXPECT_EQ(slot(block.ImagePath), path("p.bmp"));
    }
    // SetUp does not create this folder, so its absence shows that the id is refused before any
    // folder is made.
    EXPECT_FALSE(fs::exists(path("drives")));
}

TEST_F(PageImageTest, MissingFilterLibraries) {
    PageBitmap page = MakePage(64, 64, {{0, 0, 8, 8}});
    const std::string tif = path("p.tif"), bmp = path("p.bmp");
    WriteTiff(tif, page, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_NONE);
    WriteAll(bmp, BmpBytes(page, 1, false));

    ImageFilters bmpOnly;
    // One library is enough for bind to succeed; tiffBound tells which one is missing.
    ASSERT_TRUE(bmpOnly.bind(path("no/twtiff32.dll"), "twbmp32.dll"));
    EXPECT_FALSE(bmpOnly.tiffBound());
    PageBitmap out;
    EXPECT_FALSE(ReadPageImage(bmpOnly, tif, out));
    // The BMP source is readable, but the .tif destination needs the filter that did not load, and
    // no file may be left behind.
    EXPECT_FALSE(CopyPageImage(bmpOnly, bmp, path("store.tif")));
    EXPECT_FALSE(fs::exists(path("store.tif")));
    EXPECT_TRUE(CopyPageImage(bmpOnly, bmp, path("store.bmp")));

    std::vector<plat::Message> shown;
    // Collects messages in place of a dialog and answers OK. The lambda refers to the local
    // vector, so the sink has to be reset before this test ends.
    plat::setMessageSink([&](const plat::Message& m) {
        shown.push_back(m);
        return static_cast<int>(plat::kIdOk);
    });
    ImageFilters bmpAgain;
    EXPECT_TRUE(BindImageFilters(bmpAgain, path("no/twtiff32.dll"), "twbmp32.dll"));
    EXPECT_TRUE(shown.empty());  // one library is enough
    ImageFilters none;
    EXPECT_FALSE(BindImageFilters(none, path("no/twtiff32.dll"), path("no/twbmp32.dll")));
    plat::setMessageSink({});
    // Both failed loads together give a single message, not one for each library.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "No BMP or TIFF file filter Loaded!");
    EXPECT_EQ(shown[0].caption, "");
    // With nothing bound, reading and copying must return false and leave the output empty.
    EXPECT_FALSE(ReadPageImage(none, bmp, out));
    EXPECT_FALSE(CopyPageImage(none, bmp, path("none.bmp")));
    EXPECT_TRUE(out.empty());
}

TEST_F(PageImageTest, BadFilesFailQuietlyAndLeaveTheDestinationAlone) {
    PageBitmap page = MakePage(640, 480, {{20, 20, 100, 100}});
    WriteTiff(path("good.tif"), page, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4);
    const std::string goodTiff = ReadAll(path("good.tif"));
    const std::string goodBmp = BmpBytes(page, 1, false);
    // Takes the string by value and returns the changed copy, so goodBmp stays intact and calls
    // can be nested to patch width and height together. The value is stored little-endian, as BMP
    // fields are.
    auto patch32 = [](std::string s, size_t at, uint32_t v) {
        const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 24)};
        s.replace(at, 4, bytes, 4);
        return s;
    };
    // An uncompressed TIFF header claiming 100000 x 100000 pixels.
    std::string hugeTiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x02\0", 2) +
                           std::string("\x00\x01\x04\x00\x01\0\0\0\xa0\x86\x01\x00", 12) +
                           std::string("\x01\x01\x04\x00\x01\0\0\0\xa0\x86\x01\x00", 12) + std::string(4, '\0');
    // Bad code words in the middle of the Group 4 data (libtiff writes the
    // strips before the directory): libtiff decodes on and only reports them.
    std::string corruptTiff = goodTiff;
    // Bytes 4 to 7 of a TIFF header give the position of the first directory, read here as
    // little-endian. The strips lie between byte 8 and that position.
    const uint32_t ifd = static_cast<uint8_t>(goodTiff[4]) | static_cast<uint8_t>(goodTiff[5]) << 8 |
                         static_cast<uint8_t>(goodTiff[6]) << 16 | uint32_t(static_cast<uint8_t>(goodTiff[7])) << 24;
    // Guarantees that the 6 bytes replaced below fall inside the strip data: even at 41 the
    // midpoint is 24 and the change ends at byte 29.
    ASSERT_GT(ifd, 40u);
    corruptTiff.replace((8 + ifd) / 2, 6, 6, '\x55');
    // The BMP patches hit the data offset at 10, width at 18, height at 22 and compression at 30.
    // A height of 0x80000000 is the one negative value with no positive counterpart in 32 bits.
    // The last two cases hold a good TIFF and must fail on the name alone, while the two misnamed
    // files show that contents must match the extension.
    struct Case { const char* name; std::string data; } cases[] = {
        {"empty.tif", ""},
        {"text.tif", "this is not an image at all, only text\n"},
        {"bmp-named.tif", goodBmp},
        {"tiff-named.bmp", goodTiff},
        {"truncated.tif", goodTiff.substr(0, goodTiff.size() / 2)},
        {"corrupt-strip.tif", corruptTiff},
        {"truncated.bmp", goodBmp.substr(0, goodBmp.size() / 2)},
        {"header-only.bmp", goodBmp.substr(0, 30)},
        {"huge.tif", hugeTiff},
        {"huge.bmp", patch32(patch32(goodBmp, 18, 1000000), 22, 1000000)},
        {"wide.bmp", patch32(goodBmp, 18, 32001)},
        {"negative-width.bmp", patch32(goodBmp, 18, 0xFFFFFF00u)},
        {"min-height.bmp", patch32(goodBmp, 22, 0x80000000u)},
        {"rle.bmp", patch32(goodBmp, 30, 1)},
        {"bad-offset.bmp", patch32(goodBmp, 10, 0xFFFFFFF0u)},
        {"page.png", goodTiff},
        {"noextension", goodTiff},
    };
    const std::string keep = path("keep.tif");
    // An existing good file serves as the destination for each bad source, and comparing all its
    // bytes afterwards shows that a failed copy never touched it.
    WriteAll(keep, goodTiff);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(path(c.name), c.data);
        PageBitmap out;
        EXPECT_FALSE(LoadPageImage(filters_, path(c.name), out));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(CopyPageImage(filters_, path(c.name), keep));
        EXPECT_EQ(ReadAll(keep), goodTiff);
    }
    PageBitmap out;
    EXPECT_FALSE(LoadPageImage(filters_, path("missing.tif"), out));
}

TEST_F(PageImageTest, FilterFunctionsRejectBadCallsAndSizes) {
    plat::Library lib;
    // Loads the library without ImageFilters, so the raw return codes of its functions can be
    // checked.
    ASSERT_TRUE(lib.open("twtiff32.dll"));
    auto open = lib.get<twfilter::OpenImageFn>("OpenImage");
    auto read = lib.get<twfilter::ReadImageFn>("ReadImage");
    auto close = lib.get<twfilter::CloseImageFn>("CloseImage");
    auto create = lib.get<twfilter::CreateImageFn>("CreateImage");
    auto info = lib.get<twfilter::GetFilterInfoFn>("GetFilterInfo");
    ASSERT_TRUE(open && read && close && create && info);
    twfilter::FilterInfo fi{};
    EXPECT_EQ(info(&fi), 0);
    EXPECT_STREQ(fi.extension, "tif");
    twfilter::ImageDesc d{};
    EXPECT_NE(open(nullptr, "x.tif"), 0);
    EXPECT_NE(open(&d, nullptr), 0);
    EXPECT_NE(read(&d, nullptr), 0);
    // No open call issued this handle, so close has to reject it and not treat it as a live image.
    d.handle = 12345;
    EXPECT_NE(close(&d), 0);
    // Clears the made-up handle so that the create calls below are judged on their sizes alone.
    d = {};
    d.width = 40000;
    d.height = 10;
    EXPECT_EQ(create(&d, path("w.tif").c_str()), twfilter::kErrTooLarge);
    d.width = 20000;
    d.height = 20000;
    // Each side is half of the 40000 refused above, but together they make 400 million pixels, so
    // the area is limited as well as the sides.
    EXPECT_EQ(create(&d, path("w.tif").c_str()), twfilter::kErrTooLarge);
    d.height = 100;
    d.compression = 77;
    // The size is now modest, so the different error code comes from the compression value.
    EXPECT_EQ(create(&d, path("w.tif").c_str()), twfilter::kErrArgument);
    // A refused create must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(path("w.tif")));
    PageBitmap p;
    EXPECT_FALSE(p.allocate(32001, 2));
    // 20000 x 10001 is 200,020,000 pixels and is refused, while 20000 x 10000, exactly 200
    // million, is accepted on the next line.
    EXPECT_FALSE(p.allocate(20000, 10001));
    EXPECT_TRUE(p.allocate(20000, 10000));
}

} // namespace
