// Whole invoice pages read by the real driver, with the real segmentation
// library, line eraser and recognition components in its program folder.
#include <gtest/gtest.h>

#include <string>

#include "fpapi.h"
#include "invoicegen/invoicegen.h"
#include "program_folder.h"

namespace {

using invoicegen::FileFormat;
using invoicegen::PixelDepth;

struct PageCase {
    const char* name;
    int kind;
    PixelDepth depth;
    int dpi;
    FileFormat format;
    double skew;
    int shiftX, shiftY;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Every field of the page record reads as the page printed it.
void expectFieldsAsPrinted(const FpPageResult& r, const invoicegen::Page& p)
{
    const std::pair<const char*, const char*> fields[] = {
        {"Mw", r.Mw},   {"DM", r.DM},   {"HM", r.HM},     {"BH", r.BH}, {"RQ", r.RQ},   {"CYR", r.CYR},       {"SWJG", r.SWJG},
        {"BID", r.BID}, {"SID", r.SID}, {"dkdm", r.dkdm}, {"YF", r.YF}, {"Tax", r.Tax}, {"FpKind", r.FpKind}};
    for (auto [name, value] : fields) EXPECT_EQ(std::string(value), p.truth.fields.at(name)) << name;
}

// The real driver with the real segmentation and glyph file.
class RealPages : public ProgramFolder {
protected:
    void loadReal()
    {
        latchet_ = fs::path(TARVIK_TEST_BIN) / "LatchetYS.dll";
        install("");
        fs::create_symlink(fs::path(TARVIK_TEST_BIN) / "YSFPType.pnt", bin() / "YSFPType.pnt");
        load();
    }
    // Renders and reads the page: every field reads as printed.
    void readsAsPrinted(const invoicegen::PageOptions& o)
    {
        const invoicegen::Page p = invoicegen::renderPage(o);
        const std::string file = invoicegen::writePage(p, (dir_ / "invoice").string());
        ASSERT_EQ(page(file), kFpOk);
        expectFieldsAsPrinted(lastPage_, p);
    }
};

class WholePage : public RealPages, public ::testing::WithParamInterface<PageCase> {
};

// A clean generated page of either layout, at every depth and at 300 and
// 200 dpi, lying a little askew and off its place: every field of the page
// record reads exactly and the cipher passes its line check.
TEST_P(WholePage, EveryFieldReadsExactly)
{
    const PageCase& c = GetParam();
    loadReal();

    invoicegen::PageOptions o;
    o.seed = 70 + static_cast<uint64_t>(c.kind) * 10 + static_cast<uint64_t>(c.depth) + static_cast<uint64_t>(c.dpi);
    o.kind = c.kind;
    o.depth = c.depth;
    o.dpi = c.dpi;
    o.format = c.format;
    o.skewDegrees = c.skew;
    o.shiftX = c.shiftX;
    o.shiftY = c.shiftY;
    o.printShiftX = 4;
    o.printShiftY = -3;
    const invoicegen::Page p = invoicegen::renderPage(o);
    const std::string file = invoicegen::writePage(p, (dir_ / "invoice").string());
    ASSERT_EQ(page(file), kFpOk);

    expectFieldsAsPrinted(lastPage_, p);
    auto checkAreaOk = lib_.get<FpCheckAreaOkFn>("FpCheckAreaOk");
    ASSERT_TRUE(checkAreaOk);
    EXPECT_EQ(checkAreaOk() & 1, 0);  // the cipher passes its line check
    EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WholePage,
    ::testing::Values(PageCase{"layout1_bilevel_300", 1, PixelDepth::Bit1, 300, FileFormat::Tiff, 0.6, 12, -20},
                      PageCase{"layout2_bilevel_300", 2, PixelDepth::Bit1, 300, FileFormat::Tiff, -1.1, -25, 10},
                      PageCase{"layout1_grey_300", 1, PixelDepth::Grey8, 300, FileFormat::Tiff, -0.4, 0, 0},
                      PageCase{"layout2_grey_200", 2, PixelDepth::Grey8, 200, FileFormat::Jpeg, 0.9, 30, 25},
                      PageCase{"layout1_colour_200", 1, PixelDepth::Colour24, 200, FileFormat::Tiff, 1.4, -10, 30},
                      PageCase{"layout2_colour_300", 2, PixelDepth::Colour24, 300, FileFormat::Jpeg, -0.2, 40, -35}),
    [](const ::testing::TestParamInfo<PageCase>& c) { return std::string(c.param.name); });

// Grey pages whose title binarises lighter than their data: one keeps ten
// of the fifteen marks of its title, one none. The invoice code and number
// are found beside the date, and the cipher's lines show the form.
TEST_F(RealPages, TitleLostToTheBinarisationStillReadsEveryField)
{
    loadReal();
    for (const auto& [seed, kind] : {std::pair{uint64_t{2007}, 2}, std::pair{uint64_t{2008}, 1}}) {
        SCOPED_TRACE(seed);
        invoicegen::PageOptions o;
        o.seed = seed;
        o.kind = kind;
        o.depth = PixelDepth::Grey8;
        o.font = invoicegen::PrintFont::LiberationMono;
        o.consignee = "110101999999999";
        readsAsPrinted(o);
    }
}

// Pages of print our other cases missed, each once misread:
// - a layout-2 page whose invoice code stands 75 rows above its number and
//   far right of the header's code: the code's line is found from its top,
//   not cut to its lower half (where a "7" read "1" and a "2" read "7");
// - bold digits set close together at 150 dpi: the thickened band of their
//   lower halves is no rule, and the eraser leaves them whole.
TEST_F(RealPages, PagesOnceMisreadReadEveryField)
{
    loadReal();
    invoicegen::PageOptions high;
    high.seed = 5122858837731169002u;
    high.kind = 2;
    high.depth = PixelDepth::Colour24;
    high.dpi = 200;
    high.format = FileFormat::Bmp;
    high.tint = true;
    high.consignee = "110101999999999";
    invoicegen::PageOptions tight = high;
    tight.seed = 18082644330857216022u;
    tight.dpi = 150;
    tight.font = invoicegen::PrintFont::LiberationMono;
    tight.symbols = invoicegen::SymbolHeights::Natural;
    tight.date = invoicegen::DateStyle::Dashes;
    tight.title = invoicegen::TitleFace::Droid;
    tight.skewDegrees = -1.3449;
    tight.shiftX = -36;
    tight.shiftY = 8;
    tight.printShiftX = 6;
    tight.printShiftY = -1;
    tight.weight = 0.1118;
    for (const auto& [name, o] : {std::pair{"code high above the number", high}, std::pair{"tightly set digits", tight}}) {
        SCOPED_TRACE(name);
        readsAsPrinted(o);
    }
}

} // namespace

// Print placed by other printers and form runs: layout 2's code 50 and 75
// rows above the number, and pages spread over the form's whole tolerance
// (the print well off the form's places, at another pitch, the date wider
// than the form's) read every field as printed.
TEST_F(RealPages, PrintWhereOtherPrintersPutItReadsEveryField)
{
    loadReal();
    for (int above : {50, 75}) {
        SCOPED_TRACE(above);
        invoicegen::PageOptions o;
        o.seed = 300 + static_cast<uint64_t>(above);
        o.kind = 2;
        o.codeAboveNumber = above;
        readsAsPrinted(o);
    }
    for (uint64_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        invoicegen::PageOptions o;
        o.seed = seed;
        o.kind = 1 + static_cast<int>(seed % 2);
        o.placement = invoicegen::Placement::Wide;
        o.date = seed == 12 ? invoicegen::DateStyle::Dashes : invoicegen::DateStyle::Chinese;
        readsAsPrinted(o);
    }
}
