// Form.dll on synthetic ruled pages.
#include "form.h"
#include "form_page.h"
#include "invoicegen/invoicegen.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

EraseLineFn eraseLine()
{
    static void* lib = dlopen(RECO_BIN_DIR "Form.dll", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib ? reinterpret_cast<EraseLineFn>(dlsym(lib, "EraseLine")) : nullptr;
}

// A form: horizontal rules `thick` px thick falling by `slope` rows a
// column (with a pixel missing here and there when `broken`, as a scanned
// hairline is), vertical rules turned the same way, strokes crossing the
// horizontal rules and small rings (characters) between them.
struct Form {
    Page page{2400, 1600};
    double slope;
    int thick;
    std::vector<int> ruleRows = {200, 500, 800, 1100, 1400};
    std::vector<std::pair<int, int>> crossings;  // stroke column, rule row at that column
    std::vector<std::pair<int, int>> rings;      // top-left corners
    int ringPixels = 0;

    Form(double s, int ruleThickness, bool broken) : slope(s), thick(ruleThickness)
    {
        auto ink = [&](int x, int y) {
            if (!broken || (x * 7 + y * 3) % 11 != 0) page.set(x, y);
        };
        for (int y0 : ruleRows)
            for (int x = 100; x < 2300; ++x)
                for (int d = 0; d < thick; ++d) ink(x, static_cast<int>(std::lround(y0 + slope * (x - 1200))) + d);
        for (int x0 : {100, 1200, 2297})
            for (int y = 180; y < 1430; ++y)
                for (int d = 0; d < thick; ++d) ink(static_cast<int>(std::lround(x0 - slope * (y - 800))) + d, y);
        for (int y0 : ruleRows)
            for (int x = 300; x < 2100; x += 150) {
                const int yr = static_cast<int>(std::lround(y0 + slope * (x - 1200)));
                for (int y = yr - 14; y < yr + 17; ++y)
                    for (int t = 0; t < 3; ++t) page.set(x + t, y);
                crossings.push_back({x + 1, yr + thick / 2});
            }
        for (int y0 : ruleRows)
            for (int x = 260; x < 2100; x += 150) {
                if (std::abs(x + 10 - 1200) < 80) continue;  // clear of the middle vertical rule
                const int top = static_cast<int>(std::lround(y0 + slope * (x - 1200))) + 60;
                rings.push_back({x, top});
                for (int y = 0; y < 30; ++y)
                    for (int dx = 0; dx < 20; ++dx)
                        if (y < 3 || y >= 27 || dx < 3 || dx >= 17) page.set(x + dx, top + y);
            }
        for (auto [x, y] : rings)
            for (int dy = 0; dy < 30; ++dy)
                for (int dx = 0; dx < 20; ++dx) ringPixels += page.get(x + dx, y + dy);
    }
};

TEST(FormEraser, RemovesRulesKeepsCharactersAndMeasuresTheSkew)
{
    const EraseLineFn erase = eraseLine();
    ASSERT_NE(erase, nullptr);
    const double deg = 3.14159265358979 / 180.0;
    const double slopes[] = {0.0, 0.004, -0.012, std::tan(1.0 * deg), std::tan(-1.5 * deg), std::tan(2.0 * deg),
                             std::tan(-2.0 * deg)};
    const struct {
        int thick;
        bool broken;
    } rulings[] = {{3, false}, {2, false}, {1, false}, {1, true}};
    for (const auto& [thick, broken] : rulings) {
        for (double s : slopes) {
            SCOPED_TRACE(testing::Message() << "rules " << thick << " px" << (broken ? " broken" : "") << ", slope " << s);
            Form f(s, thick, broken);
            std::vector<uint8_t*> rows = f.page.rows();
            int w = f.page.w, h = f.page.h;
            int32_t rules = -1;
            float slope = 99.f;
            ASSERT_EQ(erase(rows.data(), &w, &h, &rules, &slope), 1);
            EXPECT_EQ(w, 2400);
            EXPECT_EQ(h, 1600);
            EXPECT_NEAR(slope, s, 0.001);
            EXPECT_GE(rules, 8);  // five horizontal and three vertical

            // Rule pixels away from the crossing strokes are gone.
            int left = 0, checked = 0;
            for (int y0 : f.ruleRows)
                for (int x = 120; x < 2280; x += 7) {
                    if ((x - 300) % 150 < 10 && x >= 290 && x < 2110) continue;
                    const int yr = static_cast<int>(std::lround(y0 + s * (x - 1200)));
                    for (int d = 0; d < thick; ++d) {
                        ++checked;
                        left += f.page.get(x, yr + d);
                    }
                }
            EXPECT_LT(left, checked / 100) << left << " of " << checked << " rule pixels left";

            // Characters clear of the rules stay whole; strokes cut by a rule are bridged.
            int ring = 0;
            for (auto [x, y] : f.rings)
                for (int dy = 0; dy < 30; ++dy)
                    for (int dx = 0; dx < 20; ++dx) ring += f.page.get(x + dx, y + dy);
            EXPECT_EQ(ring, f.ringPixels);
            int bridged = 0;
            for (auto [x, y] : f.crossings) bridged += f.page.get(x, y);
            EXPECT_GE(bridged, static_cast<int>(f.crossings.size()) * 9 / 10);
        }
    }
}

// Whole invoice pages, 1-bit at 300 dpi, with rules 1 to 4 pixels wide and
// faint print, turned by up to 2 degrees: the slope is the page's, the rules
// are gone (a second pass finds none) and the printed characters stay.
TEST(FormEraser, InvoicePagesAtTheSkewLimits)
{
    const EraseLineFn erase = eraseLine();
    ASSERT_NE(erase, nullptr);
    const struct {
        uint64_t seed;
        double skew;
        double weight, fade;
    } pages[] = {{11, 2.0, -0.8, 0.3}, {12, -2.0, -0.5, 0.0}, {13, 1.2, 0.5, 0.4}, {14, -0.4, -1.0, 0.2}};
    for (const auto& pg : pages) {
        SCOPED_TRACE(testing::Message() << "seed " << pg.seed << ", skew " << pg.skew);
        invoicegen::PageOptions o;
        o.seed = pg.seed;
        o.depth = invoicegen::PixelDepth::Bit1;
        o.skewDegrees = pg.skew;
        o.weight = pg.weight;
        o.fade = pg.fade;
        invoicegen::Page page = invoicegen::renderPage(o);
        invoicegen::Image& img = page.image;
        double x0, y0, x1, y1;
        page.truth.transform.apply(0, 1000, &x0, &y0);
        page.truth.transform.apply(1000, 1000, &x1, &y1);
        const double truth = (y1 - y0) / (x1 - x0);

        auto inkIn = [&](const invoicegen::Rect& r) {
            int n = 0;
            for (int y = std::max(0, r.top); y < std::min(img.height, r.bottom); ++y)
                for (int x = std::max(0, r.left); x < std::min(img.width, r.right); ++x)
                    n += (img.row(y)[x / 8] >> (7 - (x & 7))) & 1;
            return n;
        };
        // Printed characters, and the title's characters (the header's marks)
        // whose strokes are the longest that are no rules.
        auto charInk = [&](bool title) {
            int n = 0;
            for (const auto& b : page.truth.blocks)
                if ((b.block == 1) == title)
                    for (const auto& c : b.chars) n += inkIn(c.rect);
            return n;
        };
        const int before = charInk(false), titleBefore = charInk(true);
        std::vector<uint8_t*> rows(img.height);
        for (int y = 0; y < img.height; ++y) rows[y] = img.row(y);
        int w = img.width, h = img.height;
        int32_t rules = 0;
        float slope = 99.f;
        ASSERT_EQ(erase(rows.data(), &w, &h, &rules, &slope), 1);
        EXPECT_NEAR(slope, truth, 0.001);
        EXPECT_GE(rules, 8);
        EXPECT_GE(charInk(false), before * 97 / 100) << "of " << before;
        EXPECT_GE(charInk(true), titleBefore * 97 / 100) << "of " << titleBefore;
        int32_t again = -1;
        ASSERT_EQ(erase(rows.data(), &w, &h, &again, &slope), 1);
        EXPECT_LE(again, 2) << "rules left after the first pass (first pass found " << rules << ")";
    }
}

// A hairline broken into pieces shorter than a title's strokes goes; the
// strokes of a large bold character, as long as 70 pixels, stay, and so
// does a row of dot-matrix print (dots 4 wide, 2 apart) as long as a rule.
TEST(FormEraser, BrokenHairlineGoesLongStrokesStay)
{
    const EraseLineFn erase = eraseLine();
    ASSERT_NE(erase, nullptr);
    Page p(1600, 600);
    for (int x = 100; x < 1500; ++x)
        if (x % 63 >= 3) p.set(x, 100);  // pieces of 60 columns, gaps of 3
    for (int y = 150; y < 580; ++y)
        if (y % 55 >= 2) p.set(1550, y);
    // A character's strokes: a bar 70 wide, a stem 70 tall, both 7 thick.
    int strokes = 0;
    for (int y = 300; y < 307; ++y)
        for (int x = 400; x < 470; ++x) p.set(x, y), ++strokes;
    for (int y = 270; y < 340; ++y)
        for (int x = 431; x < 438; ++x)
            if (!p.get(x, y)) p.set(x, y), ++strokes;
    int dots = 0;
    for (int x = 600; x < 1000; x += 6)
        for (int y = 450; y < 454; ++y)
            for (int d = 0; d < 4; ++d) p.set(x + d, y), ++dots;
    std::vector<uint8_t*> rows = p.rows();
    int w = p.w, h = p.h;
    int32_t rules = 0;
    float slope = 0;
    ASSERT_EQ(erase(rows.data(), &w, &h, &rules, &slope), 1);
    int hairline = 0, kept = 0, dotsKept = 0;
    for (int x = 600; x < 1000; ++x)
        for (int y = 450; y < 454; ++y) dotsKept += p.get(x, y);
    EXPECT_EQ(dotsKept, dots);
    for (int x = 100; x < 1500; ++x) hairline += p.get(x, 100);
    for (int y = 150; y < 580; ++y) hairline += p.get(1550, y);
    for (int y = 270; y < 340; ++y)
        for (int x = 400; x < 470; ++x) kept += p.get(x, y);
    EXPECT_LT(hairline, 20);
    EXPECT_EQ(kept, strokes);
}

// Cipher dashes that touch print as one run: four of them (118 pixels) stay
// characters; a rule of 300 pixels goes.
TEST(FormEraser, TouchingDashesAreNoRule)
{
    const EraseLineFn erase = eraseLine();
    ASSERT_NE(erase, nullptr);
    Page p(1200, 400);
    auto bar = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) p.set(x, y);
    };
    bar(100, 218, 100, 104);  // four dashes of 28 run into one another
    bar(100, 400, 250, 253);  // a short rule of the form
    std::vector<uint8_t*> rows = p.rows();
    int w = p.w, h = p.h;
    int32_t rules = 0;
    float slope = 0;
    ASSERT_EQ(erase(rows.data(), &w, &h, &rules, &slope), 1);
    int dashes = 0, rule = 0;
    for (int x = 100; x < 400; ++x) {
        dashes += p.get(x, 101);
        rule += p.get(x, 251);
    }
    EXPECT_EQ(dashes, 118);
    EXPECT_EQ(rule, 0);
}

TEST(FormEraser, RefusesBadArgumentsAndKeepsAPageWithoutRules)
{
    const EraseLineFn erase = eraseLine();
    ASSERT_NE(erase, nullptr);
    float slope = 5.f;
    int32_t rules = 5;
    int w = 0, h = 10;
    EXPECT_EQ(erase(nullptr, &w, &h, &rules, &slope), 0);
    EXPECT_EQ(slope, 0.f);
    Page p(61, 40);  // width not a multiple of 8: the tail bits are left alone
    for (int y = 5; y < 30; ++y) p.set(10, y);
    p.data[7] |= 0x01;  // padding bit past the width
    const std::vector<uint8_t> before = p.data;
    std::vector<uint8_t*> rows = p.rows();
    w = p.w;
    h = p.h;
    EXPECT_EQ(erase(rows.data(), &w, &h, &rules, &slope), 1);
    EXPECT_EQ(rules, 0);
    EXPECT_EQ(slope, 0.f);
    EXPECT_EQ(p.data, before);
    w = 0;
    EXPECT_EQ(erase(rows.data(), &w, &h, &rules, &slope), 0);
}

} // namespace
