// Page analysis on drawn fixtures and generated pages: the frame and tilt
// results, the slots of each layout, the cutters and the block rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis.h"
#include "blocks.h"
#include "cutting.h"
#include "glyphs.h"
#include "render.h"
#include "ink.h"
#include "invoicegen/invoicegen.h"
#include "layout.h"
#include "latchetpage/page.h"

using namespace latchet;

namespace {

// A 300-dpi page in memory (2800 x 2200, the driver's working size).
struct Sheet {
    static constexpr int kW = 2800, kH = 2200, kStride = (kW + 7) / 8;
    std::vector<uint8_t> bits = std::vector<uint8_t>(static_cast<size_t>(kStride) * kH, 0);
    std::vector<uint8_t*> rows;
    Sheet()
    {
        for (int y = 0; y < kH; ++y) rows.push_back(bits.data() + static_cast<size_t>(y) * kStride);
    }
    void fill(int l, int t, int r, int b)
    {
        for (int y = std::max(t, 0); y < std::min(b, kH); ++y)
            for (int x = std::max(l, 0); x < std::min(r, kW); ++x) rows[y][x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    // A ring, as a digit's ink: the recogniser is scripted, only the shape's box counts.
    void glyph(int l, int t, int w, int h)
    {
        fill(l, t, l + w, t + 4);
        fill(l, t + h - 4, l + w, t + h);
        fill(l, t, l + 4, t + h);
        fill(l + w - 4, t, l + w, t + h);
    }
    void use() { setMemoryImage(kW, kH, rows.data()); }
};

// The header band: 13 marks (layout 1) or 15 (layout 2) 56 columns wide
// at a pitch of 78, the eleventh flat; `drop` lowers the last two.
void header(Sheet& s, int layout, int drop = 0, int marks = 0, int flatWidth = 56, int flatHeight = 10)
{
    const int n = marks ? marks : layout == 1 ? 13 : 15;
    for (int i = 0; i < n; ++i) {
        const int left = 760 + 78 * i, top = 70 + (i >= n - 2 ? drop : 0);
        if (i == 10)
            s.fill(left + (56 - flatWidth) / 2, top + 26, left + (56 + flatWidth) / 2, top + 26 + flatHeight);
        else
            s.fill(left, top, left + 56, top + 60);
    }
}

// The date in its fixed cells from column 442, row 262: eight digits and the
// year and month marks; `drop` lowers the day's two digits.
void date(Sheet& s, int drop = 0)
{
    static const int cells[8][2] = {{0, 25}, {25, 55}, {59, 83}, {91, 112}, {145, 172}, {175, 203}, {230, 260}, {265, 290}};
    for (int i = 0; i < 8; ++i) s.glyph(442 + cells[i][0] + 2, 262 + (i >= 6 ? drop : 0), cells[i][1] - cells[i][0] - 4, 32);
    s.glyph(442 + 118, 264, 22, 28);
    s.glyph(442 + 209, 264, 18, 28);
}

// Cipher lines of 36 glyphs (4 lines at layout 1's place); one column of
// the first line may hold a small glyph whose foot stands `lift` rows above
// its neighbours' feet.
void cipher(Sheet& s, int lines, int smallColumn = -1, int lift = 0)
{
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < 36; ++c) {
            const int left = 1458 + c * 30, top = 444 + l * 53;
            if (l == 0 && c == smallColumn)
                s.glyph(left + 2, top + 32 - lift - 16, 16, 16);
            else
                s.glyph(left, top, 20, 32);
        }
}

// The recogniser: codes from the test's script, confidence 11 by default.
std::function<void(int block, int index, CharBox* box)> g_script;
int g_calls = 0;

int32_t scripted(int32_t block, int32_t index, int32_t, CharBox* box, uint8_t**)
{
    ++g_calls;
    box->cand[0] = '8';
    box->cand[1] = 0;
    box->conf = 11;
    if (g_script) g_script(block, index, box);
    return 0;
}

// Date boxes read as "2010Y02M20", the rest as "8".
void dateScript(int block, int index, CharBox* box)
{
    if (block == 2 && index < 10) box->cand[0] = static_cast<uint8_t>("2010Y02M20"[index]);
}

class Analysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        endImage();
        resetPageState();
        state().recogniser = &scripted;
        g_script = dateScript;
        g_calls = 0;
    }
    void TearDown() override
    {
        endImage();
        state().recogniser = nullptr;
        g_script = nullptr;
    }
    // GetBlock as the export runs it, into a buffer filled with a sentinel.
    int getBlock(std::vector<uint8_t>& buffer)
    {
        buffer.assign(sizeof(BlockBuffer), 0xAB);
        resetPageState();
        const int r = analysePage();
        if (r == 1) copyBlocks(reinterpret_cast<BlockBuffer*>(buffer.data()));
        return r;
    }
    static bool untouched(const std::vector<uint8_t>& buffer)
    {
        for (uint8_t b : buffer)
            if (b != 0xAB) return false;
        return true;
    }
    static std::string slotText(const std::vector<uint8_t>& buffer, int slot)
    {
        const auto* b = reinterpret_cast<const BlockBuffer*>(buffer.data());
        std::string s;
        for (int i = 0; i < kBoxesPerBlock && b->box[slot][i].bottom; ++i) s += b->box[slot][i].cand[0] ? char(b->box[slot][i].cand[0]) : '_';
        return s;
    }
};

} // namespace

TEST_F(Analysis, NoHeaderBandIsNoFrame)
{
    Sheet blank;
    blank.use();
    std::vector<uint8_t> buffer;
    EXPECT_EQ(getBlock(buffer), 0);
    EXPECT_TRUE(untouched(buffer));

    // A date without the header band above it, and without cipher lines.
    Sheet dateOnly;
    date(dateOnly);
    dateOnly.use();
    EXPECT_EQ(getBlock(buffer), 0);
    EXPECT_TRUE(untouched(buffer));
}

TEST_F(Analysis, TitleLostToTheBinarisationLeavesTheCipherLinesToShowTheForm)
{
    // A readable date and cipher without the header band above them (a
    // title printed lighter than the data): the cipher's lines show the
    // form and its layout.
    for (int lines : {4, 5}) {
        SCOPED_TRACE(lines);
        Sheet form;
        date(form);
        cipher(form, lines);
        form.use();
        std::vector<uint8_t> buffer;
        EXPECT_EQ(getBlock(buffer), 1);
        EXPECT_EQ(slotText(buffer, 19), lines == 4 ? "01" : "02");
        EXPECT_EQ(slotText(buffer, 2), "2010Y02M20");
        EXPECT_EQ(slotText(buffer, 0).size(), lines * 36u);
        endImage();
    }
}

TEST_F(Analysis, TiltBeyondToleranceIsRefusedUntouched)
{
    const struct {
        const char* name;
        int headerDrop, headerMarks, dateDrop, result;
        int turned;  // windows placed with rotation: 1 yes, 0 no, -1 either
    } cases[] = {
        {"both estimates 13 rows down", 13, 0, 13, 5, 1},
        {"both estimates 15 rows up", -15, 0, -15, 5, 1},
        {"header 13, date 12", 13, 0, 12, 1, 1},
        {"opposite ways", 14, 0, -14, 1, -1},
        {"nine marks: no header estimate", 14, 9, 14, 1, 1},
        {"a date estimate of 19 counts as none", 14, 0, 19, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet s;
        header(s, 1, c.headerDrop, c.headerMarks);
        date(s, c.dateDrop);
        s.use();
        std::vector<uint8_t> buffer;
        EXPECT_EQ(getBlock(buffer), c.result);
        if (c.result == 5) {
            EXPECT_TRUE(untouched(buffer));
        }
        if (c.turned >= 0) {
            EXPECT_EQ(analysis().slope != 0, c.turned == 1) << analysis().dy1 << " " << analysis().dy2;
        }
    }
}

TEST_F(Analysis, SlotsOfEachLayout)
{
    for (int layout : {1, 2}) {
        SCOPED_TRACE(layout);
        invoicegen::PageOptions o;
        o.seed = 40 + static_cast<uint64_t>(layout);
        o.kind = layout;
        o.depth = invoicegen::PixelDepth::Bit1;
        const invoicegen::Page p = invoicegen::renderPage(o);
        std::vector<uint8_t*> rows;
        std::vector<uint8_t> bits = p.image.data;
        for (int y = 0; y < p.image.height; ++y) rows.push_back(bits.data() + static_cast<size_t>(y) * p.image.stride);
        setMemoryImage(p.image.width, p.image.height, rows.data());
        std::vector<uint8_t> buffer;
        ASSERT_EQ(getBlock(buffer), 1);
        for (int slot : {6, 11, 14, 15}) {
            const bool empty = layout == 1 || slot == 11;
            EXPECT_EQ(slotText(buffer, slot).empty(), empty) << "slot " << slot;
        }
        EXPECT_EQ(slotText(buffer, 18), "");
        EXPECT_EQ(slotText(buffer, 19), layout == 1 ? "01" : "02");
        EXPECT_EQ(slotText(buffer, 0).size(), layout == 1 ? 144u : 180u);
        for (int slot : {2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17}) EXPECT_FALSE(slotText(buffer, slot).empty()) << "slot " << slot;
        if (layout == 2) {
            const std::string s14 = slotText(buffer, 14);
            EXPECT_EQ(s14.back(), '_');  // the caller reads the last character itself
        }
    }
}

TEST_F(Analysis, CipherLinesEndingInDashesAreCutAThirdTimeFurtherLeft)
{
    Sheet s;
    header(s, 1);
    date(s);
    cipher(s, 4);
    s.use();
    // Every line reads "0" but for its last two columns, which read "-":
    // no line passes its check.
    g_script = [](int block, int index, CharBox* box) {
        dateScript(block, index, box);
        if (block == 0) box->cand[0] = (box->left - 1458 + 15) / 30 >= 34 ? '-' : '0';
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    EXPECT_EQ(analysis().cipherShift, 2);
    EXPECT_TRUE(analysis().cipherRecut);
    // A block placed after the cipher moves 50 pixels left with it.
    const Window& w = state().areas[8].window;
    const Window& d = state().areas[2].window;
    EXPECT_LE(w.left, d.right + blockParams(8, 1).place.dx - 50 + 2);
}

TEST_F(Analysis, RaisedPlusInTheCipherIsAStar)
{
    for (int lift : {7, 8, 9, 12}) {
        SCOPED_TRACE(lift);
        Sheet s;
        header(s, 1);
        date(s);
        cipher(s, 4, 10, lift);
        // Dust on the line's foot under the raised glyph, two specks of 12
        // pixels one on the other, is no part of it.
        s.fill(1458 + 10 * 30 + 8, 444 + 26, 1458 + 10 * 30 + 11, 444 + 30);
        s.fill(1458 + 10 * 30 + 10, 444 + 30, 1458 + 10 * 30 + 13, 444 + 34);
        s.use();
        g_script = [](int block, int index, CharBox* box) {
            dateScript(block, index, box);
            if (block == 0) box->cand[0] = index == 10 ? '+' : '0';
        };
        std::vector<uint8_t> buffer;
        ASSERT_EQ(getBlock(buffer), 1);
        EXPECT_EQ(slotText(buffer, 0)[10], lift > 8 ? '*' : '+');
    }
}

// Dust two rows above a glyph of one piece is no part of its box, where the
// lowest dot of a dotted bar, as close to the dots above it, is.
TEST_F(Analysis, CipherBoxLeavesOutDustNearAGlyphButNotANearDot)
{
    Sheet s;
    header(s, 1);
    date(s);
    cipher(s, 4);
    const int top = 444, dusted = 1458 + 5 * 30, dotted = 1458 + 9 * 30;
    s.fill(dusted + 8, top - 5, dusted + 11, top - 2);  // 9 pixels, rows top-2 and top-1 empty
    for (int y = top; y < top + 32; ++y)  // the ring there gives way to dots
        for (int x = dotted; x < dotted + 20; ++x) s.rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    for (int k = 0; k < 7; ++k) s.fill(dotted + 8, top + 4 * k, dotted + 11, top + 4 * k + 3);
    s.fill(dotted + 8, top + 29, dotted + 11, top + 32);
    s.use();
    g_script = [](int block, int index, CharBox* box) {
        dateScript(block, index, box);
        if (block == 0) box->cand[0] = '0';
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    const CharBox* boxes = state().areas[0].boxes;
    EXPECT_EQ(boxes[5].top, boxes[4].top);
    EXPECT_EQ(boxes[5].bottom, boxes[4].bottom);
    EXPECT_EQ(boxes[9].top, boxes[8].top);
    EXPECT_EQ(boxes[9].bottom, boxes[8].bottom);
}

// Only sure digits measure the line: after a short "+" a box a little taller
// than the line (a glyph with a blot below it) is read whole, not cut to the
// "+"'s height.
TEST_F(Analysis, CipherBoxAfterAShortSymbolIsReadWhole)
{
    Sheet s;
    header(s, 1);
    date(s);
    cipher(s, 4, 0);  // the first symbol 16 rows high
    const int top = 444, tall = 1458 + 30;
    s.fill(tall + 8, top + 32, tall + 12, top + 38);
    s.use();
    g_script = [](int block, int index, CharBox* box) {
        dateScript(block, index, box);
        if (block == 0) box->cand[0] = index == 0 ? '+' : '0';
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    const CharBox& b = state().areas[0].boxes[1];
    EXPECT_EQ(b.top, top);
    EXPECT_EQ(b.bottom, top + 38);
}

// A row of `count` glyphs `width` x `height` from `left` at `pitch`.
void line(Sheet& s, int left, int top, int count, int pitch, int width = 20, int height = 32)
{
    for (int i = 0; i < count; ++i) s.glyph(left + i * pitch, top, width, height);
}

TEST_F(Analysis, CodeAtEitherEndOfItsHeightAboveTheNumber)
{
    // Layout 2 (its title's small "（代开）" makes no marks: the cipher's five
    // lines tell the layout): the pre-printed code stands 50 or 75 rows
    // above the number, its label "发票代码" on its row to the left, where
    // the block placed below the header takes that label's line.
    for (int above : {50, 75}) {
        SCOPED_TRACE(above);
        Sheet s;
        header(s, 1);
        date(s);
        cipher(s, 5);
        const int numberTop = 272, codeTop = numberTop - above;
        line(s, 2170, numberTop, 8, 32, 22);
        line(s, 2170, codeTop, 12, 32, 22);
        line(s, 1900, codeTop + 2, 4, 40, 30, 30);
        s.use();
        std::vector<uint8_t> buffer;
        ASSERT_EQ(getBlock(buffer), 1);
        EXPECT_EQ(slotText(buffer, 19), "02");
        EXPECT_EQ(slotText(buffer, 3).size(), 12u);
        EXPECT_EQ(slotText(buffer, 12).size(), 8u);
        EXPECT_EQ(state().areas[3].boxes[0].top, codeTop);
    }
}

TEST_F(Analysis, OnBehalfCodeAtEitherEndOfItsReach)
{
    // Layout 2's block 15: its digits printed at another pitch than the
    // block's own, from further left than its window or running past the
    // window's right edge.
    const struct {
        int left, count, pitch, width;
    } cases[] = {
        {440, 15, 34, 17},  // wide pitch: gaps wider than the block's widest
        {440, 20, 32, 19},  // twenty digits reaching past the window's right edge
        {400, 15, 30, 19},  // beginning left of the window
        {520, 20, 26, 20},  // the block's own pitch, further right
        {700, 11, 26, 20},  // a short code far into the window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        Sheet s;
        header(s, 2);
        date(s);
        cipher(s, 5);
        line(s, c.left, 1775, c.count, c.pitch, c.width, 31);
        s.use();
        std::vector<uint8_t> buffer;
        ASSERT_EQ(getBlock(buffer), 1);
        const BlockArea& a = state().areas[15];
        ASSERT_EQ(a.count, c.count);
        EXPECT_EQ(a.boxes[0].left, c.left);
        EXPECT_EQ(a.boxes[a.count - 1].right, c.left + (c.count - 1) * c.pitch + c.width);
    }
}

TEST_F(Analysis, RaisedHalfHeightAsteriskIsAStarAndADashStaysADash)
{
    // An ordinary face's asterisk: half a digit tall, its top level with
    // the digits' tops, read "-" by its size; a dash of the same line stands
    // flat at the middle.
    Sheet s;
    header(s, 1);
    date(s);
    cipher(s, 4);
    const int top = 444, star = 1458 + 12 * 30, dash = 1458 + 20 * 30;
    for (int x : {star, dash})
        for (int y = top; y < top + 32; ++y)
            for (int k = x; k < x + 20; ++k) s.rows[y][k >> 3] &= static_cast<uint8_t>(~(0x80 >> (k & 7)));
    s.fill(star + 3, top, star + 17, top + 16);
    s.fill(dash + 2, top + 14, dash + 18, top + 19);
    s.use();
    g_script = [](int block, int index, CharBox* box) {
        dateScript(block, index, box);
        if (block == 0) box->cand[0] = index == 12 || index == 20 ? '-' : '0';
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    EXPECT_EQ(slotText(buffer, 0)[12], '*');
    EXPECT_EQ(slotText(buffer, 0)[20], '-');
}

TEST_F(Analysis, DateCutByFixedCellsBeginsWithTheCentury)
{
    Sheet s;
    header(s, 1);
    date(s);
    s.use();
    // Readings that are no date: the projection cut gives none, and the
    // fixed cells, read no better, still begin with the century.
    g_script = [](int block, int, CharBox* box) {
        if (block == 2) {
            box->cand[0] = 'D';
            box->conf = 5;
        }
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    const std::string d = slotText(buffer, 2);
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d.substr(0, 2), "20");
    EXPECT_EQ(d[4], '-');
    EXPECT_EQ(d[7], '-');
}

// Glyphs drawn on a sheet with what they read: the recogniser reads a box
// as the glyph under its middle, "?" where none stands.
struct Drawn {
    int left, top, right, bottom;
    char code;
};
std::vector<Drawn> g_drawn;

void readDrawn(int, int, CharBox* box)
{
    const int x = (box->left + box->right) / 2, y = (box->top + box->bottom) / 2;
    box->cand[0] = '?';
    box->conf = 0;
    for (const Drawn& d : g_drawn)
        if (x >= d.left && x < d.right && y >= d.top - 4 && y < d.bottom + 4) {
            box->cand[0] = static_cast<uint8_t>(d.code);
            box->conf = 11;
        }
}

// Draws `text` from `left` at `pitch`: digits as rings, "Y" "M" "D" as
// wider tall marks in the middle of `markColumns` columns, "-" as a narrow
// flat dash, "_" as a dash two rows thin, "L" as a label glyph (lower than a
// digit); records each glyph.
void drawText(Sheet& s, int left, int top, const std::string& text, int pitch, int markColumns = 1)
{
    int x = left;
    for (char c : text) {
        Drawn d{};
        int advance = pitch;
        switch (c) {
        case '-': d = {x + 9, top + 14, x + 20, top + 18, c}; s.fill(d.left, d.top, d.right, d.bottom); break;
        case '_': d = {x + 7, top + 15, x + 23, top + 17, '-'}; s.fill(d.left, d.top, d.right, d.bottom); break;
        case 'Y': case 'M': case 'D':
            advance = pitch * markColumns;
            d = {x + advance / 2 - 14, top, x + advance / 2 + 14, top + 32, c};
            s.glyph(d.left, d.top, 28, 32);
            break;
        case 'L': d = {x + 1, top + 6, x + 25, top + 28, '?'}; s.glyph(d.left, d.top, 24, 22); break;
        default: d = {x + 4, top, x + 24, top + 32, c}; s.glyph(d.left, d.top, 20, 32); break;
        }
        g_drawn.push_back(d);
        x += advance;
    }
}

TEST_F(Analysis, DateWithAndWithoutDayMarkAtTheEdgesOfItsWindow)
{
    // The date from left of where the form places it to its right end,
    // with year and month marks or dashes, with and without the day mark,
    // its label "开票日期" printed before it.
    const struct {
        int left;
        const char* text;
        int markColumns;
        const char* read;
    } cases[] = {
        {392, "2010Y02M20D", 2, "2010Y02M20D"}, {392, "2010Y02M20", 1, "2010Y02M20"}, {392, "2010-02-20", 1, "2010-02-20"},
        {442, "2010Y02M20D", 1, "2010Y02M20D"}, {442, "2010-02-20", 1, "2010-02-20"},
        {495, "2010Y02M20D", 2, "2010Y02M20D"}, {495, "2010Y02M20", 1, "2010Y02M20"}, {495, "2010-02-20", 1, "2010-02-20"},
        {442, "2010_02_20", 1, "2010-02-20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " " + c.text + " " + std::to_string(c.markColumns));
        Sheet s;
        header(s, 1);
        g_drawn.clear();
        drawText(s, c.left - 4 * 28 - 12, 262, "LLLL", 28);
        drawText(s, c.left, 262, c.text, 30, c.markColumns);
        cipher(s, 4);
        s.use();
        g_script = [](int block, int index, CharBox* box) {
            if (block == 2) readDrawn(block, index, box);
        };
        std::vector<uint8_t> buffer;
        ASSERT_EQ(getBlock(buffer), 1);
        EXPECT_EQ(slotText(buffer, 2), c.read);
    }
}

TEST_F(Analysis, CodesFoundTogetherWhereTheTitlesEndDoesNotPlaceThem)
{
    // The code and the number printed further right and lower than the
    // title's end places them, each beside its label: the number is read
    // as the number and the code as the code.
    Sheet s;
    header(s, 1);
    date(s);
    cipher(s, 4);
    g_drawn.clear();
    drawText(s, 2200, 292, "LLLL", 28);
    drawText(s, 2380, 290, "12345678", 32);
    drawText(s, 2150, 222, "LLLL", 28);
    drawText(s, 2330, 220, "120012345678", 32);
    s.use();
    g_script = [](int block, int index, CharBox* box) {
        dateScript(block, index, box);
        if (block == 3 || block == 12) readDrawn(block, index, box);
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    EXPECT_EQ(slotText(buffer, 12), "12345678");
    EXPECT_EQ(slotText(buffer, 3), "120012345678");
}

TEST_F(Analysis, DateOfNarrowPrintKeepsItsDayMark)
{
    // The day's digits, 17 columns wide and centred in their cells, leave
    // 17 columns between them, more than the date's widest gap; the day
    // mark follows the last digit.
    Sheet s;
    header(s, 1);
    static const int cells[6][2] = {{0, 25}, {25, 55}, {59, 83}, {91, 112}, {145, 172}, {175, 203}};
    for (int i = 0; i < 6; ++i) s.glyph(442 + cells[i][0] + 2, 262, cells[i][1] - cells[i][0] - 4, 32);
    s.fill(442 + 236, 262, 442 + 253, 294);
    s.glyph(442 + 270, 262, 17, 32);
    s.glyph(442 + 118, 264, 22, 28);
    s.glyph(442 + 209, 264, 18, 28);
    s.glyph(442 + 295, 264, 24, 30);
    s.use();
    g_script = [](int block, int index, CharBox* box) {
        if (block == 2 && index <= 10) box->cand[0] = static_cast<uint8_t>("2010Y02M10D"[index]);
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    EXPECT_EQ(slotText(buffer, 2), "2010Y02M10D");
}

TEST_F(Analysis, DigitPlaceOfTheDateTakesADigitCandidate)
{
    // The month's "0" reads best as "D", with "0" among its candidates.
    Sheet s;
    header(s, 1);
    date(s);
    s.use();
    g_script = [](int block, int index, CharBox* box) {
        dateScript(block, index, box);
        if (block == 2 && index == 5) {
            box->cand[0] = 'D';
            box->cand[1] = 'Q';
            box->cand[2] = '0';
            box->cand[3] = 0;
            box->conf = 6;
        }
    };
    std::vector<uint8_t> buffer;
    ASSERT_EQ(getBlock(buffer), 1);
    EXPECT_EQ(slotText(buffer, 2), "2010Y02M20");
}

TEST_F(Analysis, FlatMarkThinnedAtItsEndsIsStillAMark)
{
    for (int width : {56, 40}) {
        SCOPED_TRACE(width);
        Sheet s;
        header(s, 1, 0, 0, width, 3);
        date(s);
        s.use();
        std::vector<uint8_t> buffer;
        ASSERT_EQ(getBlock(buffer), 1);
        EXPECT_EQ(slotText(buffer, 1).size(), 13u);
        EXPECT_EQ(slotText(buffer, 19), "01");
    }
}

// The cutters on a window of their own.
class Cutter : public Analysis {
protected:
    BlockJob job(int block, const Rect& window, int layout = 1)
    {
        BlockJob j;
        j.block = block;
        j.p = blockParams(block, layout);
        j.window = window;
        analysis() = PageAnalysis{};
        analysis().layout = layout;
        analysis().pageWidth = Sheet::kW;
        analysis().pageHeight = Sheet::kH;
        state().areas[block] = BlockArea{};
        state().cache = RecognitionCache{};
        prepareJob(j);
        return j;
    }
};

// The profile pixel by pixel: the window's ink along the shear, without the
// 8-connected parts of fewer than `smallest` pixels.
ColumnProfile pixelProfile(int left, int right, int top, int bottom, const Shear& shear, int smallest)
{
    ColumnProfile c;
    c.left = left;
    c.right = std::max(left, right);
    c.top = top;
    c.bottom = std::max(top, bottom);
    const int w = c.right - c.left, h = c.bottom - c.top;
    const size_t n = static_cast<size_t>(w);
    c.colTop.assign(n, -1);
    c.colBottom.assign(n, -1);
    c.height.assign(n, 0);
    c.ink.assign(n, 0);
    for (auto& t : c.thirdHeight) t.assign(n, 0);
    std::vector<int> part(static_cast<size_t>(w) * static_cast<size_t>(std::max(h, 0)), -1);
    auto inked = [&](int x, int y) { return inkAt(left + x, top + y + shear.at(left + x)); };
    auto at = [&](int x, int y) -> int& { return part[static_cast<size_t>(y) * n + static_cast<size_t>(x)]; };
    std::vector<int> size;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (at(x, y) >= 0 || !inked(x, y)) continue;
            const int id = static_cast<int>(size.size());
            size.push_back(0);
            std::vector<std::pair<int, int>> stack{{x, y}};
            at(x, y) = id;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++size.back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || at(nx, ny) >= 0 || !inked(nx, ny)) continue;
                        at(nx, ny) = id;
                        stack.push_back({nx, ny});
                    }
            }
        }
    const int third[4] = {top, top + (bottom - top) / 3, top + 2 * (bottom - top) / 3, bottom};
    for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x);
        const int off = shear.at(left + x);
        int thirdTop[3] = {-1, -1, -1}, thirdBottom[3] = {-1, -1, -1};
        for (int y = 0; y < h; ++y) {
            const int id = at(x, y);
            if (id < 0 || size[static_cast<size_t>(id)] < smallest) continue;
            const int py = top + y;
            int k = 0;
            while (k < 2 && py >= third[k + 1]) ++k;
            if (c.colTop[i] < 0) c.colTop[i] = py + off;
            c.colBottom[i] = py + off;
            ++c.ink[i];
            if (thirdTop[k] < 0) thirdTop[k] = py;
            thirdBottom[k] = py;
        }
        if (c.colTop[i] >= 0) c.height[i] = c.colBottom[i] - c.colTop[i] + 1;
        for (int t = 0; t < 3; ++t)
            if (thirdTop[t] >= 0) c.thirdHeight[t][i] = thirdBottom[t] - thirdTop[t] + 1;
    }
    return c;
}

// The column profiles read the page by its runs along any shear, the
// cleaned one joining runs into parts across the shear's steps; both must
// give what the pixel-by-pixel profile gives, over windows that leave the
// page too.
// Blocks, specks and thin diagonal strokes (parts that touch only at
// corners), strewn over the sheet, and two bars along its sides.
void strewInk(Sheet& s)
{
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int i = 0; i < 400; ++i) {
        const int l = next(Sheet::kW), t = next(Sheet::kH);
        s.fill(l, t, l + 1 + next(30), t + 1 + next(12));
    }
    // Specks and thin diagonal strokes: parts that touch only at corners,
    // some of them across a step of the shear.
    for (int i = 0; i < 3000; ++i) {
        const int l = next(Sheet::kW), t = next(Sheet::kH), len = 1 + next(6);
        for (int d = 0; d < len; ++d) s.fill(l + d, t + d, l + d + 1, t + d + 1);
    }
    s.fill(0, 0, 3, Sheet::kH);
    s.fill(Sheet::kW - 2, 0, Sheet::kW, Sheet::kH);
}

struct ProfileWindow {
    int left, right, top, bottom;
    double slope;
};
const ProfileWindow kWindows[] = {{0, Sheet::kW, 0, Sheet::kH, 0},        {-40, 300, -20, 90, 0.02},   {2500, 2860, 2100, 2260, -0.03},
                   {101, 1999, 500, 561, 0.004},            {700, 1500, 900, 950, -0.011}, {333, 334, 10, 2000, 0.5},
                   {900, 800, 100, 200, 0},                 {10, 900, 300, 290, 0.01},    {-500, -100, 0, 100, 0}};

TEST(ColumnProfile, AgreesWithThePixelByPixelProfile)
{
    Sheet s;
    strewInk(s);
    s.use();
    for (const ProfileWindow& w : kWindows) {
        const Shear shear{w.slope, w.left + 17};
        for (int smallest : {0, 3, 20}) {
            const ColumnProfile want = pixelProfile(w.left, w.right, w.top, w.bottom, shear, smallest);
            const ColumnProfile got = smallest == 0 ? columnProfile(w.left, w.right, w.top, w.bottom, shear)
                                                    : cleanColumnProfile(w.left, w.right, w.top, w.bottom, shear, smallest);
            const ColumnProfile clean = cleanColumnProfile(w.left, w.right, w.top, w.bottom, shear, smallest);
            SCOPED_TRACE(std::to_string(w.left) + "," + std::to_string(w.top) + " slope " + std::to_string(w.slope) +
                         " smallest " + std::to_string(smallest));
            for (const ColumnProfile* c : {&got, &clean}) {
                EXPECT_EQ(c->colTop, want.colTop);
                EXPECT_EQ(c->colBottom, want.colBottom);
                EXPECT_EQ(c->height, want.height);
                EXPECT_EQ(c->ink, want.ink);
                for (int k = 0; k < 3; ++k) EXPECT_EQ(c->thirdHeight[k], want.thirdHeight[k]) << k;
            }
        }
    }
}

// Strokes of a sheared row taken from its runs agree with a walk along the
// row pixel by pixel, runs across the shear's steps and beyond the page
// included.
TEST(RowStrokes, AgreeWithThePixelByPixelWalk)
{
    Sheet s;
    strewInk(s);
    s.use();
    for (const ProfileWindow& w : kWindows) {
        const Shear shear{w.slope, w.left + 17};
        const std::vector<ShearRun> pieces = shearRuns(shear, w.left, w.right);
        for (int y = w.top - 3; y < std::min(w.bottom, w.top + 60); ++y)
            for (const auto& [minRun, skip] : {std::pair{2, 10}, std::pair{3, 5}, std::pair{1, 0}}) {
                RowStrokes want;
                int run = 0, gap = 0, lastInk = -1, noNewUntil = w.left;
                for (int x = w.left; x < w.right; ++x) {
                    if (!inkAt(x, y + shear.at(x))) {
                        run = 0;
                        ++gap;
                        continue;
                    }
                    ++run;
                    if (lastInk >= 0) want.longestGap = std::max(want.longestGap, gap);
                    gap = 0;
                    lastInk = x;
                    want.longestRun = std::max(want.longestRun, run);
                    if (run == minRun && x >= noNewUntil) {
                        ++want.strokes;
                        noNewUntil = x + skip + 1;
                    }
                }
                const RowStrokes got = rowStrokes(pieces, y, minRun, skip);
                ASSERT_EQ(got.strokes, want.strokes) << w.left << "," << y << " run " << minRun;
                ASSERT_EQ(got.longestRun, want.longestRun) << w.left << "," << y;
                ASSERT_EQ(got.longestGap, want.longestGap) << w.left << "," << y;
            }
    }
}

TEST_F(Cutter, RulingLineAcrossAWindowMakesNoBoxes)
{
    for (int block : {4, 8, 13, 17}) {
        for (int thickness : {1, 2}) {
            SCOPED_TRACE(std::to_string(block) + " " + std::to_string(thickness));
            Sheet s;
            s.fill(500, 818, 1400, 818 + thickness);
            s.use();
            BlockJob j = job(block, {600, 800, 1230, 840});
            EXPECT_EQ(projectionCut(j), -1);
            EXPECT_EQ(state().areas[block].count, 0);
        }
    }
}

TEST_F(Cutter, RunTwiceTheWidestIsCutAtItsLeastInk)
{
    // Two glyphs joined by a 2-pixel bridge: one run of 50 columns, twice
    // block 4's widest character.
    Sheet s;
    s.fill(700, 805, 724, 835);
    s.fill(724, 818, 726, 822);
    s.fill(726, 805, 750, 835);
    s.use();
    BlockJob j = job(4, {690, 800, 1000, 840});
    ASSERT_EQ(projectionCut(j), 2);
    const BlockArea& a = state().areas[4];
    EXPECT_EQ(a.boxes[0].left, 700);
    EXPECT_GE(a.boxes[0].right, 724);
    EXPECT_LE(a.boxes[0].right, 726);
    EXPECT_GE(a.boxes[1].left, 724);
    EXPECT_LE(a.boxes[1].left, 727);
    EXPECT_EQ(a.boxes[1].right, 750);
}

TEST_F(Cutter, TwoTouchingDigitsPastTheWidestAreCutWithoutAPitch)
{
    // Block 6 of layout 2 (widest 42, typical 20): a digit standing apart,
    // then two 22 wide joined by a 3-pixel bridge, one run of 47 columns; no
    // pitch is measured from a single pair.
    const BlockParams p = blockParams(6, 2);
    ASSERT_LT(47, p.cut.maxWidth * 8 / 5);
    ASSERT_GT(47, p.cut.maxWidth);
    Sheet s;
    s.glyph(1700, 1770, 20, 30);
    s.glyph(1730, 1770, 22, 30);
    s.fill(1752, 1783, 1755, 1787);
    s.glyph(1755, 1770, 22, 30);
    s.use();
    BlockJob j = job(6, {1690, 1760, 1900, 1810}, 2);
    ASSERT_EQ(projectionCut(j), 3);
    const BlockArea& a = state().areas[6];
    EXPECT_EQ(a.boxes[1].left, 1730);
    EXPECT_LE(a.boxes[1].right, 1755);
    EXPECT_GE(a.boxes[2].left, 1752);
    EXPECT_EQ(a.boxes[2].right, 1777);
}

TEST_F(Cutter, TouchingPairAtTheMeasuredPitchIsCut)
{
    // Block 14: characters 17 wide at a pitch of 21; the third and fourth
    // touch, one run of 38 columns, short of twice the widest (25).
    Sheet s;
    for (int i = 0; i < 6; ++i) s.glyph(1740 + 21 * i, 1842, 17, 28);
    s.fill(1740 + 21 * 2 + 17, 1855, 1740 + 21 * 3, 1858);
    s.use();
    BlockJob j = job(14, {1737, 1836, 1880, 1876}, 2);
    projectionCut(j);
    const BlockArea& a = state().areas[14];
    ASSERT_EQ(a.count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.boxes[i].left, 1740 + 21 * i, 2) << i;
}

TEST_F(Cutter, ThinUnreadRemnantAtTheLineStartIsNoCharacter)
{
    // A 3-column upright piece of a form line 17 columns before the text,
    // read as nothing (confidence 0) or as a sure "1".
    struct Case {
        int block;
        int conf;
        int boxes;
    };
    for (const Case c : {Case{9, 0, 4}, Case{5, 0, 4}, Case{9, 11, 5}}) {
        SCOPED_TRACE(std::to_string(c.block) + " conf " + std::to_string(c.conf));
        const Rect w = c.block == 9 ? Rect{610, 540, 850, 590} : Rect{570, 1690, 1330, 1738};
        Sheet s;
        s.fill(w.left + 4, w.top + 6, w.left + 7, w.top + 38);
        for (int i = 0; i < 4; ++i) s.glyph(w.left + 24 + 30 * i, w.top + 6, 20, 32);
        s.use();
        g_script = [&](int, int, CharBox* box) {
            if (box->right - box->left <= 4) {
                box->cand[0] = static_cast<uint8_t>(c.conf ? '1' : '?');
                box->conf = c.conf;
            }
        };
        BlockJob j = job(c.block, w);
        projectionCut(j);
        const BlockArea& a = state().areas[c.block];
        ASSERT_EQ(a.count, c.boxes);
        EXPECT_EQ(a.boxes[0].left, c.boxes == 4 ? w.left + 24 : w.left + 4);
    }
}

TEST_F(Cutter, RuleRemnantsBeforeTheTextLeaveItsFirstCharacter)
{
    // Two thin upright pieces of a form line side by side before an
    // on-behalf code, read as nothing, are no character; one before a
    // taxpayer number does not keep its low "+" from being its first box.
    for (int block : {15, 7}) {
        SCOPED_TRACE(block);
        const Rect w = block == 15 ? Rect{570, 1890, 1102, 1930} : Rect{1732, 796, 2284, 836};
        Sheet s;
        s.fill(w.left + 2, w.top + 4, w.left + 4, w.top + 36);
        if (block == 15) s.fill(w.left + 10, w.top + 4, w.left + 12, w.top + 36);
        int x = w.left + 24;
        if (block == 7) {
            s.fill(x + 2, w.top + 18, x + 18, w.top + 22);  // "+"
            s.fill(x + 8, w.top + 12, x + 12, w.top + 28);
            x += 26;
        }
        for (int i = 0; i < 6; ++i) s.glyph(x + 26 * i, w.top + 4, 20, 32);
        s.use();
        g_script = [&](int, int, CharBox* box) {
            if (box->left < w.left + 16) {
                box->cand[0] = '?';
                box->conf = 0;
            } else if (box->bottom - box->top < 20) {
                box->cand[0] = '+';
            }
        };
        BlockJob j = job(block, w, 2);
        projectionCut(j);
        const BlockArea& a = state().areas[block];
        ASSERT_EQ(a.count, block == 15 ? 6 : 7);
        EXPECT_EQ(a.boxes[0].left, w.left + 24 + (block == 7 ? 2 : 0));
        if (block == 7) {
            EXPECT_EQ(a.boxes[0].cand[0], '+');
        }
    }
}

TEST_F(Cutter, AmountPointUnderTheNoiseThresholdIsFound)
{
    // "$" and six digits at a pitch of 26; a point two rows high on the
    // baseline after the fourth digit, lower than the block's threshold.
    Sheet s;
    const int top = 1696, base = top + 30;
    int x = 580;
    for (int i = 0; i < 7; ++i) {
        s.glyph(x, top, 18, 30);
        x += 26;
        if (i == 4) {
            s.fill(x, base - 2, x + 5, base);
            x += 14;
        }
    }
    s.use();
    BlockJob j = job(5, {570, 1690, 1330, 1738});
    projectionCut(j);
    const BlockArea& a = state().areas[5];
    ASSERT_EQ(a.count, 8);
    EXPECT_EQ(a.boxes[5].cand[0], '.');
}

// The rules that run once the page is cut, on prepared readings.
class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetPageState();
        analysis() = PageAnalysis{};
        analysis().layout = 1;
    }
    static void read(int block, const std::string& codes, std::vector<int> conf = {})
    {
        BlockArea& a = state().areas[block];
        a = BlockArea{};
        for (size_t i = 0; i < codes.size(); ++i) {
            CharBox b{};
            b.left = 100 + 30 * static_cast<int>(i);
            b.right = b.left + 20;
            b.top = 100;
            b.bottom = 130;
            b.cand[0] = static_cast<uint8_t>(codes[i]);
            b.conf = i < conf.size() ? conf[i] : 11;
            a.append(b);
        }
    }
    static std::string text(int block)
    {
        state().areas[block].updateText();
        return state().areas[block].text;
    }
};

TEST_F(Rules, LeadingPlusOfTaxpayerNumbers)
{
    const struct {
        int block;
        std::string codes;
        int firstConf;
        std::string want;
    } cases[] = {
        {4, "1330065102215459990", 10, "+330065102215459990"},  // 19 boxes, a "1" first
        {4, "7330065102215459990", 10, "7330065102215459990"},  // sure, not a "1"
        {7, "7330065102215459990", 8, "+330065102215459990"},   // unsure
        {7, "1330065102215459990", 10, "1330065102215459990"},  // only block 4 takes a sure "1"
        {16, "733006510221545", 8, "733006510221545"},          // 15 boxes: the rule does not apply
        {16, "7330065102215459", 8, "+330065102215459"},        // 16 boxes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        read(c.block, c.codes, {c.firstConf});
        pageRules();
        EXPECT_EQ(text(c.block), c.want);
    }
}

TEST_F(Rules, UnsureRoundDigitOfTheCarrierBecomesGOnlyInTheShapeOfAG)
{
    ASSERT_TRUE(loadGlyphFile(LATCHET_TEST_GLYPHS, glyphs()));
    std::vector<glyphgen::FontFace> faces;
    std::string error;
    ASSERT_TRUE(glyphgen::findFonts(faces, error)) << error;
    glyphgen::Renderer renderer;
    ASSERT_TRUE(renderer.ok()) << renderer.error();
    glyphgen::Augment a = glyphgen::noiseLevel(0);
    a.pixelSizeMin = a.pixelSizeMax = 40;
    a.inkMin = a.inkMax = 0;
    a.paperMin = a.paperMax = 255;
    // Faces other than the glyph file's own. OCR-B's "G" stands too near its
    // other glyphs to be told: it keeps its reading, as without the rule.
    int tried = 0;
    for (const char* name : {"LiberationMono-Regular", "FreeMono", "NotoSansMono-Regular", "OCRB"}) {
        const bool toldG = std::strcmp(name, "OCRB") != 0;
        const glyphgen::FontFace* face = nullptr;
        for (const auto& f : faces)
            if (f.name == name) face = &f;
        if (!face) continue;
        ++tried;
        for (const glyphgen::GlyphSpec& g : glyphgen::glyphsFor(*face, "G0369", glyphgen::Style::Print)) {
            if (g.variant != 0) continue;
            glyphgen::Rng rng(7);
            glyphgen::Sample sample;
            ASSERT_TRUE(renderer.render(*face, g, glyphgen::Style::Print, a, rng, sample));
            const char printed = static_cast<char>(g.code);
            // Read unsurely as a round digit: a "6" for the "G".
            const char asRead = printed == 'G' ? '6' : printed;
            for (int conf : {5, 9}) {
                SCOPED_TRACE(std::string(name) + " " + printed + " confidence " + std::to_string(conf));
                Sheet s;
                for (int y = 0; y < sample.height; ++y)
                    for (int x = 0; x < sample.width; ++x)
                        if ((sample.bits[static_cast<size_t>(y * sample.stride() + x / 8)] >> (7 - x % 8)) & 1)
                            s.fill(520 + x, 100 + y, 521 + x, 101 + y);
                s.use();
                analysis().layout = 2;
                std::vector<int> confs(19, 11);
                confs[14] = conf;
                std::string codes = "+510134175655160341";
                codes[14] = asRead;
                read(7, codes, confs);
                CharBox& box = state().areas[7].boxes[14];
                box.right = box.left + sample.width;
                box.bottom = box.top + sample.height;
                pageRules();
                EXPECT_EQ(text(7)[14], printed == 'G' && conf < 8 && toldG ? 'G' : asRead);
                endImage();
            }
        }
    }
    EXPECT_GT(tried, 1);
    glyphs() = GlyphStore{};
}

TEST_F(Rules, StrayPointBeforeTheDecimalPoint)
{
    const struct {
        std::string amount, tax, wantAmount;
    } cases[] = {
        {"$100.00", "$17.00", "$100.00"},      // no stray point; both kept
        {"$1.100.00", "$187.00", "$1100.00"},  // 1100 at 17 %: the stray goes
        {"$1.100.00", "$100.00", "$1.100.00"}, // no rate fits: kept
        {"$1.100.00", "$0.00", "$1.100.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount + " " + c.tax);
        read(5, c.amount);
        read(6, c.tax);
        pageRules();
        EXPECT_EQ(text(5), c.wantAmount);
    }
}

TEST_F(Rules, DateDigitThatCannotBeAThree)
{
    const struct {
        std::string read, want;
    } cases[] = {
        {"2007Y30M12", "2007Y10M12"},  // a month from 30 on
        {"2007Y05M31", "2007Y05M31"},  // days 30 and 31 stay
        {"2007Y05M30", "2007Y05M30"},
        {"2007Y05M35", "2007Y05M15"},  // no day 35
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        read(2, c.read);
        pageRules();
        EXPECT_EQ(text(2), c.want);
    }
}
