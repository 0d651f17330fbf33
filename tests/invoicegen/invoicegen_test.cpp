// Synthetic invoice pages: the ground truth must agree with the page and the
// sheet (every character in its cell, clear of labels and rules), print must
// spread as printers and form runs spread it, the generator must know nothing
// of the reader, and pages must be reproducible from their seed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "invoicegen/checks.h"
#include "invoicegen/invoicegen.h"
#include "readback.h"

using namespace invoicegen;

namespace {

// The process id in the path keeps test processes that run at the same time out of each other's
// folders. The result of mkdir is ignored, so a folder that is already there is simply used again.
// Only the last path component is created, so the test temp folder must exist.
std::string tempDir(const std::string& name) {
    std::string d = testing::TempDir() + "invoicegen_" + std::to_string(::getpid()) + "_" + name;
    ::mkdir(d.c_str(), 0700);
    return d;
}

// Reads the bytes unchanged, so the result can be compared with an encoded page. A file that
// cannot be opened gives an empty string, which makes the callers' searches and comparisons fail
// without an exception.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ---- the checks the pages are built to pass ----

TEST(Checks, CrcX25KnownValues) {
    EXPECT_EQ(crc16X25("123456789"), 0x906e);
    // A cipher line is 36 symbols: 32 of content followed by these 4 check symbols.
    EXPECT_EQ(cipherCheckSymbols(std::string(32, '0')), ">-88");
    const std::string line = std::string(32, '0') + ">-88";
    // Bit n of the mask stands for a failing line n, counted from zero, so 0 means that every
    // whole line passes.
    EXPECT_EQ(cipherLineMask(line, 36), 0u);
    for (size_t i = 0; i < line.size(); ++i) {
        std::string bad = line;
        // The replacement must differ from the symbol it replaces, so a "1" would become "2" and
        // everything else becomes "1". The loop also runs over the last four positions, so damage
        // to the check symbols themselves must be noticed too.
        bad[i] = bad[i] == '1' ? '2' : '1';
        EXPECT_EQ(cipherLineMask(bad, 36), 1u) << "symbol " << i;
    }
    // A short text fails its last line; only whole lines within the length count.
    EXPECT_EQ(cipherLineMask(line + line.substr(0, 35), 72), 2u);
    // Length 39 holds one whole line of 36 and 3 symbols more; the remainder is not judged, so the
    // mask stays 0.
    EXPECT_EQ(cipherLineMask(line + "123", 39), 0u);
}

TEST(Checks, InvoiceCodeAndRates) {
    const struct {
        const char* code;
        bool ok;
    } cases[] = {{"1100004170", true}, {"1100094170", true}, {"1100004171", false}, {"1100054170", false},
                 {"0000004170", false}, {"110000417", false}, {"440390214013", true}};
    for (const auto& c : cases) EXPECT_EQ(checkInvoiceCode(c.code), c.ok) << c.code;
    // 17 on 100 fits a rate and 16 on 100 does not. A zero amount is refused even with zero tax.
    EXPECT_TRUE(rateConsistent(100, 17));
    EXPECT_FALSE(rateConsistent(100, 16));
    EXPECT_FALSE(rateConsistent(0, 0));
    EXPECT_EQ(amountValue("$123.45"), 123);
    EXPECT_EQ(amountValue("-12"), -12);
    // With the standard's weights 3, 7, 9, 10, 5, 8, 4, 2 the products add up to 201. 201 mod 11
    // is 3, and 11 - 3 gives the check character 8.
    EXPECT_EQ(gb11714CheckChar("12345678"), '8');
    // The letter D counts as 13, so the sum is 39 + 14 + 9 + 40 + 15 + 40 + 24 + 18 = 199. The
    // remainder is 1 and 11 - 1 = 10, which is written as X.
    EXPECT_EQ(gb11714CheckChar("D2143569"), 'X');
}

// ---- rendered pages ----

struct Case {
    // Serves both as the file's base name and as the test's name suffix, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    PageOptions o;
};

// A case's position in this list is the parameter of its page test, and the list is built anew on
// each call, so it must come out the same every time. Cases start from the default options and
// change only what they are about, except the sixth, which starts from a copy of the second.
std::vector<Case> pageCases() {
    std::vector<Case> v;
    PageOptions a;  // layout 1, grey, clean
    a.seed = 11;
    a.kind = 1;
    v.push_back({"l1_grey_clean_tiff", a});

    PageOptions b;  // layout 2, 1-bit, dot matrix, noisy, turned and shifted
    b.seed = 12;
    b.kind = 2;
    b.depth = PixelDepth::Bit1;
    b.font = PrintFont::DotMatrix;
    b.date = DateStyle::Dashes;
    b.skewDegrees = 1.6;
    b.shiftX = 45, b.shiftY = -35;
    b.noise = 0.7, b.fade = 0.5, b.blur = 1.0;
    v.push_back({"l2_bit_noisy_g4", b});

    PageOptions c;  // layout 1, negative 1-bit BMP, title in a Ming face
    c.seed = 13;
    c.kind = 1;
    c.depth = PixelDepth::Bit1;
    c.format = FileFormat::Bmp;
    c.negative = true;
    c.title = TitleFace::Ming;
    c.printShiftX = -12, c.printShiftY = 9;
    c.font = PrintFont::FreeMono;
    c.skewDegrees = -2;
    c.shiftX = -60, c.shiftY = 60;
    c.weight = 0.8;
    v.push_back({"l1_negative_bmp_width", c});

    PageOptions d;  // layout 2, colour 200 dpi JPEG
    d.seed = 14;
    d.kind = 2;
    d.depth = PixelDepth::Colour24;
    d.format = FileFormat::Jpeg;
    d.dpi = 200;
    d.title = TitleFace::Droid;
    d.font = PrintFont::LiberationMono;
    d.tint = true;
    d.blur = 1.2;
    d.skewDegrees = 0.7;
    d.jpegQuality = 60;
    v.push_back({"l2_colour_200_jpeg", d});

    PageOptions e;  // layout 1, grey 150 dpi GIF with JPEG artefacts
    e.seed = 15;
    e.kind = 1;
    e.dpi = 150;
    e.format = FileFormat::Gif;
    e.noise = 0.5;
    e.tint = true;
    e.jpegRoundTrip = true;
    e.jpegQuality = 50;
    e.skewDegrees = -1.1;
    v.push_back({"l1_grey_150_gif", e});

    // The copy brings along the 1-bit depth, the dashed date and all the wear of the noisy page,
    // so every disturbance has to be set back to zero here for the page to be clean.
    PageOptions f = b;  // layout 2, 1-bit uncompressed TIFF, clean
    f.seed = 16;
    f.tiffG4 = false;
    f.noise = f.fade = f.blur = 0;
    f.skewDegrees = 0;
    f.shiftX = f.shiftY = 0;
    f.font = PrintFont::DejaVuMono;
    v.push_back({"l2_bit_clean_tiff", f});

    PageOptions g;  // layout 2, the sealed face over the whole placement range, turned
    g.seed = 17;
    g.kind = 2;
    g.font = PrintFont::CourierPrimeSealed;
    g.placement = Placement::Wide;
    g.skewDegrees = 0.9;
    g.shiftX = -20;
    v.push_back({"l2_sealed_wide", g});
    return v;
}

// Holds a page together with what came back from its file. The ink checks read the decoded
// picture, not the one in memory, so they cover the file writer as well.
struct Rendered {
    Page page;
    std::string file;
    Image readBack;
};

// Renders and writes one page case (each test process renders only its own).
Rendered renderCase(int index) {
    // The case is copied because the list is a temporary; a reference into it would dangle after
    // this statement.
    const Case c = pageCases()[static_cast<size_t>(index)];
    Rendered r;
    r.page = renderPage(c.o);
    r.file = writePage(r.page, tempDir("pages") + "/" + c.name);
    r.readBack = readPageFile(r.file);
    return r;
}

// The two tests are exact opposites at the threshold: a pixel of 128 is paper on a normal page and
// ink on a negative one.
bool isInk(const Image& im, int x, int y, bool negative) {
    const int g = im.grey(x, y);
    return negative ? g >= 128 : g < 128;
}

// Like the other check functions, this one uses ASSERT inside a void function. A fatal failure
// leaves only this function, and the caller goes on with the next check.
void checkFieldsFollowTheRulesOfTheKind(const Rendered& rd) {
    SCOPED_TRACE("FieldsFollowTheRulesOfTheKind");
    const GroundTruth& t = rd.page.truth;
    const int layout = rd.page.options.kind;
    const auto& f = t.fields;
    EXPECT_EQ(f.at("FpKind"), layout == 1 ? "01" : "02");
    EXPECT_EQ(t.layout, layout);
    // 4 lines of 36 symbols make 144 and 5 lines make 180. The size is asserted first because the
    // line check below is given this length.
    const size_t cipherLen = layout == 1 ? 144 : 180;
    ASSERT_EQ(f.at("Mw").size(), cipherLen);
    EXPECT_EQ(cipherLineMask(f.at("Mw"), static_cast<int>(cipherLen)), 0u);
    EXPECT_EQ(f.at("Mw").find_first_not_of("0123456789+-*/<>"), std::string::npos);
    EXPECT_TRUE(f.at("Mw").find_first_of("+-*/<>") != std::string::npos);
    EXPECT_EQ(f.at("DM").size(), 12u);
    EXPECT_TRUE(checkInvoiceCode(f.at("DM"))) << f.at("DM");
    EXPECT_EQ(f.at("HM").size(), 8u);
    EXPECT_EQ(f.at("BH").size(), 12u);
    const std::string& rq = f.at("RQ");
    ASSERT_EQ(rq.size(), 10u);
    const bool chinese = rd.page.options.date == DateStyle::Chinese;
    // The date is ten characters long: four digits, a mark at index 4, two digits, a mark at index
    // 7, two digits. The letters Y and M stand in for the Chinese marks, so that one character of
    // text matches one printed box.
    EXPECT_EQ(rq[4], chinese ? 'Y' : '-');
    EXPECT_EQ(rq[7], chinese ? 'M' : '-');
    for (const char* k : {"BID", "CYR", "SID"}) {
        // On an empty field the index 0 of the const string reads the terminating null, so this
        // fails cleanly instead of reading out of bounds.
        EXPECT_EQ(f.at(k)[0], '+') << k;
        EXPECT_LE(f.at(k).size(), 21u) << k;
        EXPECT_EQ(f.at(k).find_first_not_of("0123456789X+"), std::string::npos) << k;
    }
    EXPECT_EQ(f.at("SWJG").size(), 11u);
    EXPECT_NE(f.at("YF").find('.'), std::string::npos);
    if (layout == 1) {
        // Layout 1 still has to carry these keys, with empty values; a missing key would make at()
        // throw.
        EXPECT_EQ(f.at("dkdm"), "");
        EXPECT_EQ(f.at("Tax"), "");
    } else {
        EXPECT_EQ(f.at("dkdm").size(), 15u);
        EXPECT_TRUE(rateConsistent(amountValue(f.at("YF")), amountValue(f.at("Tax"))));
    }
    // The blocks carry the fields as printed.
    EXPECT_EQ(t.block(0)->text, f.at("Mw"));
    EXPECT_EQ(t.block(0)->lines, layout == 1 ? 4 : 5);
    EXPECT_EQ(t.block(3)->text, f.at("DM"));
    EXPECT_EQ(t.block(12)->text, f.at("HM"));
    EXPECT_EQ(t.block(17)->text, f.at("BH"));
    // Only the first ten characters are compared, because the printed date may carry an eleventh,
    // the day mark "D".
    EXPECT_EQ(t.block(2)->text.substr(0, 10), rq);
    EXPECT_EQ(t.block(5)->text, "$" + f.at("YF"));
    std::string cyr = t.block(7)->text;
    // Index 15 follows the leading "+" and 14 characters. The length test makes sure that
    // something still stands after the hyphen, so a hyphen at the very end would stay and fail the
    // comparison.
    if (cyr.size() > 16 && cyr[15] == '-') cyr.erase(15, 1);  // the printed hyphen is not part of the id
    EXPECT_EQ(cyr, f.at("CYR"));
}

void checkTitleIsTheFormsTitle(const Rendered& rd) {
    SCOPED_TRACE("TitleIsTheFormsTitle");
    // One mark a character but the pause mark: 13 for the title; layout 2
    // adds "代开" (2) or "（代开）" (4). The flat mark "一" is the eleventh.
    const GroundTruth& t = rd.page.truth;
    const HeaderTruth& h = t.header;
    EXPECT_EQ(h.layout, t.layout);
    EXPECT_EQ(h.marks, t.layout == 1 ? 13 : h.smallOnBehalf ? 17 : 15);
    // The index counts from zero, so the eleventh mark is 10. It is asserted because the box at
    // that index is read next.
    ASSERT_EQ(h.flatMark, 10);
    const Rect& flat = h.markBoxes[10];
    // A single horizontal stroke must be more than three times as wide as it is high: a box 60
    // wide passes at 19 high and fails at 20.
    EXPECT_LT(3 * flat.height(), flat.width());
    EXPECT_EQ(h.titleLeft, h.markBoxes.front().left);
    EXPECT_EQ(h.titleRight, t.paper.title.right);
    EXPECT_EQ(t.block(1)->chars.size(), h.markBoxes.size());
}

void checkBlocksOfTheLayoutArePresent(const Rendered& rd) {
    SCOPED_TRACE("BlocksOfTheLayoutArePresent");
    const GroundTruth& t = rd.page.truth;
    std::set<int> present;
    for (const auto& b : t.blocks) {
        present.insert(b.block);
        EXPECT_FALSE(b.chars.empty()) << "block " << b.block;
        // Character i of the text belongs to box i. Other checks index the boxes by a character's
        // place in the text and depend on this.
        EXPECT_EQ(b.text.size(), b.chars.size());
    }
    // Thirteen blocks are common to both layouts, and layout 2 has three more. Comparing whole
    // sets catches a block that should not be there as well as one that is missing.
    std::set<int> expected = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17};
    if (t.layout == 2) expected.insert({6, 14, 15});
    EXPECT_EQ(present, expected);
}

// Works in two coordinate systems: ink is counted on the turned and shifted page as read from the
// file, then each box is carried back to the upright sheet and compared with its cell there.
void checkEveryBoxHoldsInkAndLiesInItsCell(const Rendered& rd) {
    SCOPED_TRACE("EveryBoxHoldsInkAndLiesInItsCell");
    const Page& p = rd.page;
    const Image& im = rd.readBack;
    const Transform& tr = p.truth.transform;
    const bool neg = p.options.negative;
    for (const auto& b : p.truth.blocks)
        for (size_t i = 0; i < b.chars.size(); ++i) {
            const Rect& rc = b.chars[i].rect;
            SCOPED_TRACE("block " + std::to_string(b.block) + " box " + std::to_string(i) + " '" + b.chars[i].code + "'");
            ASSERT_FALSE(rc.empty());
            // Asserted before any pixel is read, because the loops below visit every pixel of the
            // box. Right and bottom are exclusive, so a box may end exactly at the image's width
            // or height.
            ASSERT_TRUE((Rect{0, 0, im.width, im.height}.contains(rc)));
            int ink = 0;
            for (int y = rc.top; y < rc.bottom; ++y)
                for (int x = rc.left; x < rc.right; ++x) ink += isInk(im, x, y, neg);
            // On a page scaled down, a small symbol covers fewer pixels, so half as many are asked
            // for.
            EXPECT_GE(ink, tr.scale < 1 ? 2 : 4);
            // The title is not held to a cell; the sheet tests compare it with the title
            // rectangle.
            if (b.block == 1) continue;
            // Back on the upright sheet, the box lies in its cell; misregistration
            // may carry print that far beyond it.
            double l = 1e9, t = 1e9, rr = -1e9, bb = -1e9;
            // The bits of k pick the corner: 0 is left top, 1 right top, 2 left bottom, 3 right
            // bottom. All four are needed because a box on a turned page maps back to a tilted
            // one, whose extremes may lie at any corner.
            for (int k = 0; k < 4; ++k) {
                double x, y;
                tr.invert(k & 1 ? rc.right : rc.left, k & 2 ? rc.bottom : rc.top, &x, &y);
                l = std::min(l, x), t = std::min(t, y), rr = std::max(rr, x), bb = std::max(bb, y);
            }
            const Rect& cell = p.truth.paper.cells[b.block];
            // The allowance grows with the turn, which widens an upright box around tilted print,
            // and with the size of a page pixel on the sheet. A skew of -2 at scale 1 gives 2 + 3
            // + 1 = 6; with a print shift of -12 across and 9 down, the margins become 18 and 15.
            const double slack = 2 + std::abs(tr.skewDegrees) * 1.5 + 1 / tr.scale;
            const double mx = slack + std::abs(p.options.printShiftX), my = slack + std::abs(p.options.printShiftY);
            EXPECT_GE(l, cell.left - mx);
            EXPECT_GE(t, cell.top - my);
            EXPECT_LE(rr, cell.right + mx);
            EXPECT_LE(bb, cell.bottom + my);
        }
}

void checkFileHoldsThePageAtItsDepthAndPassesTheSizeCheck(const Rendered& rd) {
    SCOPED_TRACE("FileHoldsThePageAtItsDepthAndPassesTheSizeCheck");
    const Page& p = rd.page;
    const Image& im = rd.readBack;
    ASSERT_EQ(im.width, p.image.width);
    ASSERT_EQ(im.height, p.image.height);
    EXPECT_EQ(im.depth, p.options.depth);
    // GIF has no field for a resolution, so there is nothing to compare.
    if (p.options.format != FileFormat::Gif) {
        EXPECT_EQ(im.dpi, p.options.dpi);
    }
    if (p.options.format == FileFormat::Jpeg) {
        // JPEG does not keep pixels exactly, so the average grey difference on a grid of every
        // seventh pixel is bounded instead of asking for equal bytes.
        double diff = 0;
        for (int y = 0; y < im.height; y += 7)
            for (int x = 0; x < im.width; x += 7) diff += std::abs(im.grey(x, y) - p.image.grey(x, y));
        // The integer divisions round down while the loops also visit the starting row and column,
        // so the divisor is never larger than the number of samples and the mean never comes out
        // too low. A width of 1600 gives 229 samples and a divisor of 228.
        EXPECT_LT(diff / ((im.height / 7) * (im.width / 7)), 6.0);
    } else {
        // The remaining formats must give back every byte of the rendered picture.
        EXPECT_EQ(im.data, p.image.data);
    }
    // The driver enlarges grey pages narrower than 2500 pixels before its size check.
    double w = im.width, h = im.height;
    if (im.depth != PixelDepth::Bit1 && w < 2500) {
        // A grey page 1300 wide is judged as 2600 and one 1800 wide as 2700, while a 1-bit page is
        // judged at its own size.
        const double f = w <= 1650 ? 2 : 1.5;
        w = std::floor(w * f), h = std::floor(h * f);
    }
    EXPECT_GE(w, 2100);
    EXPECT_LE(w, 3000);
    EXPECT_GE(h, 2000);
    EXPECT_LE(h, 2400);
    // Every template rectangle of the form model lies on the page.
    const Rect page300{0, 0, kPageWidth300, kPageHeight300};
    for (int b = 0; b < kBlocks; ++b)
        if (layoutHasBlock(b, p.truth.layout)) {
            EXPECT_TRUE(page300.contains(templateRect(b, p.truth.layout))) << b;
        }
    // Negative pages are mostly ink-coloured.
    long dark = 0;
    for (int y = 0; y < im.height; y += 5)
        for (int x = 0; x < im.width; x += 5) dark += im.grey(x, y) < 128;
    // Rounding down and adding one gives at least the number of samples, so the share is never
    // overstated.
    const double share = static_cast<double>(dark) / ((im.height / 5 + 1) * (im.width / 5 + 1));
    if (p.options.negative) {
        EXPECT_GT(share, 0.8);
    } else {
        EXPECT_LT(share, 0.2);
    }
}

// The JSON is searched as text and not parsed, so the spacing is part of what is tested: fields
// and block keys have a space after the colon, the placement has none, and rectangles have no
// spaces after their commas.
void checkGroundTruthJsonCarriesFieldsAndBoxes(const Rendered& rd) {
    SCOPED_TRACE("GroundTruthJsonCarriesFieldsAndBoxes");
    const std::string json = slurp(rd.file.substr(0, rd.file.find_last_of('.')) + ".json");
    const auto& f = rd.page.truth.fields;
    for (const char* k : {"Mw", "DM", "HM", "BH", "RQ", "CYR", "SWJG", "BID", "SID", "dkdm", "YF", "Tax", "FpKind"}) {
        // The value is searched for exactly as it stands in the field, so the cipher's "/", "<"
        // and ">" must be written without escapes.
        const std::string entry = "\"" + std::string(k) + "\": \"" + f.at(k) + "\"";
        EXPECT_NE(json.find(entry), std::string::npos) << entry;
    }
    // One box and one cell stand for all of them: the first box is in pixels of the page, the cell
    // in coordinates of the upright sheet.
    const Rect& first = rd.page.truth.blocks[0].chars[0].rect;
    std::ostringstream box;
    box << "\"r\": [" << first.left << "," << first.top << "," << first.right << "," << first.bottom << "]";
    EXPECT_NE(json.find(box.str()), std::string::npos);
    const Rect& cell = rd.page.truth.paper.cells[0];
    std::ostringstream c0;
    c0 << "\"0\": {\"cell\": [" << cell.left << "," << cell.top << "," << cell.right << "," << cell.bottom << "]";
    EXPECT_NE(json.find(c0.str()), std::string::npos);
    EXPECT_NE(json.find("\"placement\":\"" + std::string(rd.page.options.placement == Placement::Wide ? "wide" : "standard")),
              std::string::npos);
}

class PageTest : public testing::TestWithParam<int> {};

// One test per page: the ground truth against the page, the file and the sheet.
TEST_P(PageTest, GroundTruthAgreesWithPageFileAndModel) {
    // The page is rendered and read once and shared by all six checks, which take it as const and
    // so cannot influence each other.
    const Rendered rd = renderCase(GetParam());
    checkFieldsFollowTheRulesOfTheKind(rd);
    checkTitleIsTheFormsTitle(rd);
    checkBlocksOfTheLayoutArePresent(rd);
    checkEveryBoxHoldsInkAndLiesInItsCell(rd);
    checkFileHoldsThePageAtItsDepthAndPassesTheSizeCheck(rd);
    checkGroundTruthJsonCarriesFieldsAndBoxes(rd);
}

// The range is taken from the list itself, so a case added there gets its test without a change
// here.
INSTANTIATE_TEST_SUITE_P(Pages, PageTest, testing::Range(0, static_cast<int>(pageCases().size())),
                         [](const testing::TestParamInfo<int>& i) { return std::string(pageCases()[static_cast<size_t>(i.param)].name); });

// ---- the sheet: where the form run and the printer put things ----

// Sheets of both layouts and placements over many seeds, with both date
// styles, a blank serial, other title faces and every print style.
std::vector<PageOptions> sheetOptions(int layout, Placement placement, int seeds) {
    // The two placements get the same seeds and settings for the same index, so a standard sheet
    // and its wide partner differ in placement alone.
    std::vector<PageOptions> v;
    for (int s = 0; s < seeds; ++s) {
        PageOptions o;
        // Steps of 7 plus the layout keep the layouts' seeds apart: layout 1 gets 1001, 1008, 1015
        // and layout 2 gets 1002, 1009, 1016, which never meet.
        o.seed = 1000 + static_cast<uint64_t>(s) * 7 + static_cast<uint64_t>(layout);
        o.kind = layout;
        o.placement = placement;
        // The cycles of 3, 10, 7 and 5 run side by side, so the settings meet in many
        // combinations. Every third sheet has dashes, and sheets 3, 10, 17 and so on have a blank
        // serial.
        o.date = s % 3 == 0 ? DateStyle::Dashes : DateStyle::Chinese;
        // The cast relies on the print fonts being numbered 0 to 9; a tenth sheet is needed before
        // each has been used once.
        o.font = static_cast<PrintFont>(s % 10);
        if (s % 7 == 3) o.blank = "BH";
        if (s % 5 == 2) o.title = TitleFace::Ming;
        v.push_back(o);
    }
    return v;
}

// For a sheet from sheetOptions this is enough to build it again, because the index that chose its
// other settings follows from the seed: seed 1016 in layout 2 gives (1016 - 1000 - 2) / 7 = 2.
std::string describe(const PageOptions& o) {
    return "layout " + std::to_string(o.kind) + (o.placement == Placement::Wide ? " wide" : " standard") + " seed " +
           std::to_string(o.seed);
}

// The first line's start: its first box's left and the highest top of its
// digits.
Rect lineStart(const BlockTruth& b) {
    // Only left and top mean anything in the result; right and bottom are left at 0. The block
    // must have at least one character, since front() of an empty vector is undefined. Without
    // digits the top stays at 1 << 30, which fails the upper limits it is compared with.
    Rect r{b.chars.front().rect.left, 1 << 30, 0, 0};
    // Only the cipher block is cut to its first 36 boxes, one line; every other block is taken
    // whole.
    const size_t n = b.block == 0 ? 36 : b.chars.size();
    for (size_t i = 0; i < n; ++i)
        if (b.chars[i].code >= '0' && b.chars[i].code <= '9') r.top = std::min(r.top, b.chars[i].rect.top);
    return r;
}

// Every character stands in its block's cell, clear of every label, rule and
// other field; the form's labels stand clear of its rules and title; the
// code stands 45 to 80 rows above the number; print starts no later than the
// form's tolerance admits.
TEST(Sheet, PrintStaysInItsCellClearOfLabelsRulesAndOtherFields) {
    // The latest start (left, top) the form admits for a block's text, [layout 1, layout 2].
    struct Latest {
        int block, left[2], top[2];
    };
    // The row for block 5, for instance, lets its print start no further right than 1120 and no
    // lower than 1815 in layout 1, and 1600 and 1760 in layout 2. Blocks 6, 14 and 15 occur only
    // in layout 2, so their two columns are alike.
    static const Latest kLatest[] = {
        {0, {1950, 1950}, {550, 535}},  {1, {1100, 1100}, {220, 220}},  {2, {500, 900}, {400, 400}},
        {3, {2350, 2350}, {330, 330}},  {4, {839, 839}, {960, 950}},    {5, {1120, 1600}, {1815, 1760}},
        {6, {2050, 2050}, {1900, 1900}}, {7, {1990, 1990}, {950, 950}}, {8, {800, 800}, {520, 520}},
        {9, {800, 800}, {610, 610}},    {12, {2450, 2450}, {400, 400}}, {13, {1990, 2500}, {1300, 1300}},
        {14, {930, 930}, {1624, 1624}}, {15, {839, 839}, {1950, 1950}}, {16, {839, 839}, {1140, 1140}},
        {17, {800, 800}, {720, 700}},
    };
    // Two layouts, two placements and 40 seeds make 160 sheets.
    for (int layout = 1; layout <= 2; ++layout)
        for (Placement placement : {Placement::Standard, Placement::Wide})
            for (const PageOptions& o : sheetOptions(layout, placement, 40)) {
                SCOPED_TRACE(describe(o));
                const GroundTruth t = sheetTruth(o);
                const PaperTruth& paper = t.paper;
                for (const Rect& l : paper.labels) {
                    EXPECT_FALSE(l.intersects(paper.title));
                    for (const Rect& r : paper.rules) ASSERT_FALSE(l.intersects(r)) << "a label on a rule";
                }
                for (const BlockTruth& b : t.blocks) {
                    if (b.block == 1) {
                        // The rectangle borrows the title's own top and bottom, so only the extent
                        // from the first mark to the last is tested here.
                        EXPECT_TRUE(paper.title.contains(Rect{b.chars.front().rect.left, paper.title.top, b.chars.back().rect.right,
                                                              paper.title.bottom}));
                        EXPECT_LE(paper.title.left, 1100);
                        EXPECT_LE(paper.title.top, 220);
                        continue;
                    }
                    const Rect& cell = paper.cells[b.block];
                    for (const CharTruth& c : b.chars) {
                        // No slack is given here, unlike on rendered pages, because these options
                        // set no skew and no misregistration. The assertions end the whole test at
                        // the first failure, which keeps one bad sheet from reporting every
                        // character.
                        ASSERT_TRUE(cell.contains(c.rect)) << "block " << b.block << " '" << c.code << "' outside its cell";
                        ASSERT_FALSE(c.rect.intersects(paper.title)) << "block " << b.block;
                        for (const Rect& l : paper.labels) ASSERT_FALSE(c.rect.intersects(l)) << "block " << b.block << " on a label";
                        for (const BlockTruth& other : t.blocks) {
                            // The title is skipped here because the characters have already been
                            // compared with its whole rectangle above.
                            if (other.block == b.block || other.block == 1) continue;
                            for (const CharTruth& d : other.chars)
                                ASSERT_FALSE(c.rect.intersects(d.rect)) << "blocks " << b.block << " and " << other.block;
                        }
                    }
                    for (const Latest& l : kLatest)
                        if (l.block == b.block) {
                            const Rect s = lineStart(b);
                            EXPECT_LE(s.left, l.left[layout - 1]) << "block " << b.block;
                            EXPECT_LE(s.top, l.top[layout - 1]) << "block " << b.block;
                        }
                }
                EXPECT_GE(paper.codeAboveNumber, 45);
                EXPECT_LE(paper.codeAboveNumber, 80);
                // Measures the stated distance again from the boxes: the digits of the number
                // (block 12) must start that many rows below those of the code (block 3), give or
                // take 2.
                EXPECT_NEAR(lineStart(*t.block(12)).top - lineStart(*t.block(3)).top, paper.codeAboveNumber, 2);
            }
}

// An ordinary spread of printers, software and form runs reaches the
// places where real print of the form was seen to start (first column and
// row of each block, fewest and most), and the fields keep the software's
// layout: they move with the date, a few pixels apart from one printer to
// the next; the wide spread reaches at least as far in every block.
TEST(Sheet, PrintSpreadsAsPrintersAndFormRunsDo) {
    struct Reach {
        int layout, block;
        int left0, left1, top0, top1;  // the spread must reach below the first and above the second of each
    };
    // Read with the slack of 3 below, the first row asks that block 0 in layout 1 starts at 1372
    // or further left on some sheet and at 1376 or further right on another, and likewise at row
    // 372 or higher and 394 or lower.
    static const Reach kReach[] = {
        {1, 0, 1369, 1379, 369, 397},   {1, 2, 433, 441, 231, 259},     {1, 3, 2166, 2172, 190, 211},
        {1, 4, 523, 536, 778, 808},     {1, 5, 534, 548, 1629, 1663},   {1, 7, 1675, 1683, 769, 801},
        {1, 8, 519, 530, 371, 400},     {1, 9, 519, 528, 457, 489},     {1, 12, 2166, 2172, 242, 263},
        {1, 13, 1695, 1706, 971, 1003}, {1, 16, 539, 549, 972, 999},    {1, 17, 521, 529, 527, 554},
        {2, 0, 1402, 1406, 345, 363},   {2, 2, 434, 439, 235, 259},     {2, 3, 2166, 2173, 183, 201},
        {2, 4, 533, 537, 782, 809},     {2, 5, 491, 500, 1478, 1497},   {2, 6, 1706, 1713, 1701, 1718},
        {2, 7, 1683, 1688, 764, 783},   {2, 8, 529, 533, 371, 396},     {2, 9, 528, 534, 465, 488},
        {2, 12, 2166, 2172, 235, 254},  {2, 13, 1673, 1679, 975, 997},  {2, 14, 498, 506, 1579, 1599},
        {2, 15, 434, 443, 1752, 1774},  {2, 16, 441, 449, 974, 996},    {2, 17, 477, 483, 530, 553},
    };
    struct Span {
        // The limits start the wrong way round, so the first value added sets both. Only left and
        // top of the rectangle are used, which lets lineStart results and plain offsets go through
        // the same function.
        int minLeft = 1 << 30, maxLeft = -1, minTop = 1 << 30, maxTop = -1;
        void add(const Rect& s) {
            minLeft = std::min(minLeft, s.left), maxLeft = std::max(maxLeft, s.left);
            minTop = std::min(minTop, s.top), maxTop = std::max(maxTop, s.top);
        }
    };
    for (int layout = 1; layout <= 2; ++layout) {
        // The array index is 0 for standard and 1 for wide sheets; fromDate collects offsets on
        // standard sheets only.
        std::map<int, Span> spans[2], fromDate;
        // Each pair holds the smallest and the largest distance between code and number, starting
        // from values that any real distance replaces.
        int distance[2][2] = {{1000, 0}, {1000, 0}};
        std::set<int> pitches;
        std::set<bool> dayMarks, smallTitles;
        for (Placement placement : {Placement::Standard, Placement::Wide})
            for (const PageOptions& o : sheetOptions(layout, placement, 80)) {
                const int w = placement == Placement::Wide;
                const GroundTruth t = sheetTruth(o);
                const Rect date = lineStart(*t.block(2));
                for (const BlockTruth& b : t.blocks) {
                    if (b.block == 1) continue;
                    const Rect s = lineStart(b);
                    spans[w][b.block].add(s);
                    // Subtracting the date's start removes the movement the fields share, so what
                    // is left is how far each wanders against the date. The code and the number,
                    // blocks 3 and 12, are left out; their distance from each other is followed
                    // through codeAboveNumber.
                    if (!w && b.block != 3 && b.block != 12)
                        fromDate[b.block].add({s.left - date.left, s.top - date.top, 0, 0});
                }
                distance[w][0] = std::min(distance[w][0], t.paper.codeAboveNumber);
                distance[w][1] = std::max(distance[w][1], t.paper.codeAboveNumber);
                // Pitches, day marks and title styles are collected from standard sheets only.
                if (w) continue;
                for (int b : {0, 2, 4, 13, 14}) pitches.insert(t.paper.pitch[b]);
                // Dashed dates are left out; they would count as dates without a day mark and so
                // supply that value without any Chinese date showing it.
                if (o.date == DateStyle::Chinese) dayMarks.insert(t.block(2)->text.back() == 'D');
                smallTitles.insert(t.header.smallOnBehalf);
            }
        SCOPED_TRACE("layout " + std::to_string(layout));
        for (const Reach& r : kReach) {
            if (r.layout != layout) continue;
            const Span& s = spans[0][r.block];
            const int slack = 3;  // of a spread sampled on 80 sheets
            EXPECT_LE(s.minLeft, r.left0 + slack) << "block " << r.block;
            EXPECT_GE(s.maxLeft, r.left1 - slack) << "block " << r.block;
            EXPECT_LE(s.minTop, r.top0 + slack) << "block " << r.block;
            EXPECT_GE(s.maxTop, r.top1 - slack) << "block " << r.block;
        }
        for (const auto& [block, s] : fromDate) {
            // These limits hold for the offsets from the date, so a field may move much further on
            // the sheet as long as the date moves along with it.
            EXPECT_LE(s.maxLeft - s.minLeft, 30) << "block " << block;
            EXPECT_LE(s.maxTop - s.minTop, 16) << "block " << block;
        }
        for (const auto& [block, s] : spans[0]) {
            // Indexing the map creates an empty span for a block no wide sheet had. Its largest
            // value minus its smallest is far below zero, so the comparisons fail for such a
            // block.
            const Span& wide = spans[1][block];
            EXPECT_GE(wide.maxLeft - wide.minLeft, s.maxLeft - s.minLeft) << "block " << block;
            EXPECT_GE(wide.maxTop - wide.minTop, s.maxTop - s.minTop) << "block " << block;
        }
        // The code 45 to 80 rows above the number: over the whole range in
        // layout 2 and on wide sheets, about 52 rows on ordinary layout-1 forms.
        EXPECT_LE(distance[1][0], 48);
        // The wide limits stop 3 rows short of both ends, 48 for 45 and 77 for 80, because a
        // sample need not hit the extremes.
        EXPECT_GE(distance[1][1], 77);
        EXPECT_LE(distance[0][0], layout == 1 ? 52 : 48);
        EXPECT_GE(distance[0][1], layout == 1 ? 56 : 77);
        for (int p : {25, 30, 32}) EXPECT_TRUE(pitches.count(p)) << "pitch " << p;
        // Only layout 2 must show one of the two narrow pitches; for layout 1 the last term makes
        // this true.
        EXPECT_TRUE(pitches.count(20) || pitches.count(21) || layout == 1);
        EXPECT_EQ(dayMarks.size(), 2u);
        // Layout 1 has no on-behalf mark, so the flag has a single value there, while layout 2
        // must show both styles.
        EXPECT_EQ(smallTitles.size(), layout == 1 ? 1u : 2u);
    }
}

// On a clean upright page the boxes are the ink: every dark pixel inside a
// field's cell lies in a box of a field printed there, and each box has ink
// on all four of its edges.
TEST(Sheet, BoxesAreTheInkInTheCells) {
    for (int layout = 1; layout <= 2; ++layout)
        for (Placement placement : {Placement::Standard, Placement::Wide}) {
            PageOptions o;
            // Gives the four pages the seeds 42, 43, 44 and 45.
            o.seed = 40 + static_cast<uint64_t>(layout) * 2 + (placement == Placement::Wide);
            o.kind = layout;
            o.placement = placement;
            const Page p = renderPage(o);
            SCOPED_TRACE(describe(o));
            const Image& im = p.image;
            auto dark = [&](int x, int y, int level) { return im.grey(x, y) < level; };
            // Boxes are gathered by the cell's rectangle and not by block number, because two
            // blocks may be printed in the same cell, and the ink of one must not count as stray
            // for the other.
            std::map<std::tuple<int, int, int, int>, std::vector<Rect>> boxesOfCell;
            for (const BlockTruth& b : p.truth.blocks) {
                if (b.block == 1) continue;
                const Rect& c = p.truth.paper.cells[b.block];
                auto& boxes = boxesOfCell[{c.left, c.top, c.right, c.bottom}];
                for (const CharTruth& ch : b.chars) {
                    const Rect& r = ch.rect;
                    boxes.push_back(r);
                    bool top = false, bottom = false, left = false, right = false;
                    // The edge test takes grey up to 149 as ink, more than the 128 used for stray
                    // ink, so the soft edge of a smoothed stroke still counts. Right and bottom
                    // are exclusive, hence the - 1.
                    for (int x = r.left; x < r.right; ++x) top |= dark(x, r.top, 150), bottom |= dark(x, r.bottom - 1, 150);
                    for (int y = r.top; y < r.bottom; ++y) left |= dark(r.left, y, 150), right |= dark(r.right - 1, y, 150);
                    EXPECT_TRUE(top && bottom && left && right) << "block " << b.block << " '" << ch.code << "' box not tight";
                }
            }
            for (const auto& [key, boxes] : boxesOfCell) {
                const auto [l, t, r, bt] = key;
                int stray = 0;
                // The outer 3 pixels of the cell are left out so that ink of the form's rules at
                // its border is not taken for print.
                for (int y = t + 3; y < bt - 3; ++y)
                    for (int x = l + 3; x < r - 3; ++x) {
                        if (!dark(x, y, 128)) continue;
                        bool inside = false;
                        for (const Rect& b : boxes)
                            inside = inside || (x >= b.left - 1 && x <= b.right && y >= b.top - 1 && y <= b.bottom);
                        stray += !inside;
                    }
                EXPECT_EQ(stray, 0) << "ink outside the boxes in cell " << l << "," << t << "," << r << "," << bt;
            }
        }
}

// By default the cipher's symbols stand at their face's own proportions: a
// raised "*" about half a digit tall, "+" about the digits' middle, "<" and
// ">" no taller than the digits.
TEST(Sheet, CipherSymbolsAtTheirFacesOwnProportions) {
    for (PrintFont font : {PrintFont::DejaVuMono, PrintFont::LiberationMono, PrintFont::FreeMono, PrintFont::OcrB,
                           PrintFont::NotoMono, PrintFont::CourierPrimeSealed}) {
        PageOptions o;
        o.seed = 21;
        o.kind = 2;
        o.font = font;
        const GroundTruth t = sheetTruth(o);
        SCOPED_TRACE(testing::Message() << "font " << static_cast<int>(font));
        const auto& chars = t.block(0)->chars;
        int stars = 0;
        // Each line is measured against its own digits, so a difference in height between the
        // lines of the block does not matter. The block's size must be a multiple of 36.
        for (size_t line = 0; line * 36 < chars.size(); ++line) {
            std::vector<int> tops, bottoms;
            for (size_t i = line * 36; i < line * 36 + 36; ++i)
                if (chars[i].code >= '0' && chars[i].code <= '9') tops.push_back(chars[i].rect.top), bottoms.push_back(chars[i].rect.bottom);
            ASSERT_GE(tops.size(), 3u);
            std::sort(tops.begin(), tops.end());
            std::sort(bottoms.begin(), bottoms.end());
            // The medians of the digits' tops and bottoms stand for the line, so one digit that is
            // drawn higher or lower than the rest does not move the reference.
            const double top = tops[tops.size() / 2], bottom = bottoms[bottoms.size() / 2], h = bottom - top;
            for (size_t i = line * 36; i < line * 36 + 36; ++i) {
                const Rect& r = chars[i].rect;
                const double middle = (r.top + r.bottom) / 2.0;
                switch (chars[i].code) {
                case '*':
                    ++stars;
                    // With digits 28 rows tall, a star must be centred less than 14 rows below
                    // their top and be between 7 and 21 rows tall, and a plus must be centred
                    // within 5.6 rows of their middle.
                    EXPECT_LT(middle, top + 0.5 * h);
                    EXPECT_GT(r.height(), 0.25 * h);
                    EXPECT_LT(r.height(), 0.75 * h);
                    break;
                case '+': EXPECT_NEAR(middle, top + h / 2, 0.2 * h); break;
                case '<':
                case '>': EXPECT_LE(r.height(), h + 2); break;
                default: break;
                }
            }
        }
        // Without a star on the page the checks above would pass without having tested one.
        EXPECT_GT(stars, 0);
    }
}

// The date as printers print it: eight digits on one baseline with "年" "月"
// and on some pages "日" after the day, each mark in one or two columns, or
// with dashes.
TEST(Sheet, DatesWithAndWithoutTheDayMark) {
    std::set<std::string> seen;
    for (const PageOptions& o : sheetOptions(2, Placement::Standard, 40)) {
        SCOPED_TRACE(describe(o));
        const GroundTruth t = sheetTruth(o);
        const BlockTruth& d = *t.block(2);
        const std::string& rq = t.fields.at("RQ");
        if (o.date == DateStyle::Dashes) {
            EXPECT_EQ(d.text, rq);
        } else {
            ASSERT_TRUE(d.text == rq || d.text == rq + "D") << d.text;
            seen.insert(d.text.size() == 11 ? "day mark" : "no day mark");
        }
        std::vector<int> bottoms;
        // The boxes must run strictly from left to right, so no mark may share its left edge with
        // a digit or change places with it.
        for (size_t i = 1; i < d.chars.size(); ++i) EXPECT_GT(d.chars[i].rect.left, d.chars[i - 1].rect.left);
        for (const CharTruth& c : d.chars)
            if (c.code >= '0' && c.code <= '9') bottoms.push_back(c.rect.bottom);
        EXPECT_LE(*std::max_element(bottoms.begin(), bottoms.end()) - *std::min_element(bottoms.begin(), bottoms.end()), 5);
        // the gap a mark leaves between the digits beside it
        const int pitch = t.paper.pitch[2];
        // Index 3 is the last digit of the year, 4 the mark and 5 the first digit of the month. A
        // mark of one column puts two pitches between these digits and a mark of two columns
        // three, so the limit lies at two and a half: for a pitch of 25 the gaps are 50 and 75 and
        // the limit is 62.
        const int gap = d.chars[5].rect.left - d.chars[3].rect.left;
        seen.insert(gap > 5 * pitch / 2 ? "wide marks" : "narrow marks");
    }
    // All four forms must turn up among the 40 sheets, so the generator cannot settle on one of
    // them unnoticed.
    for (const char* k : {"day mark", "no day mark", "wide marks", "narrow marks"}) EXPECT_TRUE(seen.count(k)) << k;
}

// Layout 2's title ends in "代开": at the title's size on some forms, in
// parentheses in smaller type (about half the title's height) on others,
// on the title's rows right after it.
TEST(Sheet, LayoutTwoTitleEndsInItsOnBehalfMark) {
    std::set<bool> small;
    for (const PageOptions& o : sheetOptions(2, Placement::Standard, 16)) {
        SCOPED_TRACE(describe(o));
        const HeaderTruth h = sheetTruth(o).header;
        small.insert(h.smallOnBehalf);
        // The last mark of the common title, at index 12, is the measure for the marks that follow
        // it.
        const Rect& last = h.markBoxes[12];  // "票"
        const size_t extra = h.smallOnBehalf ? 4 : 2;
        ASSERT_EQ(h.markBoxes.size(), 13 + extra);
        const double mid = (last.top + last.bottom) / 2.0;
        for (size_t i = 13; i < h.markBoxes.size(); ++i) {
            const Rect& m = h.markBoxes[i];
            EXPECT_GE(m.left, last.right - 2);
            EXPECT_NEAR((m.top + m.bottom) / 2.0, mid, 0.25 * last.height());
            // The two limits leave a band between 0.75 and 0.8 of the title's height that neither
            // style may enter, so the flag and the drawn size cannot drift together.
            if (h.smallOnBehalf) {
                EXPECT_LT(m.height(), 0.75 * last.height());
            } else {
                EXPECT_GT(m.height(), 0.8 * last.height());
            }
        }
    }
    EXPECT_EQ(small.size(), 2u);
}

// The generator models forms, printers and scanners, never the reader: no
// file of it includes or links the segmentation or the driver, names the
// reader's placement, or holds its window, scan-bound or cutting tables.
TEST(Independence, GeneratorKnowsNothingOfTheReader) {
    // Drops white space, so a table row is found however it is spaced or broken over lines. The
    // entries of kTables must therefore be written without blanks.
    auto squeeze = [](const std::string& s) {
        std::string o;
        for (char c : s)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') o += c;
        return o;
    };
    // These are searched for as plain substrings of the whole file, so a comment or a longer
    // identifier that contains one also fails the test.
    static const char* kNames[] = {"placedWindow", "reachWindow", "cipherShift", "BlockPlacement", "BlockCutting", "kPlacement",
                                   "kCutting",     "maxLeft",     "maxTop",      "typicalWidth",   "minRun",       "lineSearch",
                                   "latchet",      "Latchet",     "corvane",     "Corvane"};
    // Rows of the reader's placement, tolerance, cutting and date-cell tables.
    static const char* kTables[] = {
        "645,130,1085", "670,100,1085", "-200,541,630", "-189,1392,450", "-240,1233,450", "975,1455,300", "950,530,600",
        "950,520,600", "-200,130,410", "-200,220,280", "1422,-150,255", "1360,-150,255", "970,730,276", "990,730,276",
        "-176,1335,140", "-240,1509,569", "-185,730,569", "-200,285,375", "1360,0,380", "1085.0/36", "839,960", "839,950",
        "1950,550", "1950,535", "800,520", "800,610", "800,720", "800,700", "2450,400", "2350,330", "1990,950", "1120,1815",
        "1600,1760", "2050,1900", "930,1624", "839,1950", "839,1140", "1990,1300", "2500,1300", "{0,25},{25,55}",
        "{59,83},{91,112}", "{3,19,25,36,20}", "{15,24,28,36,20}", "{3,25,28,44,23}"};
    // The folder is set by the build. It must not contain this test, whose own lists would match.
    const std::filesystem::path root = INVOICEGEN_SOURCE_DIR;
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        // Only sources, headers and CMake lists are read; files with other extensions are passed
        // over.
        if (ext != ".cpp" && ext != ".h" && name != "CMakeLists.txt") continue;
        ++files;
        const std::string text = slurp(e.path().string());
        SCOPED_TRACE(e.path().string());
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // The names of headers and folders are looked for on include lines only, so the same
            // words may appear elsewhere in a source.
            if (line.find("#include") != std::string::npos) {
                for (const char* bad : {"segmentation", "driver/", "/form.h", "\"form.h\"", "layout.h", "cutting.h", "blocks.h"})
                    EXPECT_EQ(line.find(bad), std::string::npos) << line;
            }
            if (name == "CMakeLists.txt") {
                for (const char* bad : {"segmentation", "driver", "corvane", "latchet"}) EXPECT_EQ(line.find(bad), std::string::npos) << line;
            }
        }
        for (const char* n : kNames) EXPECT_EQ(text.find(n), std::string::npos) << n;
        const std::string flat = squeeze(text);
        for (const char* t : kTables) EXPECT_EQ(flat.find(t), std::string::npos) << t;
    }
    // Guards against a wrong or empty folder, where the loop would find nothing to object to.
    EXPECT_GT(files, 10);
}

// Symbols at a cipher printer's fixed heights (trimmed to rows of more than
// 3 ink pixels, the last inked row left out): "-" under 13 rows, "*" 14-19,
// "+" 22-23, "<" ">" "/" and digits 26 or more, in every print style.
TEST(Geometry, RuleHeightSymbolsStandInTheirHeightBands) {
    for (PrintFont font : {PrintFont::DejaVuMono, PrintFont::LiberationMono, PrintFont::FreeMono, PrintFont::DotMatrix}) {
        // Both a negative and a positive stroke weight are tried, because the height bands must
        // hold however thick the print is.
        for (double weight : {-1.0, 1.0}) {
            PageOptions o;
            o.seed = 5;
            o.kind = 2;
            o.font = font;
            o.weight = weight;
            o.symbols = SymbolHeights::Rules;
            const Page p = renderPage(o);
            const Image& im = p.image;
            std::map<char, std::pair<int, int>> range;  // trimmed heights seen per symbol
            const auto& chars = p.truth.block(0)->chars;
            for (const CharTruth& c : chars) {
                int first = -1, last = -1;
                // the box's rows and the one below it, as the reader searches
                // them, without the ink of other symbols or the form's rules
                // reaching into them
                auto others = [&](int x, int y) {
                    // The symbol itself is told from the others by its address, which works
                    // because both references point into the same vector.
                    for (const CharTruth& d : chars)
                        if (&d != &c && x >= d.rect.left && x < d.rect.right && y >= d.rect.top && y < d.rect.bottom) return true;
                    for (const Rect& r : p.truth.paper.rules)
                        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
                    return false;
                };
                // Bottom is exclusive, so "<=" takes in one row below the box; the minimum keeps
                // that row on the image.
                for (int y = c.rect.top; y <= std::min(im.height - 1, c.rect.bottom); ++y) {
                    int ink = 0;
                    for (int x = c.rect.left; x < c.rect.right; ++x) ink += im.grey(x, y) < 128 && !others(x, y);
                    if (ink > 3) {
                        if (first < 0) first = y;
                        last = y;
                    }
                }
                ASSERT_GE(first, 0) << c.code;
                // There is no + 1 here, which is what leaves out the last inked row: ink from row
                // 100 to row 112 counts as 12 and still passes as a "-".
                const int h = last - first;
                // When the symbol was seen before, try_emplace leaves its entry alone and returns
                // it, and the next line widens the range.
                auto [it, fresh] = range.try_emplace(c.code, h, h);
                it->second = {std::min(it->second.first, h), std::max(it->second.second, h)};
                SCOPED_TRACE(testing::Message() << "font " << static_cast<int>(font) << " weight " << weight
                                                << " symbol " << c.code << " height " << h);
                switch (c.code) {
                case '-': EXPECT_LT(h, 13); break;
                case '*': EXPECT_TRUE(h >= 14 && h <= 19); break;
                case '+': EXPECT_TRUE(h >= 22 && h <= 23); break;
                case '<': case '>': case '/': EXPECT_GE(h, 26); break;
                default: EXPECT_GE(h, 26); break;  // digits
                }
            }
            // Each symbol must occur on the page, otherwise its band would never have been tested.
            for (char sym : std::string("-*+<>/")) EXPECT_TRUE(range.count(sym)) << "no '" << sym << "' on the page";
        }
    }
}

// Print styles of other printers: every style prints every cipher box with
// ink, the same page twice alike; fixed-height symbols differ from the
// face's own; 9-pin print leaves paper between the dots of a digit's stem.
TEST(Geometry, PrintStylesOfOtherPrinters) {
    // Counts the separate stretches of ink down one pixel column: ink, ink, paper, ink gives 2.
    auto inkRuns = [](const Image& im, int x, int top, int bottom) {
        int runs = 0;
        bool in = false;
        for (int y = top; y < bottom; ++y) {
            const bool dark = im.grey(x, y) < 128;
            runs += dark && !in;
            in = dark;
        }
        return runs;
    };
    for (PrintFont font : {PrintFont::OcrB, PrintFont::NarrowSans, PrintFont::Pins9, PrintFont::Pins24, PrintFont::NotoMono,
                           PrintFont::CourierPrimeSealed}) {
        PageOptions o;
        o.seed = 9;
        o.kind = 1;
        o.font = font;
        const Page p = renderPage(o);
        SCOPED_TRACE(testing::Message() << "font " << static_cast<int>(font));
        // Rendering the same options again must give identical bytes in each of these styles.
        EXPECT_EQ(p.image.data, renderPage(o).image.data);
        int stemRuns = 0;
        for (const CharTruth& c : p.truth.block(0)->chars) {
            long ink = 0;
            for (int y = c.rect.top; y < c.rect.bottom; ++y)
                for (int x = c.rect.left; x < c.rect.right; ++x) ink += p.image.grey(x, y) < 128;
            ASSERT_GT(ink, 8) << c.code;
            // The digit 1 is used because its stem runs down the middle of its box. The largest
            // count over all of them is kept, so one whose centre column misses the stem does not
            // decide the result.
            if (c.code == '1')
                stemRuns = std::max(stemRuns, inkRuns(p.image, (c.rect.left + c.rect.right) / 2, c.rect.top, c.rect.bottom));
        }
        if (font == PrintFont::Pins9) EXPECT_GE(stemRuns, 5) << "the dots of a 9-pin stem run together";
        else EXPECT_LE(stemRuns, 2);
    }
    PageOptions natural;
    natural.seed = 9;
    PageOptions rules = natural;
    rules.symbols = SymbolHeights::Rules;
    // A result of 0 means that the page has no star, which is why both heights are checked to be
    // above zero before they are compared.
    auto starHeight = [](const Page& p) {
        for (const CharTruth& c : p.truth.block(0)->chars)
            if (c.code == '*') return c.rect.bottom - c.rect.top;
        return 0;
    };
    const int atRules = starHeight(renderPage(rules)), own = starHeight(renderPage(natural));
    EXPECT_GT(atRules, 0);
    EXPECT_GT(own, 0);
    EXPECT_NE(atRules, own);
}

// ---- reproducibility, options, corpus ----

TEST(Determinism, SameSeedSameBytesInEveryFormat) {
    std::vector<PageOptions> opts;
    for (FileFormat fmt : {FileFormat::Tiff, FileFormat::Gif, FileFormat::Jpeg}) {
        PageOptions o;
        o.seed = 77;
        o.kind = 2;
        o.format = fmt;
        // Pairs each format with a depth it can hold, so 1-bit, grey and colour pages are each
        // encoded once.
        o.depth = fmt == FileFormat::Jpeg ? PixelDepth::Colour24 : fmt == FileFormat::Gif ? PixelDepth::Grey8 : PixelDepth::Bit1;
        o.dpi = fmt == FileFormat::Tiff ? 300 : 150;
        if (o.depth == PixelDepth::Bit1) o.dpi = 300;
        o.noise = 0.6, o.fade = 0.4, o.skewDegrees = -0.8, o.font = PrintFont::DotMatrix;
        opts.push_back(o);
    }
    for (const PageOptions& o : opts) {
        const Page a = renderPage(o), b = renderPage(o);
        EXPECT_EQ(encodePage(a), encodePage(b));
        // The name passed in is the same for both, so a difference could only come from the pages
        // themselves.
        EXPECT_EQ(groundTruthJson(a, "x"), groundTruthJson(b, "x"));
    }
    // Changing nothing but the seed must change both the content and the file; otherwise equal
    // bytes would prove little.
    PageOptions other = opts[0];
    other.seed = 78;
    const Page a = renderPage(opts[0]), c = renderPage(other);
    EXPECT_NE(a.truth.fields.at("Mw"), c.truth.fields.at("Mw"));
    EXPECT_NE(encodePage(a), encodePage(c));
}

TEST(Options, UnusableCombinationsAreRefused) {
    // Applies one change to the default options, so a refusal can be put down to that change. An
    // empty message from validateOptions means that the options are usable.
    auto bad = [](auto change) {
        PageOptions o;
        change(o);
        return !validateOptions(o).empty();
    };
    EXPECT_TRUE(bad([](PageOptions& o) { o.kind = 4; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.dpi = 600; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.skewDegrees = 2.5; }));
    // One step past 60, the largest shift the page cases use.
    EXPECT_TRUE(bad([](PageOptions& o) { o.shiftY = -61; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.negative = true; }));  // grey
    EXPECT_TRUE(bad([](PageOptions& o) { o.depth = PixelDepth::Bit1, o.format = FileFormat::Jpeg; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.depth = PixelDepth::Colour24, o.format = FileFormat::Gif; }));
    // Shows that the defaults are accepted, without which the refusals above would say nothing.
    EXPECT_FALSE(bad([](PageOptions&) {}));
    PageOptions o;
    o.dpi = 72;
    // Rendering refuses bad options by itself, so a caller that did not validate them still gets
    // an error and not a page.
    EXPECT_THROW(renderPage(o), GenError);
}

TEST(Corpus, MixCoversTheOptionSpaceAndStaysValid) {
    std::set<std::string> seen;
    // The corpus seed is fixed, so the same 300 option sets are drawn on every run and the
    // coverage below does not depend on chance.
    for (int i = 0; i < 300; ++i) {
        const PageOptions o = mixedOptions(2024, i);
        ASSERT_EQ(validateOptions(o), "") << i;
        seen.insert("kind" + std::to_string(o.kind));
        seen.insert("bits" + std::to_string(static_cast<int>(o.depth)));
        seen.insert("dpi" + std::to_string(o.dpi));
        seen.insert("fmt" + std::to_string(static_cast<int>(o.format)));
        seen.insert("font" + std::to_string(static_cast<int>(o.font)));
        seen.insert("title" + std::to_string(static_cast<int>(o.title)));
        if (o.printShiftX != 0 || o.printShiftY != 0) seen.insert("misregistered");
        seen.insert(o.date == DateStyle::Chinese ? "chinese" : "dashes");
        if (o.negative) seen.insert("negative");
        if (o.depth == PixelDepth::Bit1 && !o.tiffG4 && o.format == FileFormat::Tiff) seen.insert("tiff-none");
        if (o.depth == PixelDepth::Bit1) {
            // Every 1-bit page in the mix must be at 300 dpi.
            EXPECT_EQ(o.dpi, 300);
        }
    }
    for (const char* k : {"kind1", "kind2", "bits1", "bits8", "bits24", "dpi300", "dpi200", "dpi150", "fmt0", "fmt1", "fmt2",
                          "fmt3", "font0", "font1", "font2", "font3", "title0", "title1", "title2", "misregistered", "chinese", "dashes", "negative",
                          "tiff-none"})
        EXPECT_TRUE(seen.count(k)) << k;
    EXPECT_EQ(mixedOptions(5, 3).seed, mixedOptions(5, 3).seed);
    // Neighbouring pages of one corpus must not share a seed, or their contents could repeat.
    EXPECT_NE(mixedOptions(5, 3).seed, mixedOptions(5, 4).seed);
}

TEST(Corpus, WritesPagesTruthAndManifest) {
    // Only the parent folder exists at this point, so writing the corpus has to create "out"
    // itself.
    const std::string dir = tempDir("corpus") + "/out";
    const auto images = writeCorpus(dir, 2, 99);
    ASSERT_EQ(images.size(), 2u);
    const std::string manifest = slurp(dir + "/manifest.json");
    for (const auto& img : images) {
        const Image im = readPageFile(img);
        EXPECT_GT(im.width, 0);
        const std::string base = img.substr(0, img.find_last_of('.'));
        EXPECT_NE(slurp(base + ".json").find("\"FpKind\""), std::string::npos);
        // The manifest is searched for the bare file name, without its folder.
        EXPECT_NE(manifest.find(img.substr(img.find_last_of('/') + 1)), std::string::npos);
    }
    // Pages rendered by the corpus workers are the pages of their options.
    const std::vector<uint8_t> alone = encodePage(renderPage(mixedOptions(99, 1)));
    // Index 1 is the second page of the corpus with seed 99. Comparing whole files shows that
    // rendering it alone, outside the workers, gives the same bytes.
    EXPECT_EQ(slurp(images[1]), std::string(alone.begin(), alone.end()));
}

// ---- pictures for a person to look at ----

TEST(Artifacts, ContactSheetsPerLayout) {
    const std::string dir = INVOICEGEN_ARTIFACTS;
    ::mkdir(dir.c_str(), 0755);
    for (int layout = 1; layout <= 2; ++layout) {
        std::vector<Page> pages;
        PageOptions clean;
        clean.seed = 100 + static_cast<uint64_t>(layout);
        clean.kind = layout;
        pages.push_back(renderPage(clean));
        // Both variants are copied from the clean page, so the three pictures share one seed.
        PageOptions noisy = clean;
        noisy.depth = PixelDepth::Bit1;
        noisy.font = PrintFont::DotMatrix;
        noisy.noise = 0.8, noisy.fade = 0.6, noisy.blur = 1.0, noisy.skewDegrees = 1.5, noisy.shiftX = 40;
        pages.push_back(renderPage(noisy));
        PageOptions grey = clean;
        grey.tint = true, grey.noise = 0.4, grey.font = PrintFont::LiberationMono, grey.skewDegrees = -1.2;
        grey.title = TitleFace::Ming, grey.date = DateStyle::Dashes;
        pages.push_back(renderPage(grey));
        std::vector<const Image*> imgs;
        // The pointers are taken only after the last page has been added, because a growing vector
        // may move its pages and leave earlier pointers dangling.
        for (const auto& p : pages) imgs.push_back(&p.image);
        const std::string path = dir + "/invoicegen_layout" + std::to_string(layout) + ".png";
        writePng(contactSheet(imgs, 900), path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A lower limit on the file's size, so an empty or nearly blank picture does not pass.
        EXPECT_GT(st.st_size, 10000);
        // One page at full size, for a close look at print and noise.
        Image crop;
        const Image& src = pages[1].image;
        // One byte a pixel, so the stride equals the width and the data holds 1400 x 700 bytes.
        crop.width = 1400, crop.height = 700, crop.stride = 1400;
        crop.data.resize(1400u * 700u);
        // Copies columns 1300 to 2699 of the top 700 rows of the noisy page, so that page must be
        // at least 2700 wide.
        for (int y = 0; y < 700; ++y)
            for (int x = 0; x < 1400; ++x) crop.row(y)[x] = static_cast<uint8_t>(src.grey(x + 1300, y));
        writePng(crop, dir + "/invoicegen_layout" + std::to_string(layout) + "_noisy_detail.png");
    }
}

}  // namespace
