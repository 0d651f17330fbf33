// Which cutters serve which block, in what order, and the rules that correct
// the readings of particular blocks.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis.h"
#include "codes.h"
#include "cutting.h"
#include "glyphs.h"
#include "ink.h"

namespace latchet {
namespace {

char code(const CharBox& b) { return static_cast<char>(b.cand[0]); }
bool digit(char c) { return c >= '0' && c <= '9'; }

void setCode(CharBox* b, char c, int conf)
{
    b->cand[0] = static_cast<uint8_t>(c);
    b->cand[1] = b->cand[2] = b->cand[3] = 0;
    b->conf = conf;
}

// A shape on a coarse grid: a cell is ink when a fifth of its pixels are.
constexpr int kGridW = 12, kGridH = 18;
using Grid = std::array<bool, kGridW * kGridH>;

template <class InkFn> Grid gridOf(int width, int height, InkFn ink)
{
    Grid g{};
    for (int gy = 0; gy < kGridH; ++gy)
        for (int gx = 0; gx < kGridW; ++gx) {
            const int x0 = gx * width / kGridW, x1 = std::max(x0 + 1, (gx + 1) * width / kGridW);
            const int y0 = gy * height / kGridH, y1 = std::max(y0 + 1, (gy + 1) * height / kGridH);
            int n = 0, on = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) ++n, on += ink(x, y);
            g[static_cast<size_t>(gy * kGridW + gx)] = 5 * on >= n;
        }
    return g;
}

// The box's ink on the grid, from its inked rows and columns; false when
// the box holds no ink.
bool boxGrid(const CharBox& b, Grid* out)
{
    int l = b.right, r = b.left, t = b.bottom, bot = b.top;
    for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x)
            if (inkAt(x, y)) l = std::min(l, x), r = std::max(r, x + 1), t = std::min(t, y), bot = std::max(bot, y + 1);
    if (l >= r || t >= bot) return false;
    *out = gridOf(r - l, bot - t, [&](int x, int y) { return inkAt(l + x, t + y); });
    return true;
}

// Ink cells of either shape with no ink of the other in their 3 x 3
// neighbourhood: strokes of another weight or a cell's shift cost nothing.
int gridDistance(const Grid& a, const Grid& b)
{
    auto near = [](const Grid& g, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx >= 0 && nx < kGridW && ny >= 0 && ny < kGridH && g[static_cast<size_t>(ny * kGridW + nx)]) return true;
            }
        return false;
    };
    int d = 0;
    for (int y = 0; y < kGridH; ++y)
        for (int x = 0; x < kGridW; ++x) {
            const size_t i = static_cast<size_t>(y * kGridW + x);
            d += (a[i] && !near(b, x, y)) + (b[i] && !near(a, x, y));
        }
    return d;
}

// Distance of the box's shape to the glyph file's glyph of `c` (-1 when
// the file has none), and the least distance to any other glyph of the file.
int glyphDistance(const Grid& box, char c, int* others)
{
    const GlyphStore& store = glyphs();
    int own = -1;
    *others = -1;
    for (const GlyphEntry& e : store.index) {
        if (e.width == 0 || e.height == 0) continue;
        const size_t stride = (e.width + 7u) / 8u;
        const uint8_t* bits = store.bitmaps.data() + e.offset;
        const Grid g = gridOf(e.width, e.height, [&](int x, int y) {
            return (bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
        });
        const int d = gridDistance(g, box);
        if (e.code == static_cast<uint8_t>(c))
            own = own < 0 ? d : std::min(own, d);
        else
            *others = *others < 0 ? d : std::min(*others, d);
    }
    return own;
}

// Whether an unsure round digit is rather a "G": its shape clearly nearer
// the glyph file's "G" than any other glyph of the file. Without the glyphs
// to tell them apart, the reading's confidence alone decides.
bool looksLikeG(const CharBox& b)
{
    Grid box{};
    if (!boxGrid(b, &box)) return false;
    int others = -1;
    const int g = glyphDistance(box, 'G', &others);
    if (g < 0 || others < 0) return true;
    return g + std::max(3, g / 2) < others;
}

// How well a block's boxes read: the template's count first, then the
// confidences.
long quality(const BlockJob& job, const BlockArea& a)
{
    long q = 0;
    const bool fixedCount = job.block == 3 || job.block == 8 || job.block == 9 || job.block == 12 || job.block == 17;
    if (fixedCount && a.count == job.p.tmpl.chars) q += 100000;
    if (job.block == 3 && a.count >= 10) {
        BlockArea copy = a;
        copy.updateText();
        if (CheckInvoiceCode(copy.text)) q += 50000;
    }
    // The mean confidence, in hundredths.
    long conf = 0;
    for (int i = 0; i < a.count; ++i) conf += a.boxes[i].conf;
    return q + (a.count ? conf * 100 / a.count : 0);
}

// ------------------------------------------------------------------ date

// Positions of the date's eight digits among its ten characters.
constexpr int kDigitAt[8] = {0, 1, 2, 3, 5, 6, 8, 9};

long dateQuality(const BlockArea& a)
{
    long q = 0;
    for (int i : kDigitAt)
        if (i < a.count && digit(code(a.boxes[i]))) q += 100 + a.boxes[i].conf;
    if (a.count >= 10) q += 50;
    return q;
}

// A digit's place read as a letter ("0" as "D") takes the best digit among
// the box's candidates.
void preferDigit(CharBox* b)
{
    if (digit(code(*b))) return;
    for (int k = 1; k < 4 && b->cand[k]; ++k)
        if (digit(static_cast<char>(b->cand[k]))) {
            std::rotate(b->cand, b->cand + k, b->cand + k + 1);
            return;
        }
}

// The projection cut gave a date: ten or eleven characters, digits where
// the date has them (however surely read).
bool dateComplete(const BlockArea& a)
{
    if (a.count < 10 || a.count > 11) return false;
    for (int i : kDigitAt)
        if (!digit(code(a.boxes[i]))) return false;
    return true;
}

// Eight digit cells at fixed offsets from `left` (scaled for print of
// another width), with the year and month marks between them.
bool dateCells(BlockJob& job, int left, double scale)
{
    static const int kCells[2][8][2] = {
        {{0, 25}, {25, 55}, {59, 83}, {91, 112}, {145, 172}, {175, 203}, {230, 260}, {265, 290}},
        {{0, 25}, {25, 55}, {59, 83}, {91, 112}, {149, 172}, {179, 203}, {238, 262}, {269, 300}},
    };
    const auto& cells = kCells[job.p.layout == 2 ? 1 : 0];
    BlockArea& a = job.area();
    a = BlockArea{a.window, 0, {}, {}};
    job.sureHeights = job.sureCount = 0;
    int top, bottom;
    cutRows(job, &top, &bottom);
    const ColumnProfile prof = columnProfile(left - 12, left + static_cast<int>(320 * scale), top, bottom, job.shear, Thirds::Without);
    // All cells move with the column of least ink just left of the first
    // cell's right edge.
    const int expect = left + static_cast<int>(std::lround(25 * scale));
    int shift = 0, least = 1 << 30;
    for (int x = expect - 9; x <= expect; ++x) {
        const int ink = prof.inkAt(x);
        if (ink < least) {
            least = ink;
            shift = x - expect;
        }
    }
    auto cell = [&](int l, int r) {
        CharBox box{};
        if (!buildBox(job, l, r, &box)) {
            const int off = job.shear.at((l + r) / 2);
            box = CharBox{};
            box.left = l;
            box.right = r;
            box.top = top + off;
            box.bottom = bottom + off;
        }
        return box;
    };
    auto x = [&](int offset) { return left + shift + static_cast<int>(std::lround(offset * scale)); };
    for (int i = 0; i < 8; ++i) {
        if (i == 4 || i == 6) {
            // the mark between the year and the month, the month and the day
            CharBox mark = cell(x(cells[i - 1][1]) + 1, x(cells[i][0]) - 1);
            readBox(job, a.count, 0, &mark);
            a.append(mark);
        }
        CharBox box = cell(x(cells[i][0]), x(cells[i][1]));
        readBox(job, a.count, 0, &box);
        preferDigit(&box);
        a.append(box);
    }
    markDate(a, 4, 'Y');
    markDate(a, 7, 'M');
    // The century is printed; a "3" as the month's first digit is a "0".
    a.boxes[0].cand[0] = '2';
    a.boxes[1].cand[0] = '0';
    if (code(a.boxes[5]) == '3') a.boxes[5].cand[0] = '0';
    a.updateText();
    return true;
}

// A date cut with boxes before it (its label run into it): the ten boxes
// from the first place at which eight digits stand with two marks between
// them, the day mark after them when there is one. The readings are the
// recogniser's, before the marks are named.
void dropLeadingBoxes(BlockArea& a)
{
    if (a.count < 11) return;
    std::vector<int> heights;
    for (int i = 0; i < a.count; ++i)
        if (digit(code(a.boxes[i]))) heights.push_back(a.boxes[i].bottom - a.boxes[i].top);
    if (heights.empty()) return;
    std::sort(heights.begin(), heights.end());
    const int digitHeight = heights[heights.size() / 2];
    auto fitsAt = [&](int k) {
        bool fits = true;
        for (int i : kDigitAt) fits = fits && digit(code(a.boxes[k + i]));
        for (int m : {4, 7}) {
            const CharBox& b = a.boxes[k + m];
            fits = fits && (!digit(code(b)) || (b.bottom - b.top) * 3 < digitHeight);
        }
        return fits;
    };
    if (fitsAt(0)) return;
    for (int k = 1; k + 10 <= a.count; ++k) {
        if (!fitsAt(k)) continue;
        for (int i = 0; i < k; ++i) a.remove(0);
        while (a.count > 11) a.remove(a.count - 1);
        a.updateText();
        return;
    }
}

// A date whose dashes fell under the noise threshold (a light, thin face):
// eight digits, the widest gaps after the fourth and the sixth. The dashes
// stand in those gaps.
void restoreDashes(BlockJob& job)
{
    BlockArea& a = job.area();
    const int n = a.count - (a.count == 9 && code(a.boxes[8]) == 'D');
    if (n != 8) return;
    for (int i = 0; i < 8; ++i)
        if (!digit(code(a.boxes[i]))) return;
    std::vector<int> gaps;
    for (int i = 1; i < 8; ++i) gaps.push_back(a.boxes[i].left - a.boxes[i - 1].right);
    std::vector<int> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const int usual = sorted[sorted.size() / 2];
    auto wide = [&](int i) { return gaps[static_cast<size_t>(i)] * 10 > usual * 14 + 20; };
    for (int i = 0; i < 7; ++i)
        if (wide(i) != (i == 3 || i == 5)) return;
    for (int at : {6, 4}) {
        const CharBox& before = a.boxes[at - 1];
        const CharBox& after = a.boxes[at];
        CharBox dash{};
        dash.left = before.right + 1;
        dash.right = std::max(dash.left + 2, after.left - 1);
        const int middle = (before.top + before.bottom + after.top + after.bottom) / 4;
        dash.top = middle - 2;
        dash.bottom = middle + 2;
        setCode(&dash, '-', 0);
        a.insert(at, dash);
    }
    a.updateText();
}

void dateBlock(BlockJob& job)
{
    BlockArea& a = job.area();
    projectionCut(job);
    dropLeadingBoxes(a);
    restoreDashes(job);
    // The year and month marks: "Y" and "M" as read or as their printed
    // characters stand, anything else "-".
    if (a.count > 4) markDate(a, 4, 'Y');
    if (a.count > 7) markDate(a, 7, 'M');
    a.updateText();
    // Ten or eleven boxes with the marks in their places: the digits' places.
    if (a.count >= 10 && a.count <= 11 && !digit(code(a.boxes[4])) && !digit(code(a.boxes[7]))) {
        for (int i : kDigitAt) preferDigit(&a.boxes[i]);
        // The century is printed, as the fixed cells take it.
        a.boxes[0].cand[0] = '2';
        a.boxes[1].cand[0] = '0';
        a.updateText();
    }
    if (dateComplete(a)) return;
    BlockArea bestArea = a;
    Rect bestWindow = job.window;
    auto consider = [&] {
        if (dateQuality(a) >= dateQuality(bestArea)) {
            bestArea = a;
            bestWindow = job.window;
        }
    };
    // Fixed cells in a window of the date's width: the window as placed, or
    // one started at the date's first ink.
    const int width = job.window.width();
    int left = -1;
    if (width >= 280 && width <= 304)
        left = job.window.left;
    else if (job.textLeft >= 0)
        left = job.textLeft - 1;
    if (left >= 0) {
        dateCells(job, left, 1.0);
        consider();
    }
    if (!dateComplete(bestArea) && job.textLeft >= 0 && job.textRight > job.textLeft) {
        // Print of another size: the cells scaled to the date's ink, with and
        // without a day mark at its end.
        const int nominal = job.p.layout == 2 ? 300 : 290;
        for (int dayMark : {0, 38}) {
            const double scale = static_cast<double>(job.textRight - job.textLeft) / (nominal + dayMark);
            if (scale < 0.7 || scale > 1.5) continue;
            dateCells(job, job.textLeft - 1, scale);
            consider();
        }
    }
    a = bestArea;
    job.window = bestWindow;
    a.updateText();
}

// ---------------------------------------------------------- other blocks

void amountBlock(BlockJob& job)
{
    PageAnalysis& pa = analysis();
    BlockArea& a = job.area();
    // The fixed-pitch cut serves when the projection found no characters:
    // cells of a set width do not follow the print's own pitch, so an unsure
    // reading of the projection's boxes is kept over them.
    projectionCut(job);
    if (a.count == 0) {
        const BlockArea first = a;
        if (gridCut(job) < 0 && (job.block == 5 || job.block == 6)) a = first;
    }
    if (job.block == 5 && a.count == 0) pa.amountsConfirmed = false;
    if (job.block == 6 && pa.layout == 2 && a.count == 0 && pa.amountsConfirmed && pa.processed[5]) {
        // Placed again beside the freight amount, lowered by the tilt.
        const Window& w5 = state().areas[5].window;
        const BlockParams p5 = blockParams(5, pa.layout);
        Rect w{w5.left + job.p.place.dx - p5.place.dx, w5.top + job.p.place.dy - p5.place.dy, 0, 0};
        if (pa.dx2 > 100) w.top += 450 * pa.dy2 / pa.dx2;
        w.right = w.left + job.p.place.width;
        w.bottom = w.top + job.p.place.height;
        job.window = w;
        if (searchWindow(job)) projectionCut(job);
    }
}

void codeBlock(BlockJob& job)
{
    BlockArea& a = job.area();
    // The fixed-pitch cut, over the text found, when the projection cut
    // found none or a count other than the block's; the better reading is
    // kept.
    projectionCut(job);
    const int chars = job.p.tmpl.chars;
    if (a.count == chars) return;
    // Boxes at either end that read as nothing (a form line's remnant, a
    // speck) beyond the block's count.
    BlockArea first = a;
    auto unread = [](const CharBox& b) { return (b.cand[0] == '?' || b.cand[0] == 0) && b.conf == 0; };
    while (first.count > chars && unread(first.boxes[0])) first.remove(0);
    while (first.count > chars && unread(first.boxes[first.count - 1])) first.remove(first.count - 1);
    first.updateText();
    gridCut(job);
    if (quality(job, first) >= quality(job, a)) a = first;
}

} // namespace

void cutBlock(BlockJob& job)
{
    BlockArea& a = job.area();
    switch (job.block) {
    case 2: dateBlock(job); break;
    case 5:
    case 6:
    case 11: amountBlock(job); break;
    case 3:
    case 8:
    case 9:
    case 12:
    case 17: codeBlock(job); break;
    default: projectionCut(job); break;
    }
    for (int i = 0; i < a.count; ++i) {
        CharBox& b = a.boxes[i];
        b.right = std::max(b.right, b.left + 2);
        b.bottom = std::max(b.bottom, b.top + 2);
    }
    a.updateText();
}

void pageRules()
{
    PageAnalysis& pa = analysis();
    BlockArea* areas = state().areas;

    // 1. The month's first digit is never a "3"; the day's only before "0" or "1".
    BlockArea& date = areas[2];
    if (date.count > 5 && code(date.boxes[5]) == '3') date.boxes[5].cand[0] = '1';
    if (date.count > 9 && code(date.boxes[8]) == '3' && digit(code(date.boxes[9])) && code(date.boxes[9]) > '1')
        date.boxes[8].cand[0] = '1';

    // 2. A taxpayer number's leading "+" that was read unsurely.
    for (int b : {4, 7, 16}) {
        BlockArea& a = areas[b];
        if (a.count != 16 && a.count != 19 && a.count != 21) continue;
        if (a.boxes[0].conf < 9 || (b == 4 && code(a.boxes[0]) == '1')) a.boxes[0].cand[0] = '+';
    }

    // 3. Layout 2: an unsure round digit at the carrier's 15th place is a
    // "G", when its shape says so too: the recognisers know no "G" in this
    // block and read many a sure digit with a low confidence.
    if (pa.layout == 2 && areas[7].count > 14) {
        CharBox& c = areas[7].boxes[14];
        if (std::strchr("0369", code(c)) && code(c) && c.conf < 8 && looksLikeG(c)) c.cand[0] = 'G';
    }

    // 4. The amounts' decimal point, three from the end.
    for (int b : {5, 6}) {
        BlockArea& a = areas[b];
        if (a.count < 3) continue;
        CharBox& c = a.boxes[a.count - 3];
        if (code(c) != '.' && c.conf < 7) setCode(&c, '.', 10);
    }

    // 5. A stray point four places before the decimal point goes when the
    // amounts then agree with a tax rate.
    auto strays = [&](const BlockArea& a, std::vector<int>* at) {
        char text[kMaxBoxes + 1];
        int n = 0;
        for (int i = 0; i < a.count; ++i) {
            const bool stray = code(a.boxes[i]) == '.' && i + 4 < a.count && code(a.boxes[i + 4]) == '.' && i < a.count - 3;
            if (stray) {
                at->push_back(i);
                continue;
            }
            text[n++] = code(a.boxes[i]);
        }
        text[n] = 0;
        return AmountValue(text);
    };
    std::vector<int> stray5, stray6;
    const int64_t m = strays(areas[5], &stray5), t = strays(areas[6], &stray6);
    if (m != 0 && RateConsistent(m, t)) {
        for (auto it = stray5.rbegin(); it != stray5.rend(); ++it) areas[5].remove(*it);
        for (auto it = stray6.rbegin(); it != stray6.rend(); ++it) areas[6].remove(*it);
    }
    for (int b = 0; b < kBlocks; ++b) areas[b].updateText();
}

} // namespace latchet
