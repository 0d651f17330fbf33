// The VAT driver loaded from a program folder of the test's own: the VAT
// program folder's components, the scripted VAT segmentation as
// "latchet.dll", a layout library, the settings file, drives and registry.
// Pages come from image files drawn with the glyph templates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brindle.h"
#include "invoicegen/invoicegen.h"
#include "vat_samples.h"
#include "platform/dynlib.h"
#include "platform/message.h"

namespace fs = std::filesystem;
using namespace brindle;

namespace {

// The script and the expected values both take the cipher from here, so they cannot drift apart.
std::string cipher84() { return sampleCipher(84); }

// Script line: boxes of an area at the field's nominal place.
std::string boxes(int area, int left, int top, int height, const std::string& text)
{
    // One line stands for a row of boxes. The 20 is the box width and the 30 the step from one
    // character to the next, which the right-aligned fields of goodScript count on.
    std::ostringstream o;
    o << "box " << area << " " << left << " " << top << " 20 " << height << " 30 11 " << text << "\n";
    return o.str();
}

// Where the seller number is drawn on the page. The scripted boxes of area 7 use the same point
// when a test has them read again.
constexpr int kSellerLeft = 520, kSellerTop = 1262;

// A script in which areas 0 to 7 pass their rules. The tax fits the amount at the rate of 17 that
// pageFile draws: 17% of 100.00 is 17.00. Tests break a rule by replacing parts of this text, so
// they depend on the exact spelling of its lines.
std::string goodScript()
{
    using namespace vatform;
    // Centres the characters in the height of their field.
    auto topOf = [](int area) { return kFields[area].rect.top + (kFields[area].rect.height() - kFields[area].charHeight) / 2; };
    // Opens one pass of the segmentation. A second such line in the script describes what the next
    // pass finds.
    std::string s = "getblock 1\n";
    const std::string c = cipher84();
    // The cipher stands in 4 lines of 21 characters, 84 in all.
    for (int line = 0; line < 4; ++line)
        s += boxes(0, kCipherRect.left, topOf(0) + line * kCipherLineStep, 30, c.substr(static_cast<size_t>(line) * 21, 21));
    s += boxes(1, kFields[1].rect.left, topOf(1), 40, "3100017140");
    s += boxes(2, kFields[2].rect.left, topOf(2), 36, "170315");
    s += boxes(3, kFields[3].rect.left, topOf(3), 50, "01234567");
    s += boxes(4, kFields[4].rect.left, topOf(4), 34, "110101199001011234");
    // Right-aligned: "$100.00" has 7 characters, so the first starts 6 steps of 30 before the
    // last, and the last, 20 wide, ends at the field's right edge.
    s += boxes(5, kFields[5].rect.right - 20 - 6 * 30, topOf(5), 34, "$100.00");
    s += boxes(6, kFields[6].rect.right - 20 - 5 * 30, topOf(6), 34, "$17.00");
    s += boxes(7, kFields[7].rect.left, topOf(7), 34, "44030012345678X");
    return s;
}

// Builds a complete program folder per test. The order of use is fixed: write the script if it
// differs from goodScript, then install, load, init_ and page. The results are in last_ and the
// boxes raised on the way in messages_.
class VatProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(BRINDLE_TEST_OUT) / "run" /
               (std::string(info->test_suite_name()) + "." + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "drives" / "c");
        // The test has its own scanner configuration, so devices set up on the machine play no
        // part.
        fs::create_directories(dir_ / "sane");
        for (const char* f : {"dll.conf", "test.conf"})
            fs::copy_file(fs::path(BRINDLE_SANE_CONF) / f, dir_ / "sane" / f);
        ::setenv("SANE_CONFIG_DIR", (dir_ / "sane").c_str(), 1);
        ::unsetenv("TWSCAN_SOURCE");
        ::setenv("TARVIK_DRIVES", (dir_ / "drives").c_str(), 1);
        ::setenv("TARVIK_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        ::setenv("SCRIPTED_SEGMENTATION_SCRIPT", (dir_ / "script.txt").c_str(), 1);
        // A default script; tests that need another one overwrite the file before they load the
        // driver.
        std::ofstream(dir_ / "script.txt") << goodScript();
        // Returns at once instead of waiting for a user, and keeps the message for sawMessage.
        plat::setMessageSink([this](const plat::Message& m) {
            messages_.push_back(m);
            return 1;
        });
        // The glyphs that draw the pages come from the same template file that is installed for
        // the driver, so drawn characters match its templates.
        ASSERT_TRUE(readGlyphFile(std::string(BRINDLE_TEST_VAT) + "/type.dat", glyphs_));
    }
    void TearDown() override
    {
        // Null when a test stopped before load. The driver is shut down while the sink is still in
        // place, so a box raised during shutdown is still recorded.
        if (terminate_)
            terminate_(0);
        plat::setMessageSink({});
    }

    fs::path bin() const { return dir_ / "bin"; }

    // The VAT program folder with its driver copied into the test's folder and
    // the given segmentation library as "latchet.dll" (the scripted one
    // unless a test reads real pages).
    void install(const std::string& cfg, const std::set<std::string>& leaveOut = {},
                 const fs::path& latchet = BRINDLE_TEST_LATCHET)
    {
        // Links the components and skips the driver, the segmentation library and whatever the
        // test leaves out; the first two are handled separately below.
        for (const auto& e : fs::directory_iterator(BRINDLE_TEST_VAT)) {
            const std::string name = e.path().filename().string();
            if (name != "Brindle.dll" && name != "latchet.dll" && !leaveOut.count(name))
                fs::create_symlink(e.path(), bin() / name);
        }
        fs::copy_file(fs::path(BRINDLE_TEST_VAT) / "Brindle.dll", bin() / "Brindle.dll");
        // Leaving the library out removes it altogether, since the loop above never links it.
        if (!leaveOut.count("latchet.dll"))
            fs::copy_file(latchet, bin() / "latchet.dll");
        std::ofstream(bin() / "simple.cfg") << cfg;
    }

    // Opens the driver and looks up the entry points the tests share. The pointers stay valid as
    // long as lib_ is open.
    void load()
    {
        ASSERT_TRUE(lib_.open((bin() / "Brindle.dll").string())) << lib_.error();
        init_ = lib_.get<FpScannerInitializeFn>("FpScannerInitialize");
        terminate_ = lib_.get<FpScannerTerminateFn>("FpScannerTerminate");
        newPage_ = lib_.get<int32_t (*)(VatPageResult*)>("FpGetNewPage");
        ocrMx_ = lib_.get<FpOcrMxFn>("FpOcrMx");
        check_ = lib_.get<FpCheckAreaOkFn>("FpCheckAreaOk");
        // Checks the pointers together, so a missing export fails here and not as a crash in a
        // later call.
        ASSERT_TRUE(init_ && terminate_ && newPage_ && ocrMx_ && check_);
    }

    // Draws text with the template glyphs; left and top give the corner of the first one, and each
    // character advances by step.
    void draw(Image& img, const std::string& text, int left, int top, int step)
    {
        int x = left;
        for (char c : text) {
            // A space has no glyph and moves on by half a step, so the gap between groups is
            // narrower than a character.
            if (c == ' ') {
                x += step / 2;
                continue;
            }
            // There is no break in the search, so when several glyphs share a code the last one is
            // drawn.
            const Glyph* g = nullptr;
            for (const Glyph& k : glyphs_)
                if (k.code == static_cast<uint8_t>(c))
                    g = &k;
            ASSERT_NE(g, nullptr) << c;
            // Sets the glyph's ink in a page of one bit per pixel, leftmost pixel in the highest
            // bit: x = 10 falls in byte 1 with mask 0x20. Bits are added by OR, so earlier drawing
            // stays.
            for (int y = 0; y < g->height; ++y)
                for (int gx = 0; gx < g->width; ++gx)
                    if (g->ink(gx, y))
                        img.row(top + y)[(x + gx) >> 3] |= static_cast<uint8_t>(0x80 >> ((x + gx) & 7));
            x += step;
        }
    }
    // Draws the outline of a square, 4 pixels thick. Behind the rate it acts as a mark that is not
    // a digit: the field must still read "17".
    void ring(Image& img, int left, int top, int size)
    {
        for (int y = top; y < top + size; ++y)
            for (int x = left; x < left + size; ++x)
                if (y < top + 4 || y >= top + size - 4 || x < left + 4 || x >= left + size - 4)
                    img.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }

    // A page file of the given size; the form's own fields drawn when asked.
    std::string pageFile(int width, int height, bool fields, const std::string& sellerId = {}, int darkRows = 0)
    {
        Image img;
        img.allocate(width, height, 1);
        // Zero bits are white paper, since drawing sets bits.
        std::fill(img.pixels.begin(), img.pixels.end(), 0);
        // Blackens full-width rows of the region, starting 20 below its top; with the default of 0
        // the region stays blank.
        for (int y = kRegion.top + 20; y < kRegion.top + 20 + darkRows; ++y)
            for (int x = kRegion.left; x < kRegion.right; ++x)
                img.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        if (!sellerId.empty())
            draw(img, sellerId, kSellerLeft, kSellerTop, 30);
        if (fields) {
            using namespace vatform;
            // Areas 8 and 9 and the goods cells are not in the script, so the driver has to read
            // them from the drawn page.
            draw(img, "17", kFields[kRate].rect.left + 40, kFields[kRate].rect.top + 5, 26);
            ring(img, kFields[kRate].rect.left + 92, kFields[kRate].rect.top + 3, 34);
            // Four groups of five digits; the record is expected to hold the 20 digits without the
            // spaces.
            draw(img, "12345 67890 11223 34455", kFields[kCheckCode].rect.left + 10, kFields[kCheckCode].rect.top + 10, 26);
            // The amount goes into the first goods row and the tax into the second, so FpOcrMx
            // must return the tax one row step further down.
            const Rect amount = goodsCell(0, kGoodsAmount), tax = goodsCell(1, kGoodsTax);
            draw(img, "100.00", amount.right - 20 - 6 * 26, amount.top + 10, 26);
            draw(img, "17.00", tax.right - 20 - 5 * 26, tax.top + 10, 26);
        }
        // The name depends on the size alone, so a second page of the same size in one test
        // replaces the first file.
        const std::string path = (dir_ / ("page-" + std::to_string(width) + "x" + std::to_string(height) + ".tif")).string();
        EXPECT_EQ(corvane::writeImageFile(path, img), 0);
        return path;
    }

    // Reads one page and returns the driver's code. An image path names the file to read; region
    // names the file for the region report.
    int page(const std::string& input, const std::string& region = {})
    {
        // Clears the record first, so nothing from the page before can pass for a new result.
        std::memset(&last_, 0, sizeof last_);
        std::snprintf(last_.ImagePath, sizeof last_.ImagePath, "%s", input.c_str());
        std::snprintf(last_.RegionPath, sizeof last_.RegionPath, "%s", region.c_str());
        return newPage_(&last_);
    }

    bool sawMessage(const std::string& text)
    {
        // Compares whole texts, over everything recorded since the list was last cleared.
        for (const auto& m : messages_)
            if (m.text == text)
                return true;
        return false;
    }

    fs::path dir_;
    std::vector<Glyph> glyphs_;
    plat::Library lib_;
    FpScannerInitializeFn init_ = nullptr;
    FpScannerTerminateFn terminate_ = nullptr;
    int32_t (*newPage_)(VatPageResult*) = nullptr;
    FpOcrMxFn ocrMx_ = nullptr;
    FpCheckAreaOkFn check_ = nullptr;
    VatPageResult last_{};
    std::vector<plat::Message> messages_;
};

// A field that fills its array may have no terminator, so the length is limited to the array size.
std::string field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }
std::string setField(const std::vector<uint8_t>& out, int set, int offset)
{
    // Sets lie one behind another, kOcrMxSetBytes apart, with the offset counted inside the set.
    // At most 24 bytes are read.
    const char* p = reinterpret_cast<const char*>(out.data()) + set * kOcrMxSetBytes + offset;
    return std::string(p, strnlen(p, 24));
}

} // namespace

TEST_F(VatProgramFolder, ExportTableAndVersion)
{
    install("");
    load();
    // Two names the VAT driver must not export.
    for (const char* absent : {"FpSelectSource", "FpScanerSetting"})
        EXPECT_EQ(lib_.symbol(absent), nullptr) << absent;
    // Callers may bind by number as well as by name, so both have to lead to the same function.
    EXPECT_EQ(lib_.symbolByOrdinal(kVatOrdinalOcrMx), lib_.symbol("FpOcrMx"));
    EXPECT_EQ(lib_.symbolByOrdinal(kVatOrdinalGetVersion), lib_.symbol("FpGetVersion"));
    EXPECT_EQ(lib_.symbolByOrdinal(6), lib_.symbol("FpGetNewPage"));
    EXPECT_EQ(lib_.symbolByOrdinal(12), lib_.symbol("FpCheckAreaOk"));
    EXPECT_EQ(lib_.symbolByOrdinal(13), lib_.symbol("FpTwainSetup"));
    // No export may stand at this number.
    EXPECT_EQ(lib_.symbolByOrdinal(15), nullptr);
    auto version = lib_.get<FpGetVersionFn>("FpGetVersion");
    ASSERT_NE(version, nullptr);
    // The second argument is a scanner type; the returned version does not depend on it.
    EXPECT_EQ(version(0, 25), 500);
    EXPECT_EQ(version(0, 5), 500);
    auto choice = lib_.get<FpGetPageChoiceFn>("FpGetPageChoice");
    EXPECT_EQ(choice(nullptr, nullptr), 1);
}

TEST_F(VatProgramFolder, PageFillsTheRecordWritesTheRegionAndFeedsFpOcrMx)
{
    install("");
    load();
    ASSERT_EQ(init_(), 0);

    // Before any page FpOcrMx has nothing to read.
    std::vector<uint8_t> out(2 * kOcrMxSetBytes, 0xEE);
    VatPageResult none{};
    EXPECT_EQ(ocrMx_(&none, out.data(), nullptr, 2), 16);

    const std::string region = (dir_ / "region.txt").string();
    // The page supplies the rate, check code and goods cells, while the script supplies the other
    // areas.
    ASSERT_EQ(page(pageFile(vatform::kPageWidth, vatform::kPageHeight, true), region), 0);
    EXPECT_EQ(field(last_.Mw, sizeof last_.Mw), cipher84());
    EXPECT_EQ(field(last_.DM, sizeof last_.DM), "3100017140");
    EXPECT_EQ(field(last_.HM, sizeof last_.HM), "01234567");
    EXPECT_EQ(field(last_.RQ, sizeof last_.RQ), "170315");
    EXPECT_EQ(field(last_.GFSH, sizeof last_.GFSH), "110101199001011234");
    EXPECT_EQ(field(last_.XFSH, sizeof last_.XFSH), "44030012345678X");
    // The script has "$100.00" here: the currency sign is used in reading but not passed on.
    EXPECT_EQ(field(last_.JE, sizeof last_.JE), "100.00");
    EXPECT_EQ(field(last_.SE, sizeof last_.SE), "17.00");
    EXPECT_EQ(field(last_.SL, sizeof last_.SL), "17");
    EXPECT_EQ(field(last_.JYM, sizeof last_.JYM), "12345678901122334455");
    EXPECT_NE(last_.Recognised, 0);
    // Every rule passed: nothing is left to check.
    EXPECT_EQ(check_(), 0);
    // The cipher's summary and the kept characters of the fields.
    auto ocrInfo = lib_.get<FpGetCharOCRInfoFn>("FpGetCharOCRInfo");
    CharOcrInfo info{};
    // The area is left at 0, the cipher, and positions count from 0, so 83 is the last of 84
    // characters.
    info.position = 83;
    ASSERT_EQ(ocrInfo(&info), 1);
    // The low byte holds the character and the bits above it the confidence.
    EXPECT_EQ(info.best & 0xFF, cipher84()[83]);
    info = CharOcrInfo{};
    info.area = 9;
    // Area 9 is the check code; position 19 is the last of its 20 digits.
    info.position = 19;
    ASSERT_EQ(ocrInfo(&info), 1);
    EXPECT_EQ(info.best & 0xFF, '5');

    std::ifstream report(region);
    std::string ink, lines, where;
    std::getline(report, ink);
    std::getline(report, lines);
    std::getline(report, where);
    // No dark rows were drawn, so the region holds no ink.
    EXPECT_EQ(ink, "ink=0");
    EXPECT_EQ(lines, "lines=0");
    EXPECT_EQ(where.rfind("region=", 0), 0u);

    // Two sets are asked for in one call, and both must carry the invoice header.
    ASSERT_EQ(ocrMx_(&last_, out.data(), nullptr, 2), 0);
    EXPECT_EQ(setField(out, 0, kOcrMxHeader0), "3100017140");
    EXPECT_EQ(setField(out, 0, kOcrMxHeader1), "01234567");
    EXPECT_EQ(setField(out, 0, kOcrMxColumn0), "100.00");
    EXPECT_EQ(setField(out, 0, kOcrMxColumn1), "17");
    // The first row has an amount but no tax, and the second has the tax, just as pageFile placed
    // them.
    EXPECT_EQ(setField(out, 0, kOcrMxColumn2), "");
    EXPECT_EQ(setField(out, 0, kOcrMxColumn2 + kOcrMxRowStep), "17.00");
    EXPECT_EQ(setField(out, 0, kOcrMxColumn0 + 7 * kOcrMxRowStep), "");
    EXPECT_EQ(setField(out, 1, kOcrMxHeader0), "3100017140");

    // A description of one field: the invoice code cut to 4 digits.
    const uint8_t desc[] = {4, 1, 1, 1, 1, 0};
    ASSERT_EQ(ocrMx_(&last_, out.data(), desc, 1), 0);
    EXPECT_EQ(setField(out, 0, kOcrMxHeader0), "3100");

    // After terminate the page is gone.
    terminate_(0);
    EXPECT_EQ(ocrMx_(&last_, out.data(), nullptr, 1), 16);
}

// Tests the limits one pixel apart: width 3151 is refused and 3150 accepted, height 1499 is
// refused and 1500 accepted. A refused size gives 16, a file that cannot be found gives 2.
TEST_F(VatProgramFolder, PageSizeLimits)
{
    install("");
    load();
    ASSERT_EQ(init_(), 0);
    EXPECT_EQ(page(pageFile(3151, 1654, false)), 16);
    EXPECT_TRUE(sawMessage("扫描图像大小异常!"));
    EXPECT_EQ(page(pageFile(2835, 1499, false)), 16);
    EXPECT_EQ(page(pageFile(2100, 1500, false)), 0);
    EXPECT_EQ(page(pageFile(3150, 2000, false)), 0);
    EXPECT_EQ(page((dir_ / "missing.tif").string()), 2);
}

TEST_F(VatProgramFolder, SavedPagesSkipExistingNumbersAndWrap)
{
    // The count starts at 9998, which is taken, so the first page gets 9999. The next number wraps
    // round to 0000 instead of growing a fifth digit.
    install("[About]\nSaveImageNumber=9998\nScanTo=c:\\saved\n");
    fs::create_directories(dir_ / "drives" / "c" / "saved");
    // Drive c: is the folder drives/c of the test, so c:\saved can be prepared and inspected from
    // here.
    std::ofstream(dir_ / "drives" / "c" / "saved" / "img9998.jpg") << "kept";
    load();
    ASSERT_EQ(init_(), 0);
    const std::string file = pageFile(2835, 1654, false);
    ASSERT_EQ(page(file), 0);
    ASSERT_EQ(page(file), 0);
    EXPECT_TRUE(fs::exists(dir_ / "drives" / "c" / "saved" / "img9999.jpg"));
    EXPECT_TRUE(fs::exists(dir_ / "drives" / "c" / "saved" / "img0000.jpg"));
    std::ifstream kept(dir_ / "drives" / "c" / "saved" / "img9998.jpg");
    std::string text;
    kept >> text;
    // The file that held the number before must not be overwritten.
    EXPECT_EQ(text, "kept");
}

TEST_F(VatProgramFolder, MissingTemplateFilesLeaveTheDriverWorking)
{
    // The files are missing from the driver's folder alone; the fixture has already read its own
    // glyphs from the VAT program folder, so the page can still be drawn.
    install("", {"type.dat", "font1.lib"});
    load();
    EXPECT_EQ(init_(), 0);
    EXPECT_EQ(page(pageFile(2835, 1654, true)), 0);
    // This field comes from the segmentation's boxes, which are sure enough to need no templates.
    EXPECT_EQ(field(last_.DM, sizeof last_.DM), "3100017140");
    EXPECT_TRUE(messages_.empty());
}

TEST_F(VatProgramFolder, MissingSegmentationLibrary)
{
    install("", {"latchet.dll"});
    // Loading the driver still succeeds, because the segmentation library is not needed until
    // init_.
    load();
    // The message must come from init_, so whatever loading recorded is dropped.
    messages_.clear();
    EXPECT_EQ(init_(), kFpLibraryFailed);
    EXPECT_TRUE(sawMessage("Latchet.dll not found!"));
    // After a failed init_ a page is refused with 1, although the image itself is in order.
    EXPECT_EQ(page(pageFile(2835, 1654, false)), 1);
}

TEST_F(VatProgramFolder, UnsureBoxesAreReadAgainByTheTemplates)
{
    // Area 7 printed on the page; its fourth box comes unsure and misread.
    const std::string seller = "44030012345678X";
    std::string script = goodScript();
    // Area 7 is the last line of goodScript, so erasing to the end removes exactly that area.
    script.erase(script.find("box 7 "));
    for (size_t i = 0; i < seller.size(); ++i) {
        const int x = kSellerLeft + static_cast<int>(i) * 30;
        // Each box lies 2 pixels outside the place where its character is drawn, the first from
        // 518, 1260 to 546, 1296. The number before the character is the confidence: 11 for a sure
        // box, and 5 with a wrong "8" for the one at index 3.
        script += "char 7 " + std::to_string(x - 2) + " " + std::to_string(kSellerTop - 2) + " " +
                  std::to_string(x + 26) + " " + std::to_string(kSellerTop + 34) + " " + (i == 3 ? "5 8" : "11 ") +
                  (i == 3 ? "" : std::string(1, seller[i])) + "\n";
    }
    std::ofstream(dir_ / "script.txt") << script;
    install("");
    load();
    ASSERT_EQ(init_(), 0);
    // The seller number has to be on the page this time, because the templates read its pixels and
    // not the script.
    ASSERT_EQ(page(pageFile(vatform::kPageWidth, vatform::kPageHeight, true, seller)), 0);
    EXPECT_EQ(field(last_.XFSH, sizeof last_.XFSH), seller);
    CharOcrInfo info{};
    info.area = 7;
    info.position = 3;
    auto ocrInfo = lib_.get<FpGetCharOCRInfoFn>("FpGetCharOCRInfo");
    ASSERT_EQ(ocrInfo(&info), 1);
    // The templates find the "3" that is really printed.
    EXPECT_EQ(info.best & 0xFF, '3');
    // The confidence is now the one given to a template result, not the 5 from the segmentation.
    EXPECT_EQ(info.best >> 8, kTemplateConfBelow);
    // The reading that was replaced is kept as second choice.
    EXPECT_EQ(info.second & 0xFF, '8');
    EXPECT_EQ(check_(), 0);
}

TEST_F(VatProgramFolder, FailingAreasKeepTheirReadingAndAloneAreCheckedAgain)
{
    // The tax does not match the amount in either pass; the second pass
    // finds the tax area only.
    std::string script = goodScript();
    // 16.00 is not 17% of 100.00, so the rule that ties amount and tax together fails, and it
    // fails for both areas.
    script.replace(script.find("$17.00"), 6, "$16.00");
    // Cuts out the complete line of area 6 with its line break, after the replacement, so the
    // second pass repeats the wrong tax.
    const std::string taxLine = script.substr(script.find("box 6 "), script.find("\n", script.find("box 6 ")) -
                                                                          script.find("box 6 ") + 1);
    script += "getblock 1\n" + taxLine;
    std::ofstream(dir_ / "script.txt") << script;
    install("");
    load();
    ASSERT_EQ(init_(), 0);
    ASSERT_EQ(page(pageFile(vatform::kPageWidth, vatform::kPageHeight, true)), 0);
    // The second pass finds nothing in area 5, yet the record keeps the amount from the first.
    EXPECT_EQ(field(last_.JE, sizeof last_.JE), "100.00");
    EXPECT_EQ(field(last_.SE, sizeof last_.SE), "16.00");
    EXPECT_EQ(field(last_.DM, sizeof last_.DM), "3100017140");
    // Only the rules of the areas that failed are still enabled: the second
    // pass left area 5 empty, which fails now, area 6 fails again.
    EXPECT_EQ(check_(), (1 << 5) | (1 << 6));
}

TEST_F(VatProgramFolder, ScannerTypeNamesTheSourceThatTheWrapperMapsToADevice)
{
    // The wrapper maps the product name "AV210" (type 5) to a folder of pages.
    fs::create_directories(dir_ / "pages");
    fs::copy_file(pageFile(vatform::kPageWidth, vatform::kPageHeight, true), dir_ / "pages" / "p1.tif");
    // Written before the driver is loaded. The source name leads to a folder of page files in
    // place of a scanner.
    std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                         << "[HKEY_CURRENT_USER\\Software\\Holvane\\twscanYS\\Sources]\n"
                                         << "\"AV210\"=\"folder:" << (dir_ / "pages").string() << "\"\n";
    install("");
    load();
    auto version = lib_.get<FpGetVersionFn>("FpGetVersion");
    // Passes scanner type 5 to the driver, and does so before init_, so the source is known when
    // the first page is fetched.
    ASSERT_EQ(version(0, 5), 500);
    ASSERT_EQ(init_(), 0);
    ASSERT_EQ(page(""), 0);
    // The driver reports where it stored the fetched page; the next line finds that file under the
    // test's drive c:.
    EXPECT_EQ(field(last_.ImagePath, sizeof last_.ImagePath), "c:\\temp2.tif");
    EXPECT_TRUE(fs::exists(dir_ / "drives" / "c" / "temp2.tif"));
    EXPECT_EQ(field(last_.SL, sizeof last_.SL), "17");
}

TEST_F(VatProgramFolder, InkyRegionLeavesTheCipherSumUnchecked)
{
    // A cipher whose sum does not match, in a region dark enough.
    std::string script = goodScript();
    const std::string c = cipher84();
    std::string bad = c;
    // Always picks a different character: "1" becomes "2" and anything else becomes "1", so the
    // sum is sure to be disturbed.
    bad[0] = bad[0] == '1' ? '2' : '1';
    // The first 21 characters are the first cipher line of the script, so the change stays within
    // that line.
    script.replace(script.find(c.substr(0, 21)), 21, bad.substr(0, 21));
    std::ofstream(dir_ / "script.txt") << script;
    install("");
    load();
    ASSERT_EQ(init_(), 0);
    // 80 dark rows across the region bring the ink count to the limit that is checked below.
    const std::string file = pageFile(vatform::kPageWidth, vatform::kPageHeight, true, {}, 80);
    const std::string region = (dir_ / "region.txt").string();
    ASSERT_EQ(page(file, region), 0);
    // The wrong character is reported as read: the driver does not correct it.
    EXPECT_EQ(field(last_.Mw, sizeof last_.Mw), bad);
    EXPECT_EQ(check_(), 0);  // no area failed: nothing left to check
    std::ifstream report(region);
    std::string ink;
    std::getline(report, ink);
    // substr(4) skips "ink=" to reach the number.
    EXPECT_GE(std::stoi(ink.substr(4)), kRegionInkEnough);

    // Without a region file the rule applies: the cipher is read again and
    // stays the one area left to check.
    ASSERT_EQ(page(file), 0);
    EXPECT_EQ(field(last_.Mw, sizeof last_.Mw), bad);
    // Bit 0 stands for area 0, the cipher.
    EXPECT_EQ(check_(), 1);
}

namespace {

struct VatPageCase {
    const char* name;
    invoicegen::PixelDepth depth;
    int dpi;
    invoicegen::PrintFont font;
    // Number of cipher symbols; the cases use 84 and 108.
    int cipher;
    double skew;
    int shiftX, shiftY;
    // Defaults to 0, so the cases without blur can leave it out.
    double blur = 0;
};

// GoogleTest finds this by name and prints the case's name instead of the bytes of the struct.
void PrintTo(const VatPageCase& c, std::ostream* os) { *os << c.name; }

class VatPages : public VatProgramFolder, public ::testing::WithParamInterface<VatPageCase> {
};

// Rendered VAT pages read through the real segmentation library: every area
// of the record and the goods list of FpOcrMx as printed, and no rule fails.
TEST_P(VatPages, EveryFieldAndTheGoodsListReadExactly)
{
    const VatPageCase& c = GetParam();
    // Takes the VAT folder's own latchet.dll in place of the scripted one, so the script file has
    // no part in this test.
    install("", {}, fs::path(BRINDLE_TEST_VAT) / "latchet.dll");
    load();
    ASSERT_EQ(init_(), 0);

    invoicegen::VatOptions o;
    // The seed follows from resolution, depth and font, so a case renders the same page on every
    // run. Cases that differ in skew, shift or cipher length alone would share a seed.
    o.page.seed = 300 + static_cast<uint64_t>(c.dpi) + static_cast<uint64_t>(c.depth) * 7 + static_cast<uint64_t>(c.font);
    o.page.depth = c.depth;
    o.page.dpi = c.dpi;
    o.page.font = c.font;
    o.page.skewDegrees = c.skew;
    o.page.shiftX = c.shiftX;
    o.page.shiftY = c.shiftY;
    o.page.blur = c.blur;
    // Moves the printed text against the form, apart from the shift of the whole page, so the
    // fields are not exactly at their nominal places.
    o.page.printShiftX = 3;
    o.page.printShiftY = -4;
    o.page.symbols = invoicegen::SymbolHeights::Rules;  // a cipher printer's fixed symbol heights
    o.cipherSymbols = c.cipher;
    const invoicegen::VatPage p = invoicegen::renderVatPage(o);
    const std::string file = invoicegen::writeVatPage(p, (dir_ / "vat").string());
    ASSERT_EQ(page(file), 0);

    // In the order of the area numbers, which is what truth.areas and the bits of check_ count by;
    // the index printed on failure is therefore the area.
    const std::pair<const char*, size_t> fields[10] = {
        {last_.Mw, sizeof last_.Mw},     {last_.DM, sizeof last_.DM}, {last_.RQ, sizeof last_.RQ},
        {last_.HM, sizeof last_.HM},     {last_.GFSH, sizeof last_.GFSH}, {last_.JE, sizeof last_.JE},
        {last_.SE, sizeof last_.SE},     {last_.XFSH, sizeof last_.XFSH}, {last_.SL, sizeof last_.SL},
        {last_.JYM, sizeof last_.JYM}};
    for (int area = 0; area < 10; ++area)
        EXPECT_EQ(field(fields[area].first, fields[area].second), p.truth.areas[area]) << "area " << area;
    EXPECT_EQ(check_(), 0);

    std::vector<uint8_t> out(kOcrMxSetBytes);
    ASSERT_EQ(ocrMx_(&last_, out.data(), nullptr, 1), 0);
    // One set was asked for, so the goods list has to fit into it.
    ASSERT_LE(p.truth.goods.size(), static_cast<size_t>(kOcrMxRowsPerSet));
    // Runs past the printed rows to the end of the set, so text invented for an empty row is
    // noticed too.
    for (size_t row = 0; row < kOcrMxRowsPerSet; ++row) {
        const int step = static_cast<int>(row) * kOcrMxRowStep;
        const bool printed = row < p.truth.goods.size();
        const invoicegen::VatGoodsRow g = printed ? p.truth.goods[row] : invoicegen::VatGoodsRow{};
        EXPECT_EQ(setField(out, 0, kOcrMxColumn0 + step), g.amount) << "row " << row;
        // The rate is a number, so an unprinted row needs its own case: converting its default
        // value would give digits where the set must be empty.
        EXPECT_EQ(setField(out, 0, kOcrMxColumn1 + step), printed ? std::to_string(g.rate) : "") << "row " << row;
        EXPECT_EQ(setField(out, 0, kOcrMxColumn2 + step), g.tax) << "row " << row;
    }
    // Reading the page must not raise a box at any step.
    EXPECT_TRUE(messages_.empty());
}

// Not yet read exactly: 300-dpi grey pages without a scanner's blur (their
// form rules stand in one grey level that the binarisation's threshold cuts
// through, so the segmentation finds no form), and pages in OCR-B, FreeMono,
// pin-printer faces or Liberation Mono at 150 dpi (the engine's confidence in
// some digits of areas 1 to 7 stays below the rules' limits).
INSTANTIATE_TEST_SUITE_P(
    Rendered, VatPages,
    ::testing::Values(
        VatPageCase{"bilevel_300_dejavu_108", invoicegen::PixelDepth::Bit1, 300, invoicegen::PrintFont::DejaVuMono, 108, 0.4, 20, -15},
        VatPageCase{"bilevel_300_liberation_84", invoicegen::PixelDepth::Bit1, 300, invoicegen::PrintFont::LiberationMono, 84, -0.7, -30, 25},
        VatPageCase{"grey_200_dejavu_84", invoicegen::PixelDepth::Grey8, 200, invoicegen::PrintFont::DejaVuMono, 84, 0.6, 40, 10},
        VatPageCase{"bilevel_300_noto_108", invoicegen::PixelDepth::Bit1, 300, invoicegen::PrintFont::NotoMono, 108, 0.5, -35, 15},
        VatPageCase{"grey_300_dejavu_84_blurred", invoicegen::PixelDepth::Grey8, 300, invoicegen::PrintFont::DejaVuMono, 84, -0.5, 25, -35, 0.6},
        VatPageCase{"bilevel_300_narrow_84", invoicegen::PixelDepth::Bit1, 300, invoicegen::PrintFont::NarrowSans, 84, 0.3, 0, 0},
        VatPageCase{"grey_150_dejavu_108", invoicegen::PixelDepth::Grey8, 150, invoicegen::PrintFont::DejaVuMono, 108, -0.2, 15, 15}),
    [](const ::testing::TestParamInfo<VatPageCase>& c) { return std::string(c.param.name); });

} // namespace
