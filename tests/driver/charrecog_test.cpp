// Reading one box: size rules, refusals, the recognisers' triggers and the
// merge with the engine, with scripted engine and recognisers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "charrecog.h"
#include "pipeline.h"
#include "platform/paths.h"

namespace {

// Scripted engine and recognisers: what they answer and how often they ran.
struct Scripted {
    int16_t engineCodes[4] = {-1, -1, -1, -1};
    int16_t best = 100, second = 100;
    uint16_t firstCodes[5] = {};
    int score = 0;
    uint16_t secondCode = 0;
    int engineCalls = 0, firstCalls = 0, secondCalls = 0, lastMode = 0, lastRange = 0;
} g;

int setRange(int mask, void*)
{
    g.lastRange = mask;
    return 0;
}
int recognize(const uint8_t*, int, int, int16_t* codes, int16_t* distances, void*)
{
    ++g.engineCalls;
    std::memcpy(codes, g.engineCodes, sizeof g.engineCodes);
    distances[0] = g.best;
    distances[1] = g.second;
    return 4;
}
int first(const uint8_t*, uint8_t* result, int, int mode)
{
    ++g.firstCalls;
    g.lastMode = mode;
    for (int k = 0; k < 5; ++k) {
        result[2 * k] = static_cast<uint8_t>(g.firstCodes[k] & 0xFF);
        result[2 * k + 1] = static_cast<uint8_t>(g.firstCodes[k] >> 8);
    }
    result[10] = static_cast<uint8_t>(g.score);
    return 0;
}
int second(const uint8_t*, uint16_t* code)
{
    ++g.secondCalls;
    *code = g.secondCode;
    return 0;
}

class CharRecogBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = Scripted{};
        page_.allocate(400, 200, 1);
        grey_.allocate(400, 200, 8);
        fn_.setRange = &setRange;
        fn_.recognize = &recognize;
        fn_.first = &first;
        fn_.second = &second;
        rows_ = corvane::rowPointers(page_);
    }

    // Fills [left, right) x [top, bottom) with ink.
    void draw(int left, int top, int right, int bottom)
    {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                page_.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }

    CharBox read(int area, int index, int left, int top, int right, int bottom, bool withGrey = false, int ink = 0,
                 int lineHeight = 0)
    {
        CharBox b{left, top, right, bottom, {0, 0, 0, 0}, 0};
        corvane::RecogPage p{page_.width, page_.height, withGrey ? &grey_ : nullptr, lineHeight};
        result_ = corvane::recogniseBox(fn_, p, area, index, ink, &b, rows_.data());
        return b;
    }

    std::string cands(const CharBox& b)
    {
        std::string s;
        for (uint8_t c : b.cand)
            s += c ? static_cast<char>(c) : '_';
        return s;
    }

    imaging::Image page_, grey_;
    std::vector<uint8_t*> rows_;
    corvane::RecogFunctions fn_;
    int result_ = 0;
};

TEST_F(CharRecogBox, RefusedAreasAndIndexes)
{
    const std::pair<int, int> refused[] = {{18, 0}, {19, 0}, {3, 191}, {20, 0}, {-1, 0}};
    for (auto [area, index] : refused) {
        CharBox b = read(area, index, 20, 20, 40, 60);
        EXPECT_EQ(result_, -1) << area << " " << index;
        EXPECT_EQ(b.cand[0], '?');
        EXPECT_EQ(b.conf, 0);
    }
    read(0, 190, 20, 20, 40, 60);
    EXPECT_EQ(result_, 0);
}

struct SizeCase {
    const char* name;
    int area, index, left, top, width, height;
    char cand;
    int conf;
};

TEST_F(CharRecogBox, DecidedBySizeOrRefused)
{
    // Ink over the box's rows and one more: the trim keeps the rows above
    // the last inked one.
    const SizeCase cases[] = {
        {"cipher dash 30 x 12", 0, 3, 20, 20, 30, 12, '-', 11},
        {"cipher dash 24 x 12", 0, 3, 20, 20, 24, 12, '-', 0},
        {"cipher plus 22 x 22", 0, 3, 20, 20, 22, 22, '+', 11},
        {"cipher plus 30 x 22", 0, 3, 20, 20, 30, 22, '+', 0},
        {"date mark 5th box", 2, 4, 20, 20, 20, 10, '-', 11},
        {"date mark 8th box", 3, 7, 20, 20, 20, 10, '-', 11},
        {"amount point", 5, 2, 20, 20, 8, 8, '.', 9},
        {"left edge at 9", 0, 3, 9, 20, 30, 40, '?', 0},
        {"top at 9", 0, 3, 20, 9, 30, 40, '?', 0},
        {"wider than 100", 4, 3, 20, 20, 101, 40, '?', 0},
    };
    for (const SizeCase& c : cases) {
        page_.pixels.assign(page_.pixels.size(), 0);
        draw(c.left, c.top, c.left + c.width, c.top + c.height + 1);
        CharBox b = read(c.area, c.index, c.left, c.top, c.left + c.width, c.top + c.height);
        EXPECT_EQ(b.cand[0], c.cand) << c.name;
        EXPECT_EQ(b.conf, c.conf) << c.name;
        EXPECT_EQ(result_, 0) << c.name;
    }
    // The recognisers are asked before a size rule decides (they named
    // nothing here); the engine is not.
    EXPECT_EQ(g.engineCalls, 0);
}

// The size rules on print with the heights they expect and on print with
// the symbols' own proportions or thin strokes. The recognisers read the box
// from its inked rows before a rule decides; a rule gives way when both name
// another character, for the flat rules only when the first is sure or the
// box was brought into the band by the trim alone. Bands scale with the
// line's digits outside 28..36 rows.
TEST_F(CharRecogBox, SizeRulesOnBothKindsOfPrint)
{
    struct Rect {
        int left, top, right, bottom;
    };
    // Shapes at left 20, top 20.
    const std::vector<Rect> dash = {{20, 20, 50, 33}};                      // 30 x 12 after the trim
    const std::vector<Rect> narrowDash = {{20, 20, 44, 33}};                // 24 x 12
    const std::vector<Rect> square = {{20, 20, 42, 43}};                    // 22 x 22
    const std::vector<Rect> wideBar = {{20, 20, 60, 37}};                   // 40 x 16
    const std::vector<Rect> thinOne = {{26, 20, 28, 50}, {20, 50, 34, 54}};  // 2-pixel stem, 4-row foot
    // A star's arm tips of 2 pixels a row above and below a 11-row body.
    const std::vector<Rect> star = {{20, 20, 22, 23}, {20, 23, 40, 34}, {20, 34, 22, 37}};
    // A chevron's tips of 2 pixels a row above and below a 22-row body.
    const std::vector<Rect> chevron = {{20, 20, 22, 24}, {20, 24, 45, 47}, {20, 47, 22, 51}};
    // One row of 20 ink pixels over a row of 2: the trim leaves no height.
    const std::vector<Rect> thinDash = {{20, 20, 40, 21}, {20, 21, 22, 22}};
    // A 30 x 7 dash with a speck of 9 pixels six rows above it, and with a
    // blot of 25 pixels there (more than a speck).
    const std::vector<Rect> speckedDash = {{30, 20, 33, 23}, {20, 29, 50, 36}};
    const std::vector<Rect> blottedDash = {{30, 20, 35, 25}, {20, 31, 50, 38}};
    // A 30 x 9 dash with a speck of 9 pixels two rows below it, and the
    // same speck below a dash of dots (no character of one piece).
    const std::vector<Rect> dustedDash = {{20, 20, 50, 29}, {30, 31, 33, 34}};
    const std::vector<Rect> dottedDash = {{20, 20, 23, 29}, {26, 20, 29, 29}, {32, 20, 35, 29}, {38, 20, 41, 29},
                                          {44, 20, 47, 29}, {30, 31, 33, 34}};
    std::vector<Rect> slash;  // no row with more than 3 ink pixels
    for (int y = 0; y < 30; ++y)
        slash.push_back({20 + (29 - y) / 2, 20 + y, 22 + (29 - y) / 2, 21 + y});
    struct Case {
        const char* name;
        const std::vector<Rect>* shape;
        int lineHeight;
        uint16_t read;   // the first recogniser's code
        int score;       // and score
        uint16_t other;  // the second recogniser's code
        char cand;
        int conf;
    };
    const Case cases[] = {
        // Print with the heights the rules expect: the rules stand.
        {"dash 30 x 12", &dash, 32, '*', 200, '*', '-', 11},
        {"dash 24 x 12", &narrowDash, 32, '*', 200, '*', '-', 0},
        {"plus 22 x 22", &square, 32, '*', 200, '+', '+', 11},
        {"plus, unknown line", &square, 0, '*', 200, '+', '+', 11},
        {"plus read surely, second disagrees", &square, 32, '<', 255, '+', '+', 11},
        {"plus read as plus", &square, 32, '+', 255, '+', '+', 11},
        {"dash read as dash", &dash, 32, '-', 255, '-', '-', 11},
        {"dash, recognisers agree but unsure", &dash, 32, '*', 200, '*', '-', 11},
        // A sure reading of both recognisers is not overruled; in the plus
        // band, where natural symbols and 9-pin symbols stand, their
        // agreement suffices.
        {"dash read surely as *", &dash, 32, '*', 254, '*', '*', 10},
        {"square read surely as <", &square, 32, '<', 255, '<', '<', 11},
        {"square, recognisers agree on /", &square, 32, '/', 200, '/', '/', 3},
        // Brought into a band by the trim: the recognisers' agreed reading.
        {"star trimmed to its bar", &star, 32, '*', 200, '*', '*', 3},
        {"star trimmed to its bar, recognisers disagree", &star, 32, '*', 200, '+', '-', 0},  // 2h not below w
        // Trimmed to under half of its inked rows: read from those rows.
        {"thin 1 trimmed to its foot", &thinOne, 32, '1', 200, '7', '1', 3},
        {"chevron trimmed into the plus band", &chevron, 32, '>', 200, '>', '>', 4},  // asked again: +5
        {"no row of more than 3 pixels", &slash, 32, '/', 200, '/', '/', 3},
        {"dash of one row and a thinner one", &thinDash, 32, '*', 200, '*', '-', 11},
        // Dust above a dash is no part of it.
        {"dash with a speck above", &speckedDash, 32, '*', 200, '*', '-', 11},
        {"dash with a blot above", &blottedDash, 32, '*', 200, '*', '*', 3},
        {"dash with a speck just below", &dustedDash, 32, '*', 200, '*', '-', 11},
        {"dots of a dash with a speck below", &dottedDash, 32, '*', 200, '*', '*', 3},
        // Taller digits (44 rows): dash under 18, plus 29 to 33.
        {"square beside tall digits", &square, 44, '*', 200, '*', '*', 3},
        {"bar 40 x 16 beside tall digits", &wideBar, 44, '*', 200, '*', '-', 11},
        // Shorter digits (24 rows): dash under 10.
        {"dash beside short digits", &dash, 24, '*', 200, '*', '*', 3},
    };
    for (const Case& c : cases) {
        g = Scripted{};
        g.firstCodes[0] = c.read;
        g.score = c.score;
        g.secondCode = c.other;
        page_.pixels.assign(page_.pixels.size(), 0);
        int right = 0, bottom = 0;
        for (const Rect& r : *c.shape) {
            draw(r.left, r.top, r.right, r.bottom);
            right = std::max(right, r.right);
            bottom = std::max(bottom, r.bottom);
        }
        // The box: the shape's ink box, one row short as a cutter may leave it.
        CharBox b = read(0, 3, 20, 20, right, bottom - 1, false, 20000, c.lineHeight);
        EXPECT_EQ(b.cand[0], c.cand) << c.name;
        EXPECT_EQ(b.conf, c.conf) << c.name;
    }
}

TEST(CharRecogRules, BandsScaleOutsideTheExpectedDigitHeights)
{
    for (int line : {0, 28, 32, 36}) {
        const corvane::SizeBands b = corvane::sizeBands(line);
        EXPECT_EQ(b.dash, 13) << line;
        EXPECT_EQ(b.plusLow, 21) << line;
        EXPECT_EQ(b.plusHigh, 24) << line;
        EXPECT_EQ(b.recogLow, 23) << line;
        EXPECT_EQ(b.recogHigh, 31) << line;
    }
    const corvane::SizeBands tall = corvane::sizeBands(44), shortLine = corvane::sizeBands(24);
    EXPECT_EQ(tall.dash, 18);
    EXPECT_EQ(tall.plusLow, 29);
    EXPECT_EQ(tall.plusHigh, 33);
    EXPECT_EQ(shortLine.dash, 10);
    EXPECT_EQ(shortLine.plusLow, 16);
    EXPECT_EQ(shortLine.plusHigh, 18);
}

TEST_F(CharRecogBox, WithoutGreyPageTheRecognisersDecide)
{
    draw(20, 20, 40, 61);
    // Candidates outside the class's set are dropped; score 254 gives 10.
    g.firstCodes[0] = 'X';
    g.firstCodes[1] = '7';
    g.firstCodes[2] = 'Y';
    g.firstCodes[3] = '1';
    g.score = 254;
    CharBox b = read(3, 0, 20, 20, 40, 60);  // class 2: digits and Y M D
    EXPECT_EQ(cands(b), "7Y1_");
    EXPECT_EQ(b.conf, 10);
    EXPECT_EQ(g.engineCalls, 0);
    EXPECT_EQ(g.lastMode, 20000);  // no cipher ink count yet

    struct SecondCase {
        const char* name;
        uint16_t firstCode;
        int score;
        uint16_t secondCode;
        int ink;
        const char* cands;
        int conf;
        int secondCalls;
    };
    const SecondCase cases[] = {
        // "4" below 175: asked; agrees: +5 -> (170 + 5 - 163) / 10
        {"agrees", '4', 170, '4', 0, "41__", 1, 1},
        // disagrees: its code first, -15
        {"disagrees", '4', 170, '9', 0, "941_", 0, 1},
        // at the threshold or above: not asked
        {"sure enough", '4', 180, '9', 0, "41__", 1, 0},
        // mode 1000 (no cipher ink count): not asked
        {"no ink count", '4', 170, '9', -1, "41__", 0, 0},
    };
    for (const SecondCase& c : cases) {
        g = Scripted{};
        g.firstCodes[0] = c.firstCode;
        g.firstCodes[1] = '1';
        g.score = c.score;
        g.secondCode = c.secondCode;
        b = read(4, 0, 20, 20, 40, 60, false, c.ink);
        EXPECT_EQ(g.secondCalls, c.secondCalls) << c.name;
        EXPECT_EQ(cands(b), c.cands) << c.name;
        EXPECT_EQ(b.conf, c.conf) << c.name;
    }
}

TEST_F(CharRecogBox, TallDashGivesWayToTheSecondCandidate)
{
    draw(20, 20, 40, 61);
    g.firstCodes[0] = '-';
    g.firstCodes[1] = '1';
    g.score = 255;
    CharBox b = read(0, 5, 20, 20, 40, 60);
    EXPECT_EQ(cands(b), "1-__");
    EXPECT_EQ(b.conf, 8);  // 245 -> (245 - 163) / 10
}

TEST_F(CharRecogBox, EngineStandsOrMergesWithTheRecognisers)
{
    draw(20, 20, 40, 61);
    struct MergeCase {
        const char* name;
        int area;
        int16_t engine[4];
        int16_t best, second;
        uint16_t recognised[3];
        int score;
        const char* cands;
        int conf;
        bool recognisersRan;
    };
    const MergeCase cases[] = {
        {"sure engine stands", 4, {'7', '1', -1, -1}, 10, 40, {'1'}, 255, "71__", 11, false},
        {"letter stands", 4, {'X', '1', -1, -1}, 10, 12, {'1'}, 255, "X1__", 0, false},
        {"date mark goes to the recognisers", 2, {'Y', '1', -1, -1}, 10, 12, {'Y', '1'}, 255, "Y1__", 11, true},
        {"same first: third cleared", 4, {'7', '1', -1, -1}, 10, 25, {'7', '1', '2'}, 230, "71__", 6, true},
        {"weaker engine second", 4, {'7', '1', -1, -1}, 10, 25, {'1', '2', '3'}, 254, "172_", 9, true},
        {"stronger engine first", 4, {'7', '1', -1, -1}, 10, 25, {'1', '2', '3'}, 180, "712_", 0, true},
    };
    for (const MergeCase& c : cases) {
        g = Scripted{};
        std::memcpy(g.engineCodes, c.engine, sizeof g.engineCodes);
        g.best = c.best;
        g.second = c.second;
        for (int k = 0; k < 3; ++k)
            g.firstCodes[k] = c.recognised[k];
        g.score = c.score;
        CharBox b = read(c.area, 0, 20, 20, 40, 60, true);
        EXPECT_EQ(cands(b), c.cands) << c.name;
        EXPECT_EQ(b.conf, c.conf) << c.name;
        EXPECT_EQ(g.firstCalls > 0, c.recognisersRan) << c.name;
        EXPECT_EQ(g.lastRange, 1 << corvane::areaClass(c.area)) << c.name;
    }
}

TEST(CharRecogRules, ModeAndConfidenceTables)
{
    struct ModeCase {
        long ink, density;
        int mode;
    };
    const ModeCase modes[] = {{-1, 0, 1000},      {0, 0, 20000},      {50, 0, 30000},      {100, 60, 1000},
                              {30001, 51, 30000}, {30001, 50, 20000}, {15000, 15, 20000}, {15000, 14, 1000}};
    for (const ModeCase& m : modes)
        EXPECT_EQ(corvane::recogniserMode(m.ink, m.density), m.mode) << m.ink << " " << m.density;
    // Engine: ratio thresholds 1/3, 2/5, 1/2, 10/16, 10/14, 10/13.
    const std::pair<int, int> engine[] = {{11, 34}, {10, 26}, {9, 21}, {8, 17}, {7, 15}, {6, 14}, {0, 13}};
    for (auto [conf, second] : engine)
        EXPECT_EQ(corvane::engineConfidence(10, second), conf) << second;
    const std::pair<int, int> scores[] = {{255, 11}, {254, 10}, {253, 9}, {173, 1}, {172, 0}, {100, 0}};
    for (auto [score, conf] : scores)
        EXPECT_EQ(corvane::recogniserConfidence(score), conf) << score;
}

// The glyph of area 1's first box: a 6-byte head (length h x w + 6, code, h,
// w), then h rows of 8 bytes from the byte that holds the box's left column,
// zeros past the page's row; "c:\input.txt" holds the last glyph's rows as
// text. Records append.
TEST(TypeGlyph, RecordsAppendAndTheRowsAreWrittenAsText)
{
    ASSERT_TRUE(plat::makeDirs("c:\\"));
    const std::string pnt = plat::resolvePath("c:\\YSFPType.pnt");
    std::remove(pnt.c_str());
    imaging::Image page;
    page.allocate(70, 20, 1);  // 9 bytes a row
    for (int y = 0; y < page.height; ++y)
        for (int k = 0; k < page.stride; ++k)
            page.row(y)[k] = static_cast<uint8_t>(y * 16 + k * 3 + 1);
    auto rows = corvane::rowPointers(page);
    corvane::writeTypeGlyph(rows.data(), page.width, 43, 5, 12, 3, '7');
    corvane::writeTypeGlyph(rows.data(), page.width, 43, 5, 12, 3, '7');

    std::ifstream in(pnt, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(b.size(), 2u * (6 + 3 * 8));
    std::vector<uint8_t> record = {3 * 12 + 6, 0, '7', 0, 3, 12};
    for (int y = 5; y < 8; ++y)
        for (int k = 5; k < 13; ++k)
            record.push_back(k < page.stride ? page.row(y)[k] : 0);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 30), record);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 30, b.end()), record);

    std::ifstream text(plat::resolvePath("c:\\input.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    for (int y = 0; y < 3; ++y) {
        std::string want;
        for (int x = 0; x < 64; ++x)
            want += (record[static_cast<size_t>(6 + y * 8 + x / 8)] >> (7 - x % 8)) & 1 ? '1' : ' ';
        EXPECT_EQ(lines[static_cast<size_t>(y)], want) << y;
    }
}

} // namespace
