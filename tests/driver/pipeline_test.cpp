// The page pipeline through the real driver's exports, with a scripted
// segmentation library and line eraser in the program folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fpapi.h"
#include "imaging/imagefile.h"
#include "invoicegen/invoicegen.h"
#include "charrecog.h"
#include "cipher_lines.h"
#include "pipeline.h"
#include "program_folder.h"
#include "platform/paths.h"

namespace {

// Cipher line: 32 digits and their check symbols.
std::string cipherLine(unsigned seed)
{
    std::string data;
    for (int k = 0; k < 32; ++k)
        data += static_cast<char>('0' + (seed * 7 + static_cast<unsigned>(k) * 3) % 10);
    return cipher_lines::WithCheck(data);
}

std::string cipherText(unsigned seed)
{
    std::string text;
    for (unsigned line = 0; line < 5; ++line)
        text += cipherLine(seed + line);
    return text;
}

// Script lines for one area of boxes 30 wide, 40 high, 36 apart.
std::string boxes(int area, int top, int conf, const std::string& text, int left = 100)
{
    std::ostringstream s;
    s << "box " << area << " " << left << " " << top << " 30 40 36 " << conf << " " << text << "\n";
    return s.str();
}

// The cipher in five rows of 36 boxes.
std::string cipherBoxes(const std::string& text, int conf = 11)
{
    std::string s;
    for (size_t row = 0; row * 36 < text.size(); ++row)
        s += boxes(0, 200 + static_cast<int>(row) * 50, conf, text.substr(row * 36, 36), 1400);
    return s;
}

class Pipeline : public ProgramFolder {
protected:
    void SetUp() override
    {
        ProgramFolder::SetUp();
        latchet_ = TARVIK_TEST_SCRIPTED_SEGMENTATION;
        ::setenv("SCRIPTED_SEGMENTATION_SCRIPT", (dir_ / "script.txt").c_str(), 1);
        ::setenv("SCRIPTED_SEGMENTATION_LOG", (dir_ / "segmentation.log").c_str(), 1);
        ::unsetenv("SCRIPTED_FORM_SLOPE");
        ::unsetenv("SCRIPTED_FORM_TRIM");
    }

    // Program folder with the scripted line eraser in place of Form.dll.
    void installScripted(const std::string& cfg = "")
    {
        install(cfg, {"Form.dll"});
        fs::copy_file(TARVIK_TEST_SCRIPTED_FORM, bin() / "Form.dll");
        load();
    }

    void script(const std::string& text) { std::ofstream(dir_ / "script.txt") << text; }

    std::vector<std::string> log()
    {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "segmentation.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    int getBlockCalls()
    {
        int n = 0;
        for (const auto& l : log())
            n += l.rfind("getblock", 0) == 0;
        return n;
    }

    // A blank page file of the given size and depth.
    std::string pageFile(int width, int height, int bits, const char* name = "page.tif", uint8_t fill = 0)
    {
        imaging::Image img;
        img.allocate(width, height, bits);
        if (bits != 1)
            std::fill(img.pixels.begin(), img.pixels.end(), fill ? fill : 255);
        else if (fill)
            std::fill(img.pixels.begin(), img.pixels.end(), fill);
        std::string file = (dir_ / name).string();
        EXPECT_EQ(imaging::writeImageFile(file, img), 0);
        return file;
    }

    bool exists(const char* systemPath) { return fs::exists(plat::resolvePath(systemPath)); }

    CharOcrInfo info(int area, int position)
    {
        CharOcrInfo i{};
        i.area = area;
        i.position = position;
        lastInfoResult_ = lib_.get<FpGetCharOCRInfoFn>("FpGetCharOCRInfo")(&i);
        return i;
    }
    int lastInfoResult_ = 0;
};

struct SizeCase {
    int width, height;
    const char* trim;  // the eraser's trimmed size, or nullptr
    int result;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height << (c.trim ? " trimmed" : ""); }

class PipelineSize : public Pipeline, public ::testing::WithParamInterface<SizeCase> {
};

TEST_P(PipelineSize, WorkingPageSizeIsChecked)
{
    const SizeCase& c = GetParam();
    if (c.trim)
        ::setenv("SCRIPTED_FORM_TRIM", c.trim, 1);
    installScripted();
    EXPECT_EQ(page(pageFile(c.width, c.height, 1)), c.result);
    EXPECT_EQ(sawMessage("扫描图像大小异常!", ""), c.result == kFpBadSize);
    EXPECT_EQ(getBlockCalls(), c.result == kFpBadSize ? 0 : 2);
    EXPECT_TRUE(exists("c:\\temp2.tif"));
    EXPECT_EQ(exists("c:\\test.tif"), c.result == kFpOk);
}

INSTANTIATE_TEST_SUITE_P(Bounds, PipelineSize,
                         ::testing::Values(SizeCase{2100, 2000, nullptr, kFpOk}, SizeCase{3000, 2400, nullptr, kFpOk},
                                           SizeCase{3001, 2200, nullptr, kFpBadSize},
                                           SizeCase{2800, 1999, nullptr, kFpBadSize},
                                           SizeCase{2099, 2200, nullptr, kFpBadSize},
                                           SizeCase{2800, 2401, nullptr, kFpBadSize},
                                           // the eraser's trimmed size is the one checked
                                           SizeCase{3001, 2200, "2990 2200", kFpOk},
                                           SizeCase{2800, 2200, "2800 1990", kFpBadSize}),
                         [](const auto& p) { return std::to_string(p.index); });

struct EnlargeCase {
    int width, height, bits;
    int workingWidth, workingHeight;
};

void PrintTo(const EnlargeCase& c, std::ostream* os) { *os << c.width << "x" << c.height << "x" << c.bits; }

class PipelineEnlarge : public Pipeline, public ::testing::WithParamInterface<EnlargeCase> {
};

TEST_P(PipelineEnlarge, GreyPagesBelow2500AreEnlarged)
{
    const EnlargeCase& c = GetParam();
    installScripted();
    ASSERT_EQ(page(pageFile(c.width, c.height, c.bits, "page.bmp", 230)), kFpOk);
    auto lines = log();
    ASSERT_GE(lines.size(), 1u);
    std::istringstream first(lines[0]);
    std::string word;
    int w = 0, h = 0;
    first >> word >> w >> h;
    EXPECT_EQ(word, "setimage");
    EXPECT_EQ(w, c.workingWidth);
    EXPECT_EQ(h, c.workingHeight);
    imaging::Image working;
    ASSERT_EQ(imaging::readImageFile("c:\\temp1.tif", working), 0);
    EXPECT_EQ(working.bpp, 1);
    EXPECT_EQ(working.width, c.workingWidth);
    // The page as read is kept beside the working files.
    imaging::Image asRead;
    ASSERT_EQ(imaging::readImageFile("c:\\aaa.bmp", asRead), 0);
    EXPECT_EQ(asRead.width, c.width);
}

INSTANTIATE_TEST_SUITE_P(Factors, PipelineEnlarge,
                         ::testing::Values(EnlargeCase{1654, 1400, 8, 2481, 2100},   // by 3/2
                                           EnlargeCase{1240, 1100, 8, 2480, 2200},   // by 2
                                           EnlargeCase{1400, 1100, 24, 2800, 2200},  // colour, by 2
                                           EnlargeCase{2500, 2200, 8, 2500, 2200}),  // kept
                         [](const auto& p) { return std::to_string(p.index); });

TEST_F(Pipeline, OneBitNegativePageIsInvertedAndHasNoGreyPage)
{
    installScripted();
    // Mostly ink: a negative scan.
    ASSERT_EQ(page(pageFile(2480, 2100, 1, "negative.tif", 0xFF)), kFpOk);
    imaging::Image erased;
    ASSERT_EQ(imaging::readImageFile("c:\\temp2.tif", erased), 0);
    long ink = corvane::inkInRect(erased, 0, 0, erased.width, erased.height);
    EXPECT_EQ(ink, 0);
}

TEST_F(Pipeline, CipherPassingInTheFirstPassNeedsNoSecond)
{
    const std::string cipher = cipherText(1);
    script("getblock 1\n" + cipherBoxes(cipher) + boxes(19, 100, 11, "02") + boxes(3, 300, 5, "844001234567") +
           boxes(12, 400, 11, "00123456") + boxes(5, 500, 11, "$123.45", 100) + boxes(6, 600, 6, "7") + boxes(6, 600, 11, "12.50", 136) +
           boxes(16, 700, 11, "320100123456789") + boxes(14, 800, 11, "999") + boxes(2, 900, 11, "2026Y12M15") +
           "getblock 1\n" + boxes(3, 300, 11, "111111111111"));
    installScripted();
    ASSERT_EQ(page(pageFile(2800, 2200, 1)), kFpOk);
    EXPECT_EQ(getBlockCalls(), 1);
    EXPECT_FALSE(exists("c:\\11.bmp"));
    EXPECT_TRUE(exists("c:\\test.tif"));
    const FpPageResult& r = lastPage_;
    EXPECT_EQ(std::string(r.Mw), cipher);
    EXPECT_STREQ(r.FpKind, "02");
    EXPECT_STREQ(r.DM, "044001234567");  // a doubtful leading 8 reads 0
    EXPECT_STREQ(r.HM, "00123456");
    EXPECT_STREQ(r.YF, "123.45");         // the currency sign is not copied
    EXPECT_STREQ(r.Tax, "12.50");         // a doubtful first box is not copied
    EXPECT_STREQ(r.SID, "320100123456789");
    EXPECT_STREQ(r.RQ, "2026Y12M15");
    EXPECT_STREQ(r.BID, "");

    // Kept records: the fields' characters with their boxes, the cipher's summary.
    CharOcrInfo hm = info(12, 2);
    EXPECT_EQ(lastInfoResult_, 1);
    EXPECT_EQ(hm.best & 0xFF, '1');
    EXPECT_EQ(hm.best >> 8, 11);
    EXPECT_EQ(hm.sure, 1);
    EXPECT_EQ(hm.width, 30);
    EXPECT_EQ(hm.height, 40);
    CharOcrInfo dm = info(3, 0);
    EXPECT_EQ(dm.best & 0xFF, '0');
    EXPECT_EQ(dm.sure, 0);
    CharOcrInfo mw = info(0, 37);
    EXPECT_EQ(lastInfoResult_, 1);
    EXPECT_EQ(mw.best & 0xFF, static_cast<unsigned char>(cipher[37]));
    EXPECT_EQ(mw.best >> 8, 9);  // capped
    info(3, 12);
    EXPECT_EQ(lastInfoResult_, 0);
}

TEST_F(Pipeline, DateFailingItsTestIsReadAgainAndNotCopied)
{
    // The cipher passes; the date's month 13 alone sends the page to a second
    // pass, which reads it the same: the date stays empty for the operator.
    const std::string cipher = cipherText(7);
    const std::string section = cipherBoxes(cipher) + boxes(19, 100, 11, "02") + boxes(2, 900, 11, "2008Y13M17") +
                                boxes(12, 400, 11, "00123456");
    script("getblock 1\n" + section + "getblock 1\n" + section);
    installScripted();
    ASSERT_EQ(page(pageFile(2800, 2200, 1)), kFpOk);
    EXPECT_EQ(getBlockCalls(), 2);
    EXPECT_EQ(std::string(lastPage_.Mw), cipher);
    EXPECT_STREQ(lastPage_.RQ, "");
    EXPECT_STREQ(lastPage_.HM, "00123456");
    EXPECT_EQ(lib_.get<FpCheckAreaOkFn>("FpCheckAreaOk")(), 4);
}

TEST_F(Pipeline, CipherFailingInBothPassesTakesTheSecondReading)
{
    std::string first = cipherText(3), second = cipherText(5);
    first[10] = first[10] == '1' ? '2' : '1';
    second[40] = second[40] == '1' ? '2' : '1';
    script("getblock 1\n" + cipherBoxes(first) + boxes(3, 300, 11, "144001234567") + boxes(17, 400, 11, "123") +
           "getblock 1\n" + cipherBoxes(second) + boxes(3, 300, 11, "244001234567"));
    installScripted();
    ASSERT_EQ(page(pageFile(2800, 2200, 1)), kFpOk);
    EXPECT_EQ(getBlockCalls(), 2);
    EXPECT_TRUE(exists("c:\\11.bmp"));
    EXPECT_EQ(std::string(lastPage_.Mw), second);
    EXPECT_STREQ(lastPage_.DM, "244001234567");
    // An area the second reading did not find keeps the first reading.
    EXPECT_STREQ(lastPage_.BH, "123");
    EXPECT_EQ(info(17, 2).best & 0xFF, '3');
}

TEST_F(Pipeline, NoFormAndFormOutOfTolerance)
{
    // No form in either pass: every field empty, result 0.
    script("getblock 0\ngetblock 0\n");
    installScripted();
    ASSERT_EQ(page(pageFile(2800, 2200, 1)), kFpOk);
    EXPECT_EQ(getBlockCalls(), 2);
    FpPageResult empty{};
    std::memcpy(empty.ImagePath, lastPage_.ImagePath, sizeof empty.ImagePath);
    EXPECT_EQ(std::memcmp(&empty, &lastPage_, sizeof empty), 0);

    // Out of tolerance: the first reading is not copied, even where it passes;
    // the second pass's reading is.
    const std::string cipher = cipherText(11);
    fs::remove(dir_ / "segmentation.log");
    script("getblock 5\n" + cipherBoxes(cipher) + boxes(12, 400, 11, "11111111") + "getblock 1\n" +
           cipherBoxes(cipher) + boxes(13, 400, 11, "222"));
    ASSERT_EQ(page(pageFile(2800, 2200, 1)), kFpOk);
    EXPECT_EQ(getBlockCalls(), 2);
    EXPECT_EQ(std::string(lastPage_.Mw), cipher);
    EXPECT_STREQ(lastPage_.HM, "");
    EXPECT_STREQ(lastPage_.SWJG, "222");
}

TEST_F(Pipeline, BoxOutsideTheLimitsEndsItsArea)
{
    // Boxes 36 apart; the third of area 12 is 61 wide, the second of area 13
    // 81 high, area 17's are at the limits.
    script("getblock 1\n" + boxes(12, 400, 11, "12") + "box 12 172 400 61 40 36 11 345\n" + boxes(13, 500, 11, "6") +
           "box 13 136 500 30 81 36 11 78\n" + "box 17 100 600 60 80 70 11 999\n" + boxes(4, 700, 11, "__") +
           boxes(14, 800, 11, "__"));
    installScripted();
    ASSERT_EQ(page(pageFile(2800, 2200, 1)), kFpOk);
    EXPECT_STREQ(lastPage_.HM, "12");
    EXPECT_STREQ(lastPage_.SWJG, "6");
    EXPECT_STREQ(lastPage_.BH, "999");
    // Empty boxes go to the recogniser; a blank box stays unread.
    EXPECT_STREQ(lastPage_.BID, "");
}

TEST_F(Pipeline, KindFourTakesTheSellerFromArea14WhoseBoxesAreNotChecked)
{
    // Area 14 is not read, so its boxes reach the copy as the segmentation
    // left them: a box far past the page is copied without its pixels.
    script("getblock 1\n" + boxes(19, 100, 11, "04") + "char 14 100 300 2147483000 2147483600 11 5\n" +
           boxes(14, 300, 11, "67", 136) + boxes(16, 400, 11, "999"));
    installScripted();
    ASSERT_EQ(page(pageFile(2800, 2200, 1)), kFpOk);
    EXPECT_STREQ(lastPage_.SID, "567");
    CharOcrInfo first = info(14, 0);
    EXPECT_EQ(lastInfoResult_, 1);
    EXPECT_EQ(first.best & 0xFF, '5');
    EXPECT_EQ(std::count(first.bits, first.bits + sizeof first.bits, 0), static_cast<long>(sizeof first.bits));
    info(16, 0);
    EXPECT_EQ(lastInfoResult_, 0);
}

TEST_F(Pipeline, SecondPassDeskewsAboveOneHundredth)
{
    for (const char* slope : {"0.005", "0.02"}) {
        ::setenv("SCRIPTED_FORM_SLOPE", slope, 1);
        if (!fs::exists(bin() / "Brindle.dll"))
            installScripted();
        // A grey page with a dark bar; the cipher fails, so a second pass runs.
        imaging::Image img;
        img.allocate(2800, 2200, 8);
        std::fill(img.pixels.begin(), img.pixels.end(), 240);
        for (int y = 1000; y < 1040; ++y)
            std::fill(img.row(y) + 300, img.row(y) + 2500, 20);
        std::string file = (dir_ / "bar.tif").string();
        ASSERT_EQ(imaging::writeImageFile(file, img), 0);
        script("getblock 1\n" + boxes(0, 200, 11, "12345"));
        ASSERT_EQ(page(file), kFpOk) << slope;
        imaging::Image erased, beforeSecond;
        ASSERT_EQ(imaging::readImageFile("c:\\temp2.tif", erased), 0);
        ASSERT_EQ(imaging::readImageFile("c:\\11.bmp", beforeSecond), 0);
        bool sheared = erased.pixels != beforeSecond.pixels;
        EXPECT_EQ(sheared, std::string(slope) == "0.02") << slope;
        EXPECT_EQ(corvane::inkInRect(erased, 0, 0, 2800, 2200), 2200L * 40) << slope;
    }
}

TEST_F(Pipeline, SecondPassRebinarisesTheFailedAreasOfAGreyPage)
{
    // Method 0 on a page of paper and faint grey text leaves the text blank;
    // the area's own threshold in the second pass finds it.
    imaging::Image img;
    img.allocate(2800, 2200, 8);
    std::fill(img.pixels.begin(), img.pixels.end(), 250);
    for (int y = 200; y < 240; ++y)
        for (int x = 1400; x < 1580; ++x)
            if ((x / 6) % 2)
                img.row(y)[x] = 200;
    for (int y = 1200; y < 1300; ++y)
        std::fill(img.row(y), img.row(y) + 2800, 10);
    std::string file = (dir_ / "faint.tif").string();
    ASSERT_EQ(imaging::writeImageFile(file, img), 0);
    script("getblock 1\n" + boxes(0, 200, 11, "12345", 1400));
    installScripted();
    ASSERT_EQ(page(file), kFpOk);
    auto lines = log();
    ASSERT_EQ(lines.size(), 4u);
    long binaryFirst = 0, binarySecond = 0;
    std::string word;
    long w, h, working;
    std::istringstream(lines[0]) >> word >> w >> h >> working >> binaryFirst;
    std::istringstream(lines[2]) >> word >> w >> h >> working >> binarySecond;
    EXPECT_GT(binarySecond, binaryFirst);
}

struct CorpusCase {
    const char* bits;
    const char* dpi;
    const char* format;
    int result;
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.bits << "-bit " << c.dpi << " dpi " << c.format; }

class PipelineCorpus : public Pipeline, public ::testing::WithParamInterface<CorpusCase> {
};

// Synthetic invoice pages through the real line eraser and segmentation
// library: every grey or colour resolution ends as a 2800 x 2200 working page.
TEST_P(PipelineCorpus, SyntheticPagesRunThrough)
{
    const CorpusCase& c = GetParam();
    latchet_ = fs::path(TARVIK_TEST_BIN) / "LatchetYS.dll";
    install("");
    fs::create_symlink(fs::path(TARVIK_TEST_BIN) / "YSFPType.pnt", bin() / "YSFPType.pnt");
    load();
    std::string base = (dir_ / "invoice").string();
    std::string cmd = std::string(TARVIK_TEST_BIN) + "/tarvik-invoicegen page --out " + base + " --seed 5 --bits " +
                      c.bits + " --dpi " + c.dpi + " --format " + c.format + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string ext = std::string(c.format) == "tiff" ? ".tif" : std::string(c.format) == "jpeg" ? ".jpg" : ".bmp";
    EXPECT_EQ(page(base + ext), c.result);
    if (c.result != kFpOk)
        return;
    imaging::Image working;
    ASSERT_EQ(imaging::readImageFile("c:\\test.tif", working), 0);
    EXPECT_EQ(working.bpp, 1);
    EXPECT_EQ(working.width, 2800);
    EXPECT_EQ(working.height, 2200);
    long ink = corvane::inkInRect(working, 0, 0, working.width, working.height);
    EXPECT_GT(ink, 20000);  // the printed text survives binarisation and line erasing
    EXPECT_LT(ink, working.width * working.height / 8);
}

INSTANTIATE_TEST_SUITE_P(Pages, PipelineCorpus,
                         ::testing::Values(CorpusCase{"8", "300", "tiff", kFpOk}, CorpusCase{"8", "200", "jpeg", kFpOk},
                                           CorpusCase{"8", "150", "bmp", kFpOk}, CorpusCase{"24", "300", "jpeg", kFpOk},
                                           CorpusCase{"24", "200", "tiff", kFpOk}, CorpusCase{"1", "300", "tiff", kFpOk}),
                         [](const auto& p) { return std::to_string(p.index); });

struct ReadingCase {
    const char* name;
    int kind;
    invoicegen::PixelDepth depth;
    invoicegen::PrintFont font;
    double noise;
    invoicegen::SymbolHeights symbols = invoicegen::SymbolHeights::Rules;
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

class PipelineReading : public Pipeline, public ::testing::WithParamInterface<ReadingCase> {
};

// Synthetic invoice pages read by the real recognition components: the
// scripted segmentation hands over the page's true character boxes, empty,
// and the driver reads them.
TEST_P(PipelineReading, FieldsOfASyntheticPage)
{
    const ReadingCase& c = GetParam();
    invoicegen::PageOptions o;
    o.seed = 21;
    o.kind = c.kind;
    o.depth = c.depth;
    o.font = c.font;
    o.noise = c.noise;
    o.symbols = c.symbols;
    invoicegen::Page p = invoicegen::renderPage(o);
    std::string file = invoicegen::writePage(p, (dir_ / "invoice").string());

    std::ostringstream section;
    for (const auto& block : p.truth.blocks) {
        if (block.block >= 18)
            continue;
        // The segmentation keeps only characters of the area's set (a dash
        // inside a taxpayer number is not one of them).
        const char* set = corvane::classCharacters(corvane::areaClass(block.block));
        for (const auto& ch : block.chars)
            if (std::strchr(set, ch.code))
                section << "char " << block.block << " " << ch.rect.left << " " << ch.rect.top << " " << ch.rect.right
                    << " " << ch.rect.bottom << " 0 _\n";
    }
    const std::string kind = p.truth.fields.at("FpKind");
    section << "char 19 100 100 130 140 11 " << kind[0] << "\nchar 19 140 100 170 140 11 " << kind[1] << "\n";
    script("getblock 1\n" + section.str() + "getblock 1\n" + section.str());
    // The real line eraser is in the folder when the driver is loaded, which
    // is when the driver binds it.
    install("");
    ASSERT_EQ(fs::read_symlink(bin() / "Form.dll"), fs::path(TARVIK_TEST_BIN) / "Form.dll");
    load();
    ASSERT_EQ(page(file), kFpOk);

    // The eraser that ran took the form's rules off the working page: the
    // segmentation saw fewer ink pixels on it than on the binary page.
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    std::istringstream first(lines[0]);
    std::string word;
    long w = 0, h = 0, working = 0, binary = 0;
    first >> word >> w >> h >> working >> binary;
    ASSERT_EQ(word, "setimage");
    EXPECT_LT(working, binary - 10000) << "the line eraser left the rules";

    // Every field reads exactly: the cipher (its line check included), the
    // taxpayer numbers with their leading "+", digits, date and amounts.
    const FpPageResult& r = lastPage_;
    const std::pair<const char*, const char*> exact[] = {
        {"Mw", r.Mw},   {"DM", r.DM},     {"HM", r.HM},   {"BH", r.BH},   {"RQ", r.RQ},     {"CYR", r.CYR},
        {"BID", r.BID}, {"SID", r.SID},   {"dkdm", r.dkdm}, {"YF", r.YF}, {"Tax", r.Tax},   {"SWJG", r.SWJG},
        {"FpKind", r.FpKind}};
    for (auto [name, value] : exact)
        EXPECT_EQ(std::string(value), p.truth.fields.at(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PipelineReading,
    ::testing::Values(ReadingCase{"grey_kind01_dejavu", 1, invoicegen::PixelDepth::Grey8, invoicegen::PrintFont::DejaVuMono, 0},
                      ReadingCase{"grey_kind02_dejavu_noisy", 2, invoicegen::PixelDepth::Grey8,
                                  invoicegen::PrintFont::DejaVuMono, 0.6},
                      ReadingCase{"bilevel_kind02_dejavu", 2, invoicegen::PixelDepth::Bit1,
                                  invoicegen::PrintFont::DejaVuMono, 0},
                      ReadingCase{"grey_kind01_liberation", 1, invoicegen::PixelDepth::Grey8,
                                  invoicegen::PrintFont::LiberationMono, 0},
                      // Print whose cipher symbols stand at their own
                      // proportions, and dot-matrix print.
                      ReadingCase{"bilevel_kind01_liberation_natural", 1, invoicegen::PixelDepth::Bit1,
                                  invoicegen::PrintFont::LiberationMono, 0, invoicegen::SymbolHeights::Natural},
                      ReadingCase{"grey_kind02_ocrb", 2, invoicegen::PixelDepth::Grey8, invoicegen::PrintFont::OcrB,
                                  0, invoicegen::SymbolHeights::Natural},
                      ReadingCase{"colour_kind01_narrow", 1, invoicegen::PixelDepth::Colour24,
                                  invoicegen::PrintFont::NarrowSans, 0, invoicegen::SymbolHeights::Natural},
                      ReadingCase{"bilevel_kind02_24pin", 2, invoicegen::PixelDepth::Bit1, invoicegen::PrintFont::Pins24,
                                  0.3}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
