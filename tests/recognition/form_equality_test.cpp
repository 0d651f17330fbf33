// Form.dll against the same eraser written over Leptonica's morphology: the
// same cleaned rows, slope and rule count on invoice pages and on pages built
// to sit on the eraser's edges and thresholds.
#include "form.h"
#include "form_page.h"
#include "form_reference.h"
#include "invoicegen/invoicegen.h"
#include "preprocess.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

EraseLineFn eraseLine()
{
    static void* lib = dlopen(RECO_BIN_DIR "Form.dll", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib ? reinterpret_cast<EraseLineFn>(dlsym(lib, "EraseLine")) : nullptr;
}

struct Outcome {
    int result;
    int32_t rules;
    float slope;
    Page page;
};

Outcome run(EraseLineFn erase, const Page& in)
{
    Outcome o{0, -1, 99.f, in};
    std::vector<uint8_t*> rows = o.page.rows();
    int w = in.w, h = in.h;
    o.result = erase(rows.data(), &w, &h, &o.rules, &o.slope);
    EXPECT_EQ(w, in.w);
    EXPECT_EQ(h, in.h);
    return o;
}

// Runs both erasers on the page; true when they agree. Returns the
// reference's outcome through `want`.
bool agree(const Page& in, Outcome* want = nullptr)
{
    const EraseLineFn erase = eraseLine();
    if (!erase) return false;
    Outcome ref = run(EraseLineReference, in);
    const Outcome got = run(erase, in);
    EXPECT_EQ(got.result, ref.result);
    EXPECT_EQ(got.rules, ref.rules);
    EXPECT_EQ(std::bit_cast<uint32_t>(got.slope), std::bit_cast<uint32_t>(ref.slope)) << got.slope << " against " << ref.slope;
    int differ = 0, fx = -1, fy = -1;
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.stride * 8; ++x) {
            const size_t i = static_cast<size_t>(y) * in.stride + x / 8;
            if (((got.page.data[i] ^ ref.page.data[i]) >> (7 - (x & 7))) & 1 && differ++ == 0) fx = x, fy = y;
        }
    EXPECT_EQ(differ, 0) << "pixels differ, the first at (" << fx << ", " << fy << ")";
    const bool same = got.result == ref.result && got.rules == ref.rules &&
                      std::bit_cast<uint32_t>(got.slope) == std::bit_cast<uint32_t>(ref.slope) && differ == 0;
    if (want) *want = std::move(ref);
    return same;
}

Page fromRows(int w, int h, const std::function<const uint8_t*(int)>& row)
{
    Page p(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(p.data.data() + static_cast<size_t>(y) * p.stride, row(y), p.stride);
    return p;
}

// Invoice pages of both layouts as the driver hands them to the eraser:
// 1-bit pages as scanned, grey pages enlarged below 2500 columns (by 2 up to
// 1650) and binarised by the page's method. Each page is compared again
// after its first pass, with the remnants of the rules on it.
TEST(FormEquality, InvoicePages)
{
    using invoicegen::PixelDepth;
    using invoicegen::PrintFont;
    const struct {
        uint64_t seed;
        int kind;
        PixelDepth depth;
        int dpi;
        double skew, noise, fade;
        PrintFont font;
        int binMethod;
    } pages[] = {
        {31, 1, PixelDepth::Bit1, 300, 0.0, 0.0, 0.0, PrintFont::DejaVuMono, 0},
        {32, 2, PixelDepth::Bit1, 300, 1.5, 0.5, 0.0, PrintFont::DotMatrix, 0},
        {33, 1, PixelDepth::Bit1, 300, -1.5, 0.8, 0.4, PrintFont::Pins9, 0},
        {34, 2, PixelDepth::Bit1, 200, 0.6, 0.3, 0.2, PrintFont::Pins24, 0},
        {35, 1, PixelDepth::Grey8, 200, 0.7, 0.0, 0.0, PrintFont::OcrB, 0},
        {36, 2, PixelDepth::Grey8, 150, -1.1, 0.6, 0.0, PrintFont::DotMatrix, 3},
        {37, 1, PixelDepth::Grey8, 300, 1.2, 0.3, 0.3, PrintFont::Pins24, 6},
        {38, 2, PixelDepth::Grey8, 200, -0.3, 0.8, 0.0, PrintFont::NarrowSans, 2},
        {39, 1, PixelDepth::Grey8, 150, 1.5, 0.0, 0.5, PrintFont::LiberationMono, 5},
        {40, 2, PixelDepth::Grey8, 300, -0.8, 0.4, 0.0, PrintFont::Pins9, 1},
    };
    for (const auto& pg : pages) {
        SCOPED_TRACE(testing::Message() << "seed " << pg.seed << ", dpi " << pg.dpi << ", skew " << pg.skew);
        invoicegen::PageOptions o;
        o.seed = pg.seed;
        o.kind = pg.kind;
        o.depth = pg.depth;
        o.dpi = pg.dpi;
        o.skewDegrees = pg.skew;
        o.noise = pg.noise;
        o.fade = pg.fade;
        o.font = pg.font;
        ASSERT_EQ(invoicegen::validateOptions(o), "");
        const invoicegen::Image img = invoicegen::renderPage(o).image;
        Page page(0, 0);
        if (pg.depth == PixelDepth::Bit1) {
            page = fromRows(img.width, img.height, [&](int y) { return img.row(y); });
        } else {
            corvane::Image grey;
            grey.allocate(img.width, img.height, 8);
            for (int y = 0; y < img.height; ++y) std::memcpy(grey.row(y), img.row(y), img.width);
            if (grey.width < 2500) grey = grey.width <= 1650 ? corvane::enlargeBy2(grey) : corvane::enlargeBy3Half(grey);
            const corvane::Image bin = corvane::binarise(grey, pg.binMethod);
            page = fromRows(bin.width, bin.height, [&](int y) { return bin.row(y); });
        }
        Outcome first{0, 0, 0.f, Page(0, 0)};
        ASSERT_TRUE(agree(page, &first));
        EXPECT_GE(first.rules, 5);  // the comparison covers the form's rules
        EXPECT_TRUE(agree(first.page));
    }
}

// Rules of n pixels from column x0 (vertical: from row x0) in row y, t thick.
void hrule(Page& p, int x0, int n, int y, int t = 1)
{
    for (int x = x0; x < x0 + n; ++x)
        for (int d = 0; d < t; ++d) p.set(x, y + d);
}
void vrule(Page& p, int y0, int n, int x, int t = 1)
{
    for (int y = y0; y < y0 + n; ++y)
        for (int d = 0; d < t; ++d) p.set(x + d, y);
}

// Pages at the eraser's edges: the page's own size and border, run lengths
// either side of the opening lengths (a piece of 25 half pixels; a chain of
// 75, which a lone piece of 69 makes with its bridged ends), gaps either side
// of the bridge, print either side of the solidity
// share, and strokes crossing rules.
TEST(FormEquality, EdgeCases)
{
    const struct {
        const char* name;
        int w, h;
        std::function<void(Page&)> draw;
    } cases[] = {
        {"blank 1 x 1", 1, 1, [](Page&) {}},
        {"ink 1 x 1", 1, 1, [](Page& p) { p.set(0, 0); }},
        {"ink 2 x 3", 2, 3, [](Page& p) { hrule(p, 0, 2, 0, 3); }},
        {"a column 1 wide, all ink", 1, 700, [](Page& p) { vrule(p, 0, 700, 0); }},
        {"a row 1 high, all ink", 900, 1, [](Page& p) { hrule(p, 0, 900, 0); }},
        {"rows 2 high, 3 ruled from the right edge", 301, 2, [](Page& p) { hrule(p, 1, 300, 0, 2); }},
        {"rules on all four edges, odd width",
         1001, 777,
         [](Page& p) {
             hrule(p, 0, 1001, 0);
             hrule(p, 0, 1001, 775, 2);
             vrule(p, 0, 777, 0, 2);
             vrule(p, 0, 777, 1000);
             hrule(p, 300, 200, 388, 3);  // a stroke crossing into both
         }},
        {"padding bits past the width set",
         61, 200,
         [](Page& p) {
             for (int y = 0; y < p.h; ++y) p.data[static_cast<size_t>(y) * p.stride + 7] |= 0x07;
             vrule(p, 10, 180, 59, 2);
         }},
        {"widths either side of a word of half pixels",
         1300, 480,
         [](Page& p) {
             // Rules ending at every column near 64 and 128 half pixels.
             for (int i = 0; i < 40; ++i) hrule(p, 0, 120 + i + (i / 20) * 110, 10 + 12 * i, 1 + i % 3);
             for (int i = 0; i < 20; ++i) vrule(p, 0, 120 + i + (i / 10) * 120, 600 + 30 * i + i % 2, 1 + i % 2);
         }},
        {"pieces either side of 25 half pixels, chains either side of 75",
         1600, 1400,
         [](Page& p) {
             int y = 10;
             for (int n : {48, 49, 50, 51, 52, 53, 54, 134, 135, 136, 137, 138, 139, 140, 141, 142})
                 for (int x0 : {20, 21}) {
                     hrule(p, x0, n, y);
                     vrule(p, 20 + (y - 10) / 2, n, 1200 + (x0 - 20) * 30 + (y % 40) * 4);
                     y += 20;
                 }
         }},
        {"broken hairlines, gaps either side of the bridge",
         1800, 1500,
         [](Page& p) {
             int y = 20;
             for (int gap = 9; gap <= 19; ++gap)
                 for (int piece : {50, 52, 60}) {
                     for (int x = 30; x < 700; x += piece + gap) hrule(p, x, piece, y);
                     for (int yy = 20; yy < 700; yy += piece + gap) vrule(p, yy, piece, 900 + (y - 20) / 2);
                     y += 24;
                 }
         }},
        {"dashes and dot rows either side of 85 of 100 columns",
         1400, 1000,
         [](Page& p) {
             int y = 20;
             for (int period : {10, 20, 40})
                 for (int off = 1; off <= period / 5 + 1; ++off) {
                     for (int x = 40; x < 640; x += period) hrule(p, x, period - off, y, 3);
                     for (int yy = 40; yy < 640; yy += period) vrule(p, yy, period - off, 800 + (y - 20) * 2, 3);
                     y += 30;
                 }
             for (int x = 40; x < 700; x += 6) hrule(p, x, 4, 900, 4);  // dot-matrix print
         }},
        {"rules with ink in exactly 85 of 100 columns (rows) of their box",
         1000, 1000,
         [](Page& p) {
             // 400 pixels from an even column, 3 (4) single pixels of every 20
             // missing: solid at half resolution, 340 (320) with ink in full.
             for (int missing : {3, 4})
                 for (int a = 40; a < 440; ++a) {
                     const int i = (a - 40) % 20;
                     if (i == 5 || i == 11 || i == 17 || (missing == 4 && i == 8)) continue;
                     p.set(a, 40 * missing);
                     p.set(200 * missing, 500 + a);
                 }
         }},
        {"skewed rules with strokes across them",
         1500, 1200,
         [](Page& p) {
             const double s = std::tan(1.5 * 3.14159265358979 / 180);
             for (int y0 = 100; y0 < 1100; y0 += 160)
                 for (int x = 50; x < 1450; ++x) p.set(x, static_cast<int>(std::lround(y0 + s * x)));
             for (int x0 = 60; x0 < 1450; x0 += 350)
                 for (int y = 80; y < 1120; ++y)
                     for (int t = 0; t < 2; ++t) p.set(static_cast<int>(std::lround(x0 - s * y)) + t, y);
             for (int y0 = 100; y0 < 1100; y0 += 160)
                 for (int x = 120; x < 1400; x += 37) vrule(p, static_cast<int>(y0 + s * x) - 10 + x % 7, 22, x, 1 + x % 3);
             for (int x0 = 60; x0 < 1450; x0 += 350)
                 for (int y = 120; y < 1100; y += 41) hrule(p, x0 - 11 + y % 5, 24, y, 1 + y % 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page p(c.w, c.h);
        c.draw(p);
        EXPECT_TRUE(agree(p));
    }
}

// Random pages from 1 to 900 pixels a side: rules of any length, thickness,
// slope and breakage, strokes and specks, as a sweep over what the cases
// above do not reach.
TEST(FormEquality, RandomPages)
{
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&](int n) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<int>((z ^ (z >> 31)) % static_cast<uint64_t>(n));
    };
    int withRules = 0;
    for (int i = 0; i < 300; ++i) {
        const int w = 1 + next(i % 4 ? 900 : 70), h = 1 + next(i % 5 ? 900 : 70);
        Page p(w, h);
        for (int k = next(30); k > 0; --k) {
            const bool vertical = next(2);
            const int len = 20 + next(600), t = 1 + next(4), x0 = next(w + 40) - 20, y0 = next(h + 40) - 20;
            const double slope = (next(61) - 30) / 1000.0;
            const int period = 20 + next(80), gap = next(3) ? 0 : 1 + next(12);
            for (int a = 0; a < len; ++a) {
                if (a % period < gap) continue;
                const int across = static_cast<int>(std::lround(slope * a));
                for (int d = 0; d < t; ++d) vertical ? p.set(x0 - across + d, y0 + a) : p.set(x0 + a, y0 + across + d);
            }
        }
        for (int k = next(300); k > 0; --k) {
            const int x0 = next(w), y0 = next(h), bw = 1 + next(next(4) ? 5 : 40), bh = 1 + next(next(4) ? 5 : 40);
            for (int y = y0; y < y0 + bh; ++y)
                for (int x = x0; x < x0 + bw; ++x) p.set(x, y);
        }
        if (next(4) == 0 && w % 8)
            for (int y = 0; y < h; ++y) p.data[static_cast<size_t>(y) * p.stride + p.stride - 1] |= static_cast<uint8_t>(0xFF >> (w % 8));
        SCOPED_TRACE(testing::Message() << "page " << i << ", " << w << " x " << h);
        Outcome want{0, 0, 0.f, Page(0, 0)};
        ASSERT_TRUE(agree(p, &want));
        withRules += want.rules > 0;
    }
    EXPECT_GE(withRules, 100);  // the sweep reaches the rules
}

} // namespace
