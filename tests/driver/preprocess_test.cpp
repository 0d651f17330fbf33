#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "preprocess.h"

using imaging::Image;

namespace {

Image grey(int w, int h, int value, int dpi = 300)
{
    Image img;
    img.allocate(w, h, 8);
    img.xres = img.yres = dpi;
    std::fill(img.pixels.begin(), img.pixels.end(), static_cast<uint8_t>(value));
    return img;
}

Image bits(int w, int h, uint8_t fill = 0)
{
    Image img;
    img.allocate(w, h, 1);
    std::fill(img.pixels.begin(), img.pixels.end(), fill);
    return img;
}

void fill(Image& img, int x0, int y0, int x1, int y1, int value)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            img.row(y)[x] = static_cast<uint8_t>(value);
}

bool ink(const Image& b, int x, int y) { return (b.row(y)[x >> 3] >> (7 - (x & 7))) & 1; }

void setInk(Image& b, int x, int y)
{
    b.row(y)[x >> 3] = static_cast<uint8_t>(b.row(y)[x >> 3] | (0x80 >> (x & 7)));
}

int inkCount(const Image& b)
{
    int n = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            n += ink(b, x, y);
    return n;
}

// Ink count inside [x0, x1) x [y0, y1).
int inkIn(const Image& b, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += ink(b, x, y);
    return n;
}

std::vector<int> rowOf(const Image& img, int y)
{
    return std::vector<int>(img.row(y), img.row(y) + img.width);
}

}  // namespace

TEST(PreprocessColour, GreyFromBlueGreenRed)
{
    struct Case {
        int b, g, r, grey;
    };
    const Case cases[] = {
        {100, 100, 100, 100},  // t = 0
        {10, 20, 0, 42},       // t = 10/4 + 20 = 22 on max(B, G) = 20
        {200, 100, 50, 255},   // 200 + 87 limited to 255
        {50, 100, 200, 66},    // t = -37 - 100 = -137, quartered to -34
        {3, 0, 1, 3},          // t = -1 quartered toward zero: 0
        {0, 0, 255, 0},        // -79 limited to 0
        {255, 255, 255, 255},
    };
    Image colour;
    colour.allocate(static_cast<int>(std::size(cases)), 2, 24);
    colour.xres = 200;
    colour.yres = 150;
    for (int y = 0; y < 2; ++y)
        for (size_t i = 0; i < std::size(cases); ++i) {
            uint8_t* p = colour.row(y) + 3 * i;  // rows are R, G, B
            p[0] = static_cast<uint8_t>(cases[i].r);
            p[1] = static_cast<uint8_t>(cases[i].g);
            p[2] = static_cast<uint8_t>(cases[i].b);
        }
    const Image g = corvane::colourToGrey(colour);
    ASSERT_EQ(g.bpp, 8);
    EXPECT_EQ(g.width, colour.width);
    EXPECT_EQ(g.height, 2);
    EXPECT_EQ(g.xres, 200);
    EXPECT_EQ(g.yres, 150);
    for (int y = 0; y < 2; ++y)
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(g.row(y)[i], cases[i].grey) << "B,G,R " << cases[i].b << "," << cases[i].g << "," << cases[i].r;
}

TEST(PreprocessColour, TheHeaderBandKeepsInkOfEveryColour)
{
    // A blue form: dropped by the conversion, but not in the top tenth,
    // where the title's marks stand.
    Image colour;
    colour.allocate(4, 100, 24);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = colour.row(y) + 3 * x;
            p[0] = 40, p[1] = 80, p[2] = 150;  // R, G, B
        }
    const Image g = corvane::colourToGrey(colour);
    EXPECT_EQ(g.row(0)[0], 40);
    EXPECT_EQ(g.row(9)[3], 40);
    EXPECT_EQ(g.row(10)[0], 217);  // 150 + (110 / 4 + 40)
    EXPECT_EQ(g.row(99)[0], 217);
}

TEST(PreprocessEnlarge, ByTwoInterpolatesHalvesAndCopiesTheLastRowAndColumn)
{
    Image src = grey(3, 2, 0, 150);
    const int rows[2][3] = {{10, 21, 200}, {30, 41, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.row(y)[x] = static_cast<uint8_t>(rows[y][x]);
    const Image out = corvane::enlargeBy2(src);
    ASSERT_EQ(out.width, 6);
    ASSERT_EQ(out.height, 4);
    EXPECT_EQ(out.xres, 300);
    EXPECT_EQ(out.yres, 300);
    EXPECT_EQ(rowOf(out, 0), (std::vector<int>{10, 15, 21, 110, 200, 200}));
    EXPECT_EQ(rowOf(out, 1), (std::vector<int>{20, 24, 30, 65, 100, 100}));  // halves rounded down each
    EXPECT_EQ(rowOf(out, 2), (std::vector<int>{30, 35, 41, 20, 0, 0}));
    EXPECT_EQ(rowOf(out, 3), rowOf(out, 2));  // the final odd row copies the row above
}

TEST(PreprocessEnlarge, ByThreeHalvesFillsRowsZeroTwoThreeAndOddLastPixel)
{
    Image src = grey(5, 3, 0, 200);
    const int rows[3][5] = {{11, 31, 100, 201, 77}, {0, 255, 50, 51, 9}, {255, 255, 255, 255, 255}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            src.row(y)[x] = static_cast<uint8_t>(rows[y][x]);
    const Image out = corvane::enlargeBy3Half(src);
    ASSERT_EQ(out.width, 7);
    ASSERT_EQ(out.height, 4);
    EXPECT_EQ(out.xres, 300);
    EXPECT_EQ(rowOf(out, 0), (std::vector<int>{11, 20, 31, 100, 150, 201, 77}));
    EXPECT_EQ(rowOf(out, 1), (std::vector<int>{5, 73, 142, 75, 100, 125, 42}));
    EXPECT_EQ(rowOf(out, 2), (std::vector<int>{0, 127, 255, 50, 50, 51, 9}));
    EXPECT_EQ(rowOf(out, 3), (std::vector<int>{255, 254, 255, 255, 254, 255, 255}));

    // An even height: rows 0 and 2 filled, row 1 between them.
    const Image two = corvane::enlargeBy3Half(grey(4, 2, 101));
    EXPECT_EQ(two.width, 6);
    EXPECT_EQ(two.height, 3);
    EXPECT_EQ(rowOf(two, 1), (std::vector<int>(6, 100)));
}

TEST(PreprocessInput, PagesOfTheWrongDepthGiveEmptyOrBlankResults)
{
    Image colour;
    colour.allocate(20, 10, 24);
    std::fill(colour.pixels.begin(), colour.pixels.end(), uint8_t{0});
    const Image mono = bits(20, 10, 0xFF);
    EXPECT_EQ(corvane::colourToGrey(grey(20, 10, 0)).width, 0);
    EXPECT_EQ(corvane::enlargeBy2(mono).width, 0);
    EXPECT_EQ(corvane::enlargeBy3Half(colour).width, 0);
    for (int method = 0; method <= 6; ++method) {
        const Image b = corvane::binarise(colour, method);
        EXPECT_EQ(b.bpp, 1);
        EXPECT_EQ(b.width, 20);
        EXPECT_EQ(inkCount(b), 0) << method;
    }
    Image g = grey(100, 100, 0);
    EXPECT_FALSE(corvane::fixPolarity(g));
    // One-pixel pages enlarge without reading past their row.
    EXPECT_EQ(rowOf(corvane::enlargeBy2(grey(1, 1, 77)), 1), (std::vector<int>{77, 77}));
    EXPECT_EQ(corvane::enlargeBy3Half(grey(1, 1, 77)).pixels, (imaging::PageBytes{77}));
}

TEST(PreprocessMethod0, ThresholdWalksToThreePercentOrTwentyBeforeThePeak)
{
    // 400 x 400: central area 200 x 200, 3 per cent limit 40000 / 33 = 1212.
    struct Spot {
        int value, count;
    };
    struct Case {
        const char* name;
        int paper;
        std::vector<Spot> spots;
        int threshold;
    };
    const Case cases[] = {
        {"few strokes stop 20 below the paper", 230, {{40, 500}}, 210},
        {"dark share reached", 230, {{40, 1000}, {60, 1000}}, 60},
        {"dark paper walks from the light end", 50, {{240, 300}}, 70},
        {"light share reached on dark paper", 50, {{250, 700}, {200, 700}}, 200},
    };
    for (const Case& c : cases) {
        Image g = grey(400, 400, c.paper);
        // A dark band in the margin does not count.
        fill(g, 0, 0, 400, 60, c.paper >= 100 ? 5 : 255);
        int placed = 0;
        for (const Spot& s : c.spots)
            for (int i = 0; i < s.count; ++i, ++placed)
                g.row(100 + placed / 200)[100 + placed % 200] = static_cast<uint8_t>(s.value);
        EXPECT_EQ(corvane::histogramThreshold(g), c.threshold) << c.name;
    }

    Image g = grey(400, 400, 230);
    fill(g, 100, 100, 300, 105, 40);
    fill(g, 100, 105, 300, 110, 60);
    const Image b = corvane::binarise(g, 0);
    EXPECT_EQ(b.bpp, 1);
    EXPECT_EQ(inkCount(b), 1000);  // below 60 only
    EXPECT_TRUE(ink(b, 100, 100));
    EXPECT_FALSE(ink(b, 100, 105));
    for (int method : {-1, 7})
        EXPECT_EQ(corvane::binarise(g, method).pixels, b.pixels) << method;
}

TEST(PreprocessMethod1, SeparatesInkFromPaperAndLeavesAFlatPageBlank)
{
    Image g = grey(300, 200, 220);
    for (int y = 0; y < 200; ++y)  // mild paper texture
        for (int x = 0; x < 300; ++x)
            g.row(y)[x] = static_cast<uint8_t>(218 + (x * 7 + y * 13) % 5);
    std::vector<std::pair<int, int>> strokes;
    for (int n = 0; n < 12; ++n) {
        const int x0 = 30 + n * 20, y0 = 40 + (n % 3) * 40;
        fill(g, x0, y0, x0 + 4, y0 + 30, 40);
        fill(g, x0, y0, x0 + 14, y0 + 3, 55);
    }
    const int t = corvane::edgeContrastThreshold(g);
    EXPECT_GT(t, 55);
    EXPECT_LE(t, 218);
    const Image b = corvane::binarise(g, 1);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(ink(b, x, y), g.row(y)[x] <= 55) << x << "," << y;

    EXPECT_EQ(corvane::edgeContrastThreshold(grey(300, 200, 128)), 0);
    EXPECT_EQ(inkCount(corvane::binarise(grey(300, 200, 128), 1)), 0);
}

TEST(PreprocessMethod2, MarksStrokesAgainstNeighbourWindowsAndKeepsTheBorderWhite)
{
    Image g = grey(40, 40, 200);
    fill(g, 19, 0, 22, 40, 50);  // vertical stroke across the page
    fill(g, 0, 2, 40, 5, 50);    // a rule inside the top border
    const Image b = corvane::binarise(g, 2);
    EXPECT_EQ(inkCount(b), 3 * 24);
    EXPECT_EQ(inkIn(b, 19, 8, 22, 32), 3 * 24);
    EXPECT_EQ(inkIn(b, 0, 0, 40, 8), 0);
    EXPECT_EQ(inkCount(corvane::binarise(grey(16, 16, 0), 2)), 0);  // border only
}

// 500 x 400 with paper 120; histogram rows 30..199, columns 150..349 (A = 34000);
// tiles of 100 x 50.
Image tiledPage()
{
    Image g = grey(500, 400, 120);
    fill(g, 200, 50, 300, 65, 20);    // 1500 at 20 in tile (2, 1)
    fill(g, 200, 65, 285, 69, 40);    // 340 at 40: 20 x sum passes A here
    fill(g, 200, 70, 300, 75, 105);   // 500 at 105 in tile (2, 1)
    fill(g, 300, 50, 350, 60, 105);   // 500 at 105 in tile (3, 1)
    fill(g, 300, 100, 350, 140, 110); // 2000 at 110 in tile (3, 2)
    return g;
}

TEST(PreprocessTiled, BoundsAndTileThresholdsOfMethodsThreeAndFive)
{
    // Method 3: L1 = 40, L2 = 105. Method 5: L1 = 40, X = 105, L2 = 110.
    // Tile (2, 1): m = 20, u = 20, threshold min(L2, max(40, 100)) = 100.
    // Tiles (3, 1) and (3, 2): u = 4, threshold L2 (at or below counts).
    struct Probe {
        int x, y;
        bool ink3, ink5;
    };
    const Probe probes[] = {
        {210, 55, true, true},    // 20
        {210, 66, true, true},    // 40
        {210, 72, false, false},  // 105 beside strokes
        {310, 55, true, true},    // 105 alone: threshold L2
        {310, 120, false, true},  // 110: above method 3's L2, at method 5's
        {50, 300, false, false},  // paper
    };
    const Image g = tiledPage();
    const Image b3 = corvane::binarise(g, 3);
    const Image b5 = corvane::binarise(g, 5);
    for (const Probe& p : probes) {
        EXPECT_EQ(ink(b3, p.x, p.y), p.ink3) << "method 3 at " << p.x << "," << p.y;
        EXPECT_EQ(ink(b5, p.x, p.y), p.ink5) << "method 5 at " << p.x << "," << p.y;
    }
    EXPECT_EQ(inkCount(b3), 1500 + 340 + 500);
    EXPECT_EQ(inkCount(b5), 1500 + 340 + 500 + 2000);
}

TEST(PreprocessTiled, MethodThreeLeavesAFlatPageBlank)
{
    for (int value : {30, 180})
        EXPECT_EQ(inkCount(corvane::binarise(grey(500, 400, value), 3)), 0) << value;
}

TEST(PreprocessMethod4, MeanMinusAThirdOfTheDeviation)
{
    struct Case {
        const char* name;
        int low, high, highColumns;  // per row of the 80-column centre
        int threshold;
    };
    const Case cases[] = {
        {"half 100, half 200", 100, 200, 40, 134},  // M 150, sd 50
        {"dark and busy stays at 0", 0, 255, 4, 0}, // M 12, sd 55: below zero
        {"uniform", 90, 90, 0, 90},
    };
    for (const Case& c : cases) {
        Image g = grey(100, 100, 0);  // the 10 per cent margin is ignored
        fill(g, 10, 10, 90, 90, c.low);
        fill(g, 10, 10, 10 + c.highColumns, 90, c.high);
        EXPECT_EQ(corvane::meanDeviationThreshold(g), c.threshold) << c.name;
    }
    Image g = grey(100, 100, 0);
    fill(g, 10, 10, 50, 90, 100);
    fill(g, 50, 10, 90, 90, 200);
    const Image b = corvane::binarise(g, 4);
    EXPECT_TRUE(ink(b, 20, 20));
    EXPECT_FALSE(ink(b, 60, 20));
    EXPECT_TRUE(ink(b, 0, 0));
    EXPECT_EQ(inkCount(b), 100 * 100 - 40 * 80);
}

// A global threshold packs every pixel below it as ink and leaves the bits
// past the row's end blank, whatever the width (whole blocks of sixteen
// pixels, the bytes after them, a last partial byte).
TEST(PreprocessMethod4, EveryPixelBelowTheThresholdIsInk)
{
    uint32_t seed = 7;
    for (int w : {1, 7, 8, 15, 16, 17, 31, 33, 64, 71, 130}) {
        Image g = grey(w, 30, 0);
        for (uint8_t& v : g.pixels) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<uint8_t>(seed >> 24);
        }
        const int t = corvane::meanDeviationThreshold(g);
        const Image b = corvane::binarise(g, 4);
        int wrong = 0;
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < w; ++x)
                wrong += ink(b, x, y) != (g.row(y)[x] < t);
            for (int x = w; x < 8 * b.stride; ++x)
                wrong += ink(b, x, y);
        }
        EXPECT_EQ(wrong, 0) << "width " << w << " threshold " << t;
    }
}

TEST(PreprocessMethod6, UniformPagesAndShortPages)
{
    struct Case {
        int w, h, value, inkCount;
    };
    const Case cases[] = {
        {50, 40, 100, 50 * 38},  // undecided blocks get 128: all ink but first and last row
        {50, 40, 200, 0},
        {50, 6, 100, 0},         // no smoothed row
        {5, 20, 100, 5 * 18},    // narrow: only the clamped full window
    };
    for (const Case& c : cases) {
        const Image b = corvane::binarise(grey(c.w, c.h, c.value), 6);
        EXPECT_EQ(inkCount(b), c.inkCount) << c.w << "x" << c.h << " grey " << c.value;
        if (c.inkCount) {
            EXPECT_EQ(inkIn(b, 0, 0, c.w, 1), 0);
            EXPECT_EQ(inkIn(b, 0, c.h - 1, c.w, c.h), 0);
        }
    }
}

TEST(PreprocessMethod6, BlockThresholdsSpreadFromTheInkToTheRestOfThePage)
{
    // Paper darker than 128: the blocks around the square decide near 70, and
    // the sweeps carry that to the paper's undecided blocks, which stay white.
    Image g = grey(64, 64, 120);
    fill(g, 20, 20, 30, 30, 20);
    const Image b = corvane::binarise(g, 6);
    EXPECT_EQ(inkIn(b, 20, 20, 30, 30), 100);
    EXPECT_EQ(inkCount(b), 100);
}

TEST(PreprocessSqrt, RoundedDownWithinTheTable)
{
    const std::pair<int64_t, int> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9},
                                             {16128, 126}, {16129, 127}, {1000000000, 127}};
    for (auto [v, r] : cases)
        EXPECT_EQ(corvane::isqrtTable(v), r) << v;
    for (int v = 0; v <= 16128; ++v) {
        const int r = corvane::isqrtTable(v);
        ASSERT_TRUE(r * r <= v && (r + 1) * (r + 1) > v) << v;
    }
}

TEST(PreprocessPolarity, InvertsANegativeMiddleBandOnly)
{
    // Negative: all ink except one byte.
    Image neg = bits(800, 30, 0xFF);
    neg.row(0)[3] = 0x0F;
    EXPECT_TRUE(corvane::fixPolarity(neg));
    EXPECT_EQ(neg.row(0)[3], 0xF0);
    EXPECT_EQ(inkCount(neg), 4);

    // A normal page with text is left alone.
    Image normal = bits(800, 30, 0);
    for (int x = 0; x < 800; x += 3)
        setInk(normal, x, 12);
    const Image before = normal;
    EXPECT_FALSE(corvane::fixPolarity(normal));
    EXPECT_EQ(normal.pixels, before.pixels);

    // Rows of 58 bytes are not looked at; 59 bytes give one byte column (28).
    Image narrow = bits(58 * 8, 30, 0xFF);
    EXPECT_FALSE(corvane::fixPolarity(narrow));
    EXPECT_EQ(inkCount(narrow), 58 * 8 * 30);
    Image wider = bits(59 * 8, 30, 0xFF);
    EXPECT_TRUE(corvane::fixPolarity(wider));
    EXPECT_EQ(inkCount(wider), 0);

    // A partial last byte is inverted too; its padding stays clear.
    Image odd;
    odd.allocate(803, 30, 1);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 803; ++x)
            setInk(odd, x, y);
    EXPECT_TRUE(corvane::fixPolarity(odd));
    EXPECT_EQ(inkCount(odd), 0);
    EXPECT_EQ(odd.row(5)[100], 0);
}

TEST(PreprocessRect, ClearsTheByteRangeAroundTheRectangleFirst)
{
    const Image g = grey(80, 20, 255);
    Image b = bits(80, 20, 0xFF);
    corvane::rebinariseRect(g, b, 17, 5, 40, 9);
    // Rows 4..9, bytes (17 - 1) / 8 = 2 up to (40 + 1) / 8 = 5, not including it.
    for (int y = 0; y < 20; ++y)
        for (int byte = 0; byte < 10; ++byte) {
            const bool cleared = y >= 4 && y <= 9 && byte >= 2 && byte < 5;
            EXPECT_EQ(b.row(y)[byte], cleared ? 0x00 : 0xFF) << "row " << y << " byte " << byte;
        }
}

TEST(PreprocessRect, SmallRectangleUsesTheLowerOfBaseAndOwnThreshold)
{
    // 10 x 10 (under 500 pixels): left half 90, right half 210, one probe of 134.
    // Base C = 149 - 60 / 3 = 129; own E = 149 - 20 * 60 / 100 = 137.
    Image g = grey(40, 30, 255);
    fill(g, 10, 10, 15, 20, 90);
    fill(g, 15, 10, 20, 20, 210);
    g.row(15)[17] = 134;
    Image b = bits(40, 30);
    corvane::rebinariseRect(g, b, 10, 10, 20, 20);
    EXPECT_FALSE(ink(b, 17, 15));  // between C and E
    EXPECT_EQ(inkIn(b, 10, 10, 15, 20), 50);
    EXPECT_EQ(inkCount(b), 50);
}

TEST(PreprocessRect, LocalWindowsRaiseNoInkBesideADarkStroke)
{
    // 40 x 20 of paper 200, a dark stroke (columns 10..12) and a faint column
    // (13, value 170). C = 175: a global rule would take the faint column; its
    // window (mean 168, deviation 59) gives (181 + 336 - 22) / 3 = 165.
    Image g = grey(60, 40, 0);
    fill(g, 10, 10, 50, 30, 200);
    fill(g, 20, 10, 23, 30, 50);
    fill(g, 23, 10, 24, 30, 170);
    Image b = bits(60, 40, 0xFF);
    corvane::rebinariseRect(g, b, 10, 10, 50, 30);
    EXPECT_EQ(inkIn(b, 20, 10, 23, 30), 60);
    EXPECT_EQ(inkIn(b, 23, 10, 24, 30), 0);
    EXPECT_EQ(inkIn(b, 8, 9, 48, 31), 60);  // the cleared bytes hold only the stroke
    EXPECT_EQ(inkIn(b, 0, 0, 60, 8), 60 * 8);  // outside untouched
}

namespace {

// The rectangle's rule pixel by pixel, each window summed directly.
std::vector<bool> rectReference(const Image& g, int left, int top, int right, int bottom)
{
    const int rw = right - left, rh = bottom - top;
    int64_t sumMeans = 0, sumSquares = 0, total = 0, totalSq = 0;
    for (int y = top; y < bottom; ++y) {
        int64_t s = 0, q = 0;
        for (int x = left; x < right; ++x) {
            s += g.row(y)[x];
            q += g.row(y)[x] * g.row(y)[x];
        }
        sumMeans += s / rw;
        sumSquares += q / rw;
        total += s;
        totalSq += q;
    }
    const int64_t bm = sumMeans / rh, n = int64_t{rw} * rh, em = total / n;
    const int c = static_cast<int>(bm - corvane::isqrtTable(sumSquares / rh - bm * bm) / 3);
    const int e = static_cast<int>(em - 20 * corvane::isqrtTable(totalSq / n - em * em) / 100);
    int d = rw <= 15 ? rw / 2 - 1 : 7;
    d = std::min(d, rh / 2 - 1);
    std::vector<bool> out;
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            int t = std::min(c, e);
            if (d >= 3 && n >= 500) {
                const int cx = std::clamp(x, d, rw - 1 - d), cy = std::clamp(y, d, rh - 1 - d);
                int64_t s = 0, q = 0;
                for (int yy = cy - d; yy <= cy + d; ++yy)
                    for (int xx = cx - d; xx <= cx + d; ++xx) {
                        const int v = g.row(top + yy)[left + xx];
                        s += v;
                        q += v * v;
                    }
                const int64_t wn = (2 * d + 1) * (2 * d + 1), m = s / wn;
                const int dev = corvane::isqrtTable(q / wn - m * m);
                t = std::min(c, static_cast<int>((e + 2 * m - 2 * (20 * dev / 100)) / 3));
            }
            out.push_back(g.row(top + y)[left + x] < t);
        }
    return out;
}

}  // namespace

TEST(PreprocessRect, MatchesTheWindowRuleOnVariedContent)
{
    // Textured paper, a shadow, strokes of several strengths.
    Image g = grey(160, 120, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            int v = 190 + (x * 31 + y * 17) % 23 - (x > 90 ? 50 : 0);
            if ((x / 6) % 4 == 1 && y % 20 > 4)
                v -= 60 + (x * 7 + y) % 70;
            if (y % 25 == 3)
                v -= 90;
            g.row(y)[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    struct Case {
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {5, 7, 150, 100},  // windows of 15
        {0, 0, 160, 120},  // the whole page
        {40, 10, 52, 110}, // 12 wide: d = 5
        {10, 50, 150, 59}, // 9 rows: d = 3
        {10, 50, 150, 57}, // 7 rows: d = 2, one threshold
        {20, 20, 40, 40},  // 400 pixels: one threshold
    };
    for (const Case& c : cases) {
        Image b = bits(160, 120);
        corvane::rebinariseRect(g, b, c.left, c.top, c.right, c.bottom);
        const std::vector<bool> want = rectReference(g, c.left, c.top, c.right, c.bottom);
        int wrong = 0, inked = 0;
        for (int y = c.top; y < c.bottom; ++y)
            for (int x = c.left; x < c.right; ++x) {
                inked += ink(b, x, y);
                wrong += ink(b, x, y) != want[static_cast<size_t>((y - c.top) * (c.right - c.left) + x - c.left)];
            }
        EXPECT_EQ(wrong, 0) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
        EXPECT_GT(inked, 0);
    }
}

TEST(PreprocessDeskew, StripWidth)
{
    const std::pair<double, int> cases[] = {{0.004, 250}, {-0.004, 250}, {0.02, 50}, {0.3, 3},
                                            {1.0, 1},     {0.0000005, 0}, {0.0, 0}};
    for (auto [s, k] : cases)
        EXPECT_EQ(corvane::shearStripWidth(s), k) << s;

    Image g = grey(300, 200, 200);
    fill(g, 10, 10, 290, 12, 0);
    const Image before = g;
    corvane::deskew(g, 0.0000009);
    EXPECT_EQ(g.pixels, before.pixels);
    corvane::deskew(g, 0.001);  // strips of 1000: wider and taller than the page
    EXPECT_EQ(g.pixels, before.pixels);
}

namespace {

// A frame turned by the slope (rules falling to the right for a positive
// slope), 1-bit or grey: a horizontal rule through (300, 200) and a vertical one.
Image skewedFrame(int bpp, double s)
{
    Image img = bpp == 1 ? bits(600, 400) : grey(600, 400, 255);
    auto put = [&](int x, int y) {
        if (bpp == 1)
            setInk(img, x, y);
        else
            img.row(y)[x] = 0;
    };
    for (int x = 50; x < 550; ++x)
        put(x, static_cast<int>(std::lround(200 + s * (x - 300))));
    for (int y = 50; y < 350; ++y)
        put(static_cast<int>(std::lround(300 - s * (y - 200))), y);
    return img;
}

bool dark(const Image& img, int x, int y) { return img.bpp == 1 ? ink(img, x, y) : img.row(y)[x] < 128; }

}  // namespace

TEST(PreprocessDeskew, StraightensRulesOfEitherSlopeOnBothDepths)
{
    for (int bpp : {1, 8})
        for (double s : {0.02, -0.02}) {
            Image img = skewedFrame(bpp, s);
            corvane::deskew(img, s);
            // The horizontal rule: one row within +-1 over its length, away from the vertical one.
            int lo = 400, hi = -1;
            for (int x = 80; x < 520; ++x) {
                if (x > 280 && x < 320)
                    continue;
                for (int y = 150; y < 250; ++y)
                    if (dark(img, x, y)) {
                        lo = std::min(lo, y);
                        hi = std::max(hi, y);
                    }
            }
            EXPECT_LE(hi - lo, 2) << "bpp " << bpp << " slope " << s;
            EXPECT_NEAR((lo + hi) / 2, 200, 3);
            // The vertical rule: one column within +-1.
            int left = 600, right = -1;
            for (int y = 80; y < 320; ++y) {
                if (y > 180 && y < 220)
                    continue;
                for (int x = 250; x < 350; ++x)
                    if (dark(img, x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            }
            EXPECT_LE(right - left, 2) << "bpp " << bpp << " slope " << s;
            EXPECT_NEAR((left + right) / 2, 300, 3);
        }
}

TEST(PreprocessDeskew, ShiftedInAreaIsWhiteAndSizeKept)
{
    // 600 x 400 at 0.02: 12 column strips shifted +5 .. -6 rows, 8 row strips -4 .. +3 columns.
    for (int bpp : {1, 8}) {
        Image img = bpp == 1 ? bits(600, 400, 0xFF) : grey(600, 400, 100);
        corvane::deskew(img, 0.02);
        EXPECT_EQ(img.width, 600);
        EXPECT_EQ(img.height, 400);
        auto white = [&](int x, int y) { return bpp == 1 ? !ink(img, x, y) : img.row(y)[x] == 255; };
        EXPECT_TRUE(white(10, 2)) << bpp;    // first column strip moved down by 5
        EXPECT_FALSE(white(10, 6)) << bpp;
        EXPECT_TRUE(white(598, 100)) << bpp; // rows 100..149 moved left by 2
        EXPECT_FALSE(white(597, 100)) << bpp;
        EXPECT_TRUE(white(590, 396)) << bpp; // last column strip moved up by 6
        EXPECT_FALSE(white(300, 200)) << bpp;
    }
}
