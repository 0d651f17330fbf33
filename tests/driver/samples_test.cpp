// Sample collection through the real driver's exports: a scripted
// segmentation places the boxes, FpGetPageChoice takes the corrections and
// writes the text file, glyph libraries and grey glyphs beside the page file.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "fpapi.h"
#include "imaging/imagefile.h"
#include "program_folder.h"

namespace {

constexpr int kRecord = 326;
constexpr const char* kCollect = "[Recognize]\nSampleCollect=1\n";

std::vector<uint8_t> bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<std::string> lines(const fs::path& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Ink of the 1-bit test page: a slanted hatch over the boxes' band.
bool ink(int x, int y) { return y >= 250 && y < 600 && x >= 50 && x < 700 && (x + 2 * y) % 5 == 0; }
// Grey of the grey test page: a ramp in two patches, paper elsewhere.
uint8_t greyAt(int x, int y)
{
    const bool patch = (x >= 90 && x < 140 && y >= 290 && y < 345) || (x >= 2760 && y >= 2150);
    return patch ? static_cast<uint8_t>((x * 3 + y * 7) % 200) : 255;
}

class Samples : public ProgramFolder {
protected:
    void SetUp() override
    {
        ProgramFolder::SetUp();
        latchet_ = TARVIK_TEST_SCRIPTED_SEGMENTATION;
        ::setenv("SCRIPTED_SEGMENTATION_SCRIPT", (dir_ / "script.txt").c_str(), 1);
        ::unsetenv("SCRIPTED_SEGMENTATION_LOG");
        ::unsetenv("SCRIPTED_FORM_SLOPE");
        ::unsetenv("SCRIPTED_FORM_TRIM");
    }

    void installScripted(const std::string& cfg)
    {
        install(cfg, {"Form.dll"});
        fs::copy_file(TARVIK_TEST_SCRIPTED_FORM, bin() / "Form.dll");
        load();
        choice_ = lib_.get<FpGetPageChoiceFn>("FpGetPageChoice");
        ASSERT_TRUE(choice_);
    }

    // The same boxes in both passes (the cipher fails, so a second pass runs).
    void script(const std::string& boxes)
    {
        std::ofstream(dir_ / "script.txt") << "getblock 1\n" << boxes << "getblock 1\n" << boxes;
    }

    // A 2800 x 2200 page: 1 bit with the hatch, or 8 bits with the grey patches.
    std::string pageFile(int bits)
    {
        imaging::Image img;
        img.allocate(2800, 2200, bits);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                if (bits == 8)
                    img.row(y)[x] = greyAt(x, y);
                else if (ink(x, y))
                    img.row(y)[x >> 3] = static_cast<uint8_t>(img.row(y)[x >> 3] | (0x80 >> (x & 7)));
            }
        const std::string file = (dir_ / "page.tif").string();
        EXPECT_EQ(imaging::writeImageFile(file, img), 0);
        return file;
    }

    // Flag bytes with the given positions set, and the command byte.
    static std::array<uint8_t, 20> flags(std::initializer_list<int> corrected = {}, char command = 0)
    {
        std::array<uint8_t, 20> f{};
        for (int p : corrected)
            f[static_cast<size_t>(p)] = 1;
        f[1] = static_cast<uint8_t>(command);
        return f;
    }
    int choose(const FpPageResult& record, std::array<uint8_t, 20> f)
    {
        FpPageResult r = record;
        return choice_(&r, f.data());
    }
    int writeSamples() { return choose(lastPage_, flags({}, 'd')); }

    fs::path sample(const std::string& suffix) const { return dir_ / ("page" + suffix); }
    std::string codes(const fs::path& lib)
    {
        const auto b = bytes(lib);
        std::string s;
        for (size_t at = 4; at + kRecord <= b.size(); at += kRecord)
            s += static_cast<char>(le16(b, at));
        return s;
    }
    std::string pntCodes(const fs::path& pnt)
    {
        const auto b = bytes(pnt);
        std::string s;
        for (size_t at = 0; at + 6 <= b.size(); at += static_cast<size_t>(le16(b, at)))
            s += static_cast<char>(le16(b, at + 2));
        return s;
    }
    bool anyFileEndingIn(const std::string& ext) const
    {
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().string().ends_with(ext))
                return true;
        return false;
    }

    FpGetPageChoiceFn choice_ = nullptr;
};

// The 320 pixel bytes a record should hold for a box of the hatched page.
std::vector<uint8_t> hatch(int left, int top, int width, int height, int bytesPerRow)
{
    std::vector<uint8_t> out(320, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (ink(left + x, top + y))
                out[static_cast<size_t>(y * bytesPerRow + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return out;
}

TEST_F(Samples, GlyphLibrariesAppendAcrossPagesAndCountTheirRecords)
{
    // Area 1: two 30 x 40 boxes; area 3: one box 60 x 80, whose 8 bytes a row
    // would take 640 bytes; the date reads its marks as "D".
    script("box 1 100 300 30 40 36 11 12\nchar 3 300 400 360 480 11 7\nbox 2 100 500 30 40 36 11 2008D05D17\n");
    installScripted(kCollect);
    const std::string file = pageFile(1);
    ASSERT_EQ(page(file), kFpOk);
    EXPECT_EQ(writeSamples(), 1);

    auto area1 = bytes(sample("_area1.lib"));
    ASSERT_EQ(area1.size(), 4u + 2 * kRecord);
    EXPECT_EQ(le32(area1, 0), 2u);
    for (int k = 0; k < 2; ++k) {
        const size_t at = 4 + static_cast<size_t>(k) * kRecord;
        EXPECT_EQ(le16(area1, at), "12"[k]);
        EXPECT_EQ(le16(area1, at + 2), 30);
        EXPECT_EQ(le16(area1, at + 4), 40);
        EXPECT_EQ(std::vector<uint8_t>(area1.begin() + static_cast<long>(at) + 6, area1.begin() + static_cast<long>(at) + kRecord),
                  hatch(100 + 36 * k, 300, 30, 40, 4))
            << k;
    }
    // Cut to 320 / 81 = 3 bytes a row, and so 24 pixels wide.
    auto area3 = bytes(sample("_area3.lib"));
    ASSERT_EQ(area3.size(), 4u + kRecord);
    EXPECT_EQ(le16(area3, 4), '7');
    EXPECT_EQ(le16(area3, 6), 24);
    EXPECT_EQ(le16(area3, 8), 80);
    EXPECT_EQ(std::vector<uint8_t>(area3.begin() + 10, area3.end()), hatch(300, 400, 24, 80, 3));
    // The date's marks are labelled as the marks they stand for.
    EXPECT_EQ(codes(sample("_area2.lib")), "2008Y05M17");
    EXPECT_EQ(lines(sample(".txt")), (std::vector<std::string>{"", "12", "2008Y05M17", "7", "", "", "", ""}));
    EXPECT_FALSE(anyFileEndingIn(".pnt"));  // a 1-bit page has no grey page

    // The next page of the same file appends; the count follows the records.
    ASSERT_EQ(page(file), kFpOk);
    EXPECT_EQ(writeSamples(), 1);
    area1 = bytes(sample("_area1.lib"));
    ASSERT_EQ(area1.size(), 4u + 4 * kRecord);
    EXPECT_EQ(le32(area1, 0), 4u);
    EXPECT_EQ(codes(sample("_area1.lib")), "1212");
    // Writing released the page: a second request has nothing to write.
    EXPECT_EQ(writeSamples(), 1);
    EXPECT_EQ(le32(bytes(sample("_area1.lib")), 0), 4u);
    EXPECT_EQ(bytes(sample("_area3.lib")).size(), 4u + 2 * kRecord);
}

TEST_F(Samples, GreyGlyphsHoldTheBoxWithItsEdgesAndPaperPastThePage)
{
    script("char 1 100 300 130 340 11 4\nchar 7 2770 2160 2800 2200 11 9\n");
    installScripted(kCollect);
    ASSERT_EQ(page(pageFile(8)), kFpOk);
    EXPECT_EQ(writeSamples(), 1);

    struct Expect {
        const char* file;
        const char* lib;
        int left, top;
        char code;
    } expects[] = {{"_area1.pnt", "_area1.lib", 100, 300, '4'}, {"_area7.pnt", "_area7.lib", 2770, 2160, '9'}};
    for (const auto& e : expects) {
        const auto b = bytes(sample(e.file));
        ASSERT_EQ(b.size(), 6u + 41 * 31) << e.file;
        EXPECT_EQ(le16(b, 0), 41 * 31 + 6);
        EXPECT_EQ(le16(b, 2), e.code);
        EXPECT_EQ(b[4], 41);  // bottom - top + 1
        EXPECT_EQ(b[5], 31);  // right - left + 1
        std::vector<uint8_t> want;
        for (int y = e.top; y <= e.top + 40; ++y)
            for (int x = e.left; x <= e.left + 30; ++x)
                want.push_back(x < 2800 && y < 2200 ? greyAt(x, y) : 255);
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 6, b.end()), want) << e.file;
        EXPECT_EQ(le32(bytes(sample(e.lib)), 0), 1u);
    }
}

TEST_F(Samples, FlagBytesNameTheCorrectedAreas)
{
    script("box 0 1400 200 30 40 36 11 123\nbox 1 100 300 30 40 36 11 12\nbox 2 100 400 30 40 36 11 2008Y05M17\n"
           "box 3 100 500 30 40 36 11 1440\nbox 4 100 600 30 40 36 11 +123\nbox 5 100 700 30 40 36 11 123\n"
           "box 6 100 800 30 40 36 11 456\nbox 7 100 900 30 40 36 11 789\n");
    installScripted(kCollect);
    ASSERT_EQ(page(pageFile(1)), kFpOk);
    // Flag positions 4, 9 and 6 belong to areas 2, 6 and 7.
    EXPECT_EQ(choose(lastPage_, flags({4, 9, 6}, 'd')), 1);
    for (int area = 0; area < 8; ++area) {
        const bool corrected = area == 2 || area == 6 || area == 7;
        const std::string n = std::to_string(area);
        EXPECT_EQ(fs::exists(sample("_X_area" + n + ".lib")), corrected) << area;
        EXPECT_EQ(fs::exists(sample("_area" + n + ".lib")), !corrected) << area;
    }
    EXPECT_EQ(lines(sample(".txt")), (std::vector<std::string>{"123", "12", "", "1440", "+123", "123", "", ""}));
}

class SampleDots : public Samples, public ::testing::WithParamInterface<int> {
};

// In the amounts the box before the point is left out and the boxes after it
// end the glyphs; the text file keeps the whole amount.
TEST_P(SampleDots, AmountGlyphsStopAtTheDecimalPoint)
{
    const int bits = GetParam();
    script("box 5 100 700 30 40 36 11 12.34\nbox 6 100 800 30 40 36 11 5.6\n");
    installScripted(kCollect);
    ASSERT_EQ(page(pageFile(bits)), kFpOk);
    ASSERT_STREQ(lastPage_.YF, "12.34");
    EXPECT_EQ(writeSamples(), 1);
    EXPECT_EQ(codes(sample("_area5.lib")), "1.");
    EXPECT_EQ(codes(sample("_area6.lib")), ".");
    EXPECT_EQ(lines(sample(".txt"))[5], "12.34");
    if (bits == 8) {
        EXPECT_EQ(pntCodes(sample("_area5.pnt")), "1.");
        EXPECT_EQ(pntCodes(sample("_area6.pnt")), ".");
    } else {
        EXPECT_FALSE(anyFileEndingIn(".pnt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, SampleDots, ::testing::Values(1, 8),
                         [](const auto& p) { return p.param == 1 ? std::string("bilevel") : std::string("grey"); });

TEST_F(Samples, PageChoiceTakesTheCorrectionsIntoTheSamples)
{
    // The amount's doubtful first box becomes "$" and is not copied.
    script("box 3 100 500 30 40 36 11 144001234567\nbox 4 100 600 30 40 36 11 123\n"
           "char 5 100 700 130 740 9 9\nbox 5 136 700 30 40 36 11 123.45\n");
    installScripted(kCollect);
    ASSERT_EQ(page(pageFile(1)), kFpOk);
    ASSERT_STREQ(lastPage_.YF, "123.45");
    EXPECT_EQ(choose(lastPage_, flags()), 1);  // nothing differs

    FpPageResult corrected = lastPage_;
    corrected.DM[11] = '8';
    std::snprintf(corrected.YF, sizeof corrected.YF, "123.46");
    std::snprintf(corrected.BID, sizeof corrected.BID, "1234");
    EXPECT_EQ(choose(corrected, flags({0})), 1);  // the cipher's flag set: no comparison
    EXPECT_EQ(choice_(nullptr, flags().data()), 1);
    EXPECT_EQ(choice_(&corrected, nullptr), 1);
    EXPECT_EQ(choose(corrected, flags()), 0);
    EXPECT_EQ(choose(corrected, flags()), 1);  // taken: nothing differs any more

    EXPECT_EQ(writeSamples(), 1);
    // Same length: the boxes carry the corrected codes, the amount's past its "$" box.
    EXPECT_EQ(codes(sample("_area3.lib")), "144001234568");
    const auto text = lines(sample(".txt"));
    ASSERT_EQ(text.size(), 8u);
    EXPECT_EQ(text[3], "144001234568");
    EXPECT_EQ(text[5], "$123.46");
    // Another length: no glyphs of the area, the corrected text in the text file.
    EXPECT_FALSE(fs::exists(sample("_area4.lib")));
    EXPECT_EQ(text[4], "1234");
}

TEST_F(Samples, WithoutSampleCollectionThePageChoiceChangesNothing)
{
    script("box 3 100 500 30 40 36 11 144001234567\n");
    installScripted("");
    ASSERT_EQ(page(pageFile(1)), kFpOk);
    FpPageResult corrected = lastPage_;
    corrected.DM[0] = '2';
    EXPECT_EQ(choose(corrected, flags()), 1);
    EXPECT_EQ(choose(corrected, flags({}, 'd')), 1);
    EXPECT_FALSE(fs::exists(sample(".txt")));
    EXPECT_FALSE(anyFileEndingIn(".lib"));
}

} // namespace
