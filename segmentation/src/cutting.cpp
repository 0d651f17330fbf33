#include "cutting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codes.h"
#include "inkparts/inkparts.h"

namespace latchet {
namespace {

int boxWidth(const CharBox& b) { return b.right - b.left; }
int boxHeight(const CharBox& b) { return b.bottom - b.top; }
int centre(const CharBox& b) { return (b.left + b.right) / 2; }
char code(const CharBox& b) { return static_cast<char>(b.cand[0]); }

bool amountBlock(int block) { return block == 5 || block == 6 || block == 11; }

struct Run {
    int left = 0, right = 0;  // columns [left, right)
    int width() const { return right - left; }
};

using Segment = RowSegment;

std::vector<Segment> segments(const std::vector<int>& rows, int first, int least, int bridge)
{
    return rowSegments(rows, first, least, bridge);
}

int overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

// Column of least ink in [from, to] (profile columns), nearest `centre` among equals.
int leastInkColumn(const ColumnProfile& prof, int from, int to, int centreColumn)
{
    from = std::max(from, prof.left);
    to = std::min(to, prof.right - 1);
    int best = std::clamp(centreColumn, from, std::max(from, to));
    int bestInk = prof.inkAt(best);
    for (int x = from; x <= to; ++x) {
        const int ink = prof.inkAt(x);
        if (ink < bestInk || (ink == bestInk && std::abs(x - centreColumn) < std::abs(best - centreColumn))) {
            best = x;
            bestInk = ink;
        }
    }
    return best;
}

// Ink height of a column range (top of the highest column to the bottom of the lowest).
int runHeight(const ColumnProfile& prof, const Run& r)
{
    int top = 1 << 30, bottom = -1;
    for (int x = std::max(r.left, prof.left); x < std::min(r.right, prof.right); ++x) {
        const size_t i = static_cast<size_t>(x - prof.left);
        if (prof.colTop[i] < 0) continue;
        top = std::min(top, prof.colTop[i]);
        bottom = std::max(bottom, prof.colBottom[i]);
    }
    return bottom < 0 ? 0 : bottom - top + 1;
}

// The box is noise rather than a character: a small blot away from the line,
// or (outside amounts) any small blot. Decimal points stand on the baseline.
bool speck(const BlockJob& job, const CharBox& b, int expected)
{
    const int h = boxHeight(b), w = boxWidth(b);
    if (h * 3 >= expected || w * 2 >= std::max(job.p.cut.typicalWidth, 8)) return false;
    // The date's dash, however narrow the face prints it, is flat where a
    // blot is round.
    if (job.block == 2 && w >= 6 && 2 * w >= 3 * h) return false;
    if (amountBlock(job.block) && job.band.found) {
        const int off = job.shear.at(centre(b));
        return b.bottom < job.band.bottom + off - std::max(3, expected / 6);
    }
    return !(job.block == 0);
}

void setCode(CharBox* b, char c, int conf)
{
    b->cand[0] = static_cast<uint8_t>(c);
    b->cand[1] = b->cand[2] = b->cand[3] = 0;
    b->conf = conf;
}

} // namespace

void markDate(BlockArea& a, int at, char mark)
{
    CharBox& b = a.boxes[at];
    if (code(b) == mark) return;
    // The printed "年" or "月" stands about as tall as the digits around it
    // (its thin strokes may break up), where a dash is flat: in a date cut
    // into its ten characters a box inked over at least half a digit's
    // height is the mark, however it reads.
    std::vector<int> heights;
    for (int i = 0; i < a.count; ++i)
        if (i != at && code(a.boxes[i]) >= '0' && code(a.boxes[i]) <= '9') heights.push_back(boxHeight(a.boxes[i]));
    std::sort(heights.begin(), heights.end());
    const int digits = heights.empty() ? 0 : heights[heights.size() / 2];
    // Rows of the box with ink: dust beside a dash makes its box taller, not
    // its rows inked. A mark whose thin strokes the binarisation broke into
    // dots keeps its height (a fifth of it inked) but fills no row as a
    // dash's bar does.
    int inked = 0, widest = 0;
    for (int y = b.top; y < b.bottom; ++y) {
        const int n = rowInk(y, b.left, b.right);
        inked += n > 0;
        widest = std::max(widest, n);
    }
    const bool bar = widest >= std::max(6, boxWidth(b) / 2);
    const bool tall = digits > 0 && (inked * 2 >= digits || (!bar && inked * 5 >= digits && boxHeight(b) * 2 >= digits));
    setCode(&b, tall && a.count >= 10 ? mark : '-', b.conf);
}

void prepareJob(BlockJob& job)
{
    job.shear = Shear{analysis().lineSlope, job.window.left};
    job.band = Band{};
    const Rect& w = job.window;
    if (w.right <= w.left || w.bottom <= w.top) return;
    const int up = 6, down = 8;
    const std::vector<int> rows = rowProfile(w.left, w.right, w.top - up, w.bottom + down, job.shear);
    const int peak = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    if (peak < 3) return;
    const std::vector<Segment> segs =
        splitTallLines(segments(rows, w.top - up, std::max(2, peak * 6 / 100), 4), rows, w.top - up, job.p.cut.textHeight);
    const Segment* best = nullptr;
    for (const Segment& s : segs) {
        if (overlap(s.top, s.bottom, w.top, w.bottom) == 0) continue;
        if (!best || s.ink > best->ink) best = &s;
    }
    if (!best || best->bottom - best->top < 6) return;
    job.band = {best->top, best->bottom, true};
}

int expectedHeight(const BlockJob& job)
{
    if (job.sureCount > 0) return job.sureHeights / job.sureCount;
    if (job.band.found) return std::max(job.band.height(), 8);
    if (job.block == 2) return 33;
    return job.p.place.height;
}

void cutRows(const BlockJob& job, int* top, int* bottom)
{
    if (job.band.found) {
        *top = job.band.top - 3;
        *bottom = job.band.bottom + 3;
    } else {
        *top = job.window.top;
        *bottom = job.window.bottom;
    }
}

int noiseThreshold(const BlockJob& job, const ColumnProfile& prof)
{
    switch (job.block) {
    case 2:
    case 4: return 2;
    case 3: return 1;
    case 12:
    case 13: return 3;
    case 7: return analysis().ruleAcrossMiddle7 ? 5 : 3;
    case 5: {
        // Over every stretch of more than 50 inked columns, its lowest column.
        int largest = 0, stretch = 0, lowest = 1 << 30;
        for (size_t i = 0; i <= prof.height.size(); ++i) {
            const int h = i < prof.height.size() ? prof.height[i] : 0;
            if (h > 0) {
                ++stretch;
                lowest = std::min(lowest, h);
            } else {
                if (stretch > 50) largest = std::max(largest, lowest);
                stretch = 0;
                lowest = 1 << 30;
            }
        }
        return largest + 2;
    }
    default: break;
    }
    int d = 10, run = 0;
    for (size_t i = 0; i < prof.height.size(); ++i) {
        const int h = prof.height[i];
        if (h >= d || (job.block == 6 && i > 184)) {
            ++run;
        } else if (h == 0 && run > 185) {
            // a gap after a long inked stretch changes nothing
        } else {
            d = h;
            run = h == 0 ? 0 : run + 1;
        }
    }
    const int threshold = (d > 0 && d < 5) ? d + 1 : d;
    return std::min(threshold, 5);
}

// Ink pixels of dust at most: a speck, or two beside each other.
constexpr long kDustInk = 30;

namespace {

// Whether the ink of columns [left, right) and rows [top, top + h) is
// mostly one connected piece (70 % or more), as a printed glyph with some
// dust beside it is, and print of dots is not.
bool onePieceGlyph(int left, int right, int top, int h)
{
    const PageImage& p = page();
    left = std::max(left, 0);
    right = std::min(right, p.width);
    const int y0 = std::max(top, 0), y1 = std::min(top + h, p.height);
    if (!p.rows || right <= left || y1 <= y0) return false;
    for (int y = y0; y < y1; ++y)
        if (!p.rows[y]) return false;
    thread_local inkparts::Parts parts;
    inkparts::find(p.rows, left, y0, right - left, y1 - y0, parts);
    long most = 0, total = 0;
    for (const inkparts::Part& part : parts.parts) most = std::max<long>(most, part.pixels), total += part.pixels;
    return total > 0 && most * 10 >= total * 7;
}

} // namespace

bool buildBox(const BlockJob& job, int left, int right, CharBox* box)
{
    if (right <= left) return false;
    const int expected = expectedHeight(job);
    int coreTop = job.window.top, coreBottom = job.window.bottom;
    if (job.band.found) {
        coreTop = job.band.top;
        coreBottom = job.band.bottom;
    }
    // The glyph: the ink of these columns that reaches into the line's rows,
    // however far above or below them it stands (a slash, a broken stroke).
    const int off = job.shear.at((left + right) / 2);
    const int reach = std::max(6, expected * 2 / 5);
    const int first = coreTop - reach;
    std::vector<int> rows(static_cast<size_t>(coreBottom + reach - first), 0);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = rowInk(first + static_cast<int>(i) + off, left, right);
    // In the cipher area dust apart from the glyph (a stretch of rows with no
    // more than kDustInk pixels beside a larger one) is no part of it: a "+"
    // would stand on a speck below it as low as its neighbours, and a speck
    // above a "9" would make its box too tall. Dust two rows from the glyph
    // is told from it only beside a glyph of one piece holding most of the
    // ink: the dots of a dot-matrix glyph stand that close.
    if (job.block == 0 && onePieceGlyph(left, right, first + off, static_cast<int>(rows.size()))) {
        const std::vector<Segment> pieces = segments(rows, first, 1, 1);
        long most = 0;
        for (const Segment& s : pieces) most = std::max(most, s.ink);
        for (const Segment& s : pieces)
            if (s.ink <= kDustInk && s.ink < most)
                std::fill(rows.begin() + (s.top - first), rows.begin() + (s.bottom - first), 0);
    }
    const std::vector<Segment> segs = segments(rows, first, 1, 3);
    long most = 0;
    for (const Segment& s : segs) most = std::max(most, s.ink);
    int segTop = 1 << 30, segBottom = -1;
    for (const Segment& s : segs) {
        if (overlap(s.top, s.bottom, coreTop, coreBottom) == 0) continue;
        if (job.block == 0 && s.ink <= kDustInk && s.ink < most) continue;
        segTop = std::min(segTop, s.top);
        segBottom = std::max(segBottom, s.bottom);
    }
    if (segBottom < 0) return false;
    const int top = segTop + off, bottom = segBottom + off;
    int l = right, r = left;
    for (int x = left; x < right; ++x) {
        for (int y = top; y < bottom; ++y) {
            if (inkAt(x, y)) {
                l = std::min(l, x);
                r = std::max(r, x + 1);
                break;
            }
        }
    }
    if (r <= l) return false;
    *box = CharBox{};
    box->left = l;
    box->top = top;
    box->right = r;
    box->bottom = bottom;
    return true;
}

void readBox(BlockJob& job, int index, int inkTotal, CharBox* box)
{
    const int expected = expectedHeight(job);
    const int h = boxHeight(*box);
    // A box within the line's measured band is one character, whatever the
    // heights of the sure boxes before it.
    const bool inBand = job.band.found && h <= job.band.height() + 4;
    const bool once = h * 10 <= expected * 12 || inBand || job.block == 8 || job.block == 10 || job.block >= 12;
    if (once) {
        recognizeBox(job.block, index, inkTotal, box);
    } else {
        // Two lines or a line touching a rule: the upper part, the lower part
        // and the part between them; the surest reading is kept.
        const CharBox whole = *box;
        CharBox parts[3] = {whole, whole, whole};
        parts[0].bottom = whole.top + expected;
        parts[1].top = whole.bottom - expected;
        parts[2].top = (whole.top + whole.bottom - expected) / 2;
        parts[2].bottom = parts[2].top + expected;
        int best = -1;
        for (int k = 0; k < 3; ++k) {
            recognizeBox(job.block, index, inkTotal, &parts[k]);
            if (best < 0 || parts[k].conf > parts[best].conf) best = k;
            if (k == 0 && parts[0].conf >= 11) break;
        }
        *box = parts[best];
    }
    const char c = code(*box);
    // The sure digits measure the line: symbols ("+", "*", "<") and marks
    // stand shorter or taller than they.
    if (box->conf >= 11 && c >= '0' && c <= '9') {
        job.sureHeights += boxHeight(*box);
        ++job.sureCount;
    }
    if ((job.block == 4 || job.block == 16) && index == 0 && c == '1' && boxHeight(*box) < 10) setCode(box, '+', box->conf);
}

namespace {

// Appends the box of a run: built, filtered and read. False when it made no box.
bool placeRun(BlockJob& job, const ColumnProfile& prof, int threshold, Run run)
{
    BlockArea& a = job.area();
    const int index = a.count;
    // A narrow run takes in the nearest text column to its left (a piece
    // left over from a broken glyph), never the previous box's.
    if (run.width() < 15) {
        const int floor = index > 0 ? a.boxes[index - 1].right : prof.left;
        for (int x = run.left - 1; x >= std::max(run.left - 18, floor); --x) {
            if (prof.heightAt(x) > threshold) {
                run.left = x;
                break;
            }
        }
    }
    CharBox box{};
    if (!buildBox(job, run.left, run.right, &box)) return false;
    const int expected = expectedHeight(job);
    if (speck(job, box, expected)) return false;
    // A thin stroke standing out of the line at both ends is what is left
    // of a form line.
    if (job.band.found && boxWidth(box) <= 5) {
        const int off = job.shear.at(centre(box));
        if (box.top < job.band.top + off - 2 && box.bottom > job.band.bottom + off + 2) return false;
    }
    // (A form line's thin remnant before the text does not make the "+"
    // of block 7 its second box.)
    bool first = true;
    for (int i = 0; i < index; ++i) first = first && boxWidth(a.boxes[i]) <= 4;
    const bool keepsLow = job.block == 1 || job.block == 2 || job.block == 4 || job.block == 16 ||
                          (job.block == 7 && first) || (amountBlock(job.block) && index > 0);
    if (!keepsLow && boxHeight(box) * 3 < expected * 2) return false;
    if (job.readBoxes) readBox(job, index, 0, &box);
    return a.append(box);
}

// An amount's point that stood under the noise threshold: when no box
// reads ".", a low blot on the baseline between two digits becomes one.
void recoverPoint(BlockJob& job, const ColumnProfile& prof)
{
    BlockArea& a = job.area();
    if (a.count < 3 || !job.readBoxes) return;
    for (int i = 0; i < a.count; ++i)
        if (code(a.boxes[i]) == '.') return;
    const int expected = expectedHeight(job);
    for (int i = 2; i < a.count; ++i) {
        int from = -1;
        for (int x = a.boxes[i - 1].right; x <= a.boxes[i].left; ++x) {
            const int h = prof.heightAt(x);
            const bool low = x < a.boxes[i].left && h > 0 && h * 3 <= expected;
            if (low && from < 0) from = x;
            if (low || from < 0) continue;
            CharBox box{};
            const bool blot = x - from >= 3 && buildBox(job, from, x, &box) && boxHeight(box) >= 2 && boxHeight(box) * 3 <= expected;
            from = -1;
            if (!blot) continue;
            if (job.band.found && box.bottom < job.band.bottom + job.shear.at(centre(box)) - std::max(3, expected / 6)) continue;
            readBox(job, i, 0, &box);
            if (code(box) == '.') {
                a.insert(i, box);
                return;
            }
        }
    }
}

// Splits an over-wide run at columns of least ink; `pitch` is the block's
// pitch as its separate characters show it, or 0.
std::vector<Run> splitRun(const BlockJob& job, const ColumnProfile& prof, const Run& run, int placed, double pitch)
{
    const Cutting& c = job.p.cut;
    const int w = run.width();
    // Over-wide: nearly two of the widest characters, or past the widest
    // and nearly two of the pitch its separate characters show.
    if (w * 5 > c.maxWidth * 9 || (pitch > 0 && w > c.maxWidth && w * 10 >= pitch * 17)) {
        // Cut at the columns of least ink near each expected cut, into as
        // many characters as the run's width over the pitch, or one more or
        // one fewer when those cuts cross less ink.
        const bool measured = pitch > 0;
        if (!measured) pitch = std::max(c.typicalWidth * 1.25, c.maxWidth * 0.9);
        const int guess = std::max(2, static_cast<int>(std::lround(w / pitch)));
        std::vector<Run> best;
        long bestCost = 0;
        for (int pieces : {guess, guess - 1, guess + 1}) {
            if (pieces < 2 || (!measured && pieces != guess)) continue;
            std::vector<Run> out;
            long cost = 0;
            int start = run.left;
            for (int i = 1; i < pieces; ++i) {
                const int expect = run.left + (w * i) / pieces;
                const int cut = leastInkColumn(prof, expect - c.maxWidth / 4, expect + c.maxWidth / 4, expect);
                if (cut > start + 2 && cut < run.right - 2) {
                    out.push_back({start, cut});
                    cost += 10L * prof.inkAt(cut);
                    start = cut + 1;
                }
            }
            out.push_back({start, run.right});
            for (const Run& r : out)
                if (r.width() * 2 < c.typicalWidth || r.width() > c.maxWidth) cost += 1000;
            if (best.empty() || cost < bestCost) {
                best = out;
                bestCost = cost;
            }
        }
        return best;
    }
    // Two: nearly two of the widest characters, or past the widest and more
    // than two of the typical (two digits that touch).
    // (Or nearly two of the pitch its separate characters show, in print
    // set closer than the block's widest.)
    const bool two = w * 5 > c.maxWidth * 8 || (w > c.maxWidth && w * 10 > c.typicalWidth * 22) ||
                     (pitch > 0 && w * 10 >= pitch * 17 && w * 2 > c.typicalWidth * 3);
    if (two && (!(job.block == 5 || job.block == 6) || placed == 0 || w >= 41)) {
        const int mid = (run.left + run.right) / 2;
        const int cut = leastInkColumn(prof, mid - w / 8, mid + w / 8, mid);
        return {{run.left, cut}, {cut + 1, run.right}};
    }
    if ((job.block == 3 || job.block == 7) && w * 4 > c.maxWidth * 5) {
        const int expect = run.left + c.typicalWidth;
        const int cut = leastInkColumn(prof, expect - 3, expect + 3, expect);
        return {{run.left, cut}, {cut + 1, run.right}};
    }
    return {run};
}

} // namespace

int projectionCut(BlockJob& job)
{
    BlockArea& a = job.area();
    a = BlockArea{a.window, 0, {}, {}};
    job.sureHeights = job.sureCount = 0;
    job.scanEndedAtGap = false;
    const Cutting& c = job.p.cut;
    const int scanLeft = job.window.left - (job.block == 1 ? 30 : job.block == 13 ? 1 : 9);
    const int scanRight = std::min(job.window.right + 20, scanLeft + 3000);
    int top, bottom;
    cutRows(job, &top, &bottom);
    const ColumnProfile prof = columnProfile(scanLeft, scanRight, top, bottom, job.shear);
    const int threshold = noiseThreshold(job, prof);

    // Runs of text columns until a gap wider than the block's widest.
    std::vector<Run> runs;
    int gap = 0;
    bool inRun = false;
    for (int x = scanLeft; x < scanRight; ++x) {
        if (prof.heightAt(x) > threshold) {
            if (!inRun) runs.push_back({x, x + 1});
            runs.back().right = x + 1;
            inRun = true;
            gap = 0;
        } else {
            inRun = false;
            // A gap ends the scan, unless the text found when the window was
            // fitted goes on past it (a stroke under the threshold, such as a
            // thin hyphen, stood in it).
            if (++gap > c.maxGap && !(job.textRight > x && !runs.empty())) {
                job.scanEndedAtGap = !runs.empty();
                break;
            }
        }
    }
    if (runs.empty()) return pitchRecut(job, -1);

    // Pieces of one glyph, within one character's width: runs a column or
    // two apart, or a narrow run beside one whose ink stands in the other
    // thirds of the line (a bar beside a stroke).
    // (The date's marks "年" "月" "日" stand wider than its digits.)
    const int glyphWidth = job.block == 2 ? c.maxWidth * 3 / 2 : std::min(c.maxWidth, c.typicalWidth * 3 / 2);
    auto thirds = [&](const Run& r) {
        int mask = 0;
        for (int x = std::max(r.left, prof.left); x < std::min(r.right, prof.right); ++x)
            for (int k = 0; k < 3; ++k)
                if (prof.thirdHeight[k][static_cast<size_t>(x - prof.left)] > 0) mask |= 1 << k;
        return mask;
    };
    std::vector<Run> merged;
    bool strokes = false;  // the run is a thin, short stroke of the date
    for (const Run& r : runs) {
        const bool wasStrokes = strokes;
        strokes = job.block == 2 && r.width() <= 5 && runHeight(prof, r) * 3 < expectedHeight(job) * 2;
        if (!merged.empty() && r.right - merged.back().left <= glyphWidth) {
            const int gapBefore = r.left - merged.back().right;
            const bool narrow = r.width() * 5 < c.typicalWidth * 6;
            // (The thin, short strokes of a Song-face date mark stand
            // further apart.)
            if (gapBefore <= 2 || (strokes && wasStrokes && gapBefore <= 8) ||
                (narrow && gapBefore <= 4 && (thirds(r) & thirds(merged.back())) == 0)) {
                merged.back().right = r.right;
                continue;
            }
        }
        merged.push_back(r);
    }

    // The pitch of the characters standing apart, for cutting the ones
    // that touch (not in the date, whose marks break its pitch).
    double pitch = 0;
    if (job.block != 2) {
        std::vector<int> d;
        // (Runs wider than one and a half characters may hold two.)
        const int single = std::min(c.maxWidth, c.typicalWidth * 3 / 2);
        for (size_t i = 1; i < merged.size(); ++i)
            if (merged[i].width() <= single && merged[i - 1].width() <= single && merged[i].width() * 2 >= c.typicalWidth &&
                merged[i - 1].width() * 2 >= c.typicalWidth)
                d.push_back((merged[i].left + merged[i].right - merged[i - 1].left - merged[i - 1].right) / 2);
        std::sort(d.begin(), d.end());
        if (d.size() >= 2) pitch = d[d.size() / 2];
    }
    const int expected = expectedHeight(job);
    int carried = -1;  // left edge of a narrow run carried into the next
    for (size_t i = 0; i < merged.size(); ++i) {
        Run r = merged[i];
        if (carried >= 0) {
            r.left = carried;
            carried = -1;
        }
        if (r.width() <= c.minRun && runHeight(prof, r) * 2 < expected) {
            // Too narrow and too low to be a character: joins the next run
            // when that follows closely, else it is forgotten.
            if (i + 1 < merged.size() && merged[i + 1].left - r.right <= 5) carried = r.left;
            continue;
        }
        std::vector<Run> pieces = splitRun(job, prof, r, a.count, pitch);
        if (pieces.size() == 1) {
            // A whole run takes in the thin strokes beside it (the foot of a
            // "1", the bar of a "+") that stay under the threshold.
            const int reach = std::max(3, c.maxWidth / 3);
            const int floor = std::max(r.left - reach, a.count > 0 ? a.boxes[a.count - 1].right + 1 : scanLeft);
            const int ceiling = std::min(r.right + reach, i + 1 < merged.size() ? merged[i + 1].left - 1 : scanRight);
            while (pieces[0].left - 1 >= floor && prof.heightAt(pieces[0].left - 1) > 0) --pieces[0].left;
            while (pieces[0].right < ceiling && prof.heightAt(pieces[0].right) > 0) ++pieces[0].right;
        }
        for (const Run& piece : pieces) placeRun(job, prof, threshold, piece);
    }

    // A form line's upright remnant at either end of the line, as thin as a
    // stroke (or two such strokes side by side) and read as nothing or at
    // the least confidence, is no character.
    auto remnant = [](const CharBox& b) {
        if (b.conf != 0) return false;
        int inked = 0;
        for (int x = b.left; x < b.right && inked <= 4; ++x) {
            bool any = false;
            for (int y = b.top; y < b.bottom && !any; ++y) any = inkAt(x, y);
            inked += any;
        }
        return boxWidth(b) <= 4 || inked <= 4;
    };
    while (a.count > 1 && remnant(a.boxes[0])) a.remove(0);
    while (a.count > 1 && remnant(a.boxes[a.count - 1])) a.remove(a.count - 1);

    if (job.block == 2) {
        // (The caller names the date's marks.)
        if (job.scanEndedAtGap && a.count > 0) job.window.right = a.boxes[a.count - 1].right;
    }
    if (amountBlock(job.block)) recoverPoint(job, prof);
    if (job.block == 5 || job.block == 6) {
        int points = 0;
        for (int i = 0; i < a.count; ++i) points += code(a.boxes[i]) == '.';
        if (points >= 2) {
            for (int i = a.count - 1; i >= 1; --i)
                if (code(a.boxes[i]) == '.' && a.boxes[i].top - a.boxes[i - 1].top < 6) a.remove(i);
        }
    }
    a.updateText();
    const int result = a.count > 0 ? a.count : -1;
    if (job.block == 1 || job.block == 2) return result;
    return pitchRecut(job, result);
}

int gridCut(BlockJob& job)
{
    BlockArea& a = job.area();
    a = BlockArea{a.window, 0, {}, {}};
    job.sureHeights = job.sureCount = 0;
    const int chars = std::max(1, job.p.tmpl.chars);
    if (job.block == 14 && job.window.width() < job.p.place.width - 10) return -1;

    int top, bottom;
    cutRows(job, &top, &bottom);
    const Rect& w = job.window;
    const ColumnProfile prof = columnProfile(w.left - 9, w.right + 20, top, bottom, job.shear, Thirds::Without);

    auto cellBox = [&](int l, int r, bool amountCell) {
        CharBox box{};
        if (!buildBox(job, l, r, &box)) return false;
        if (amountCell && inkIn(box.left, box.top, box.right, box.bottom) < 180) {
            setCode(&box, '.', 9);
        } else if (job.readBoxes) {
            readBox(job, a.count, 0, &box);
        }
        return a.append(box);
    };

    if (job.block == 5) {
        // Cells 32 pixels wide from the text's start; once more 36 further
        // right when only one cell held a character.
        for (int attempt = 0; attempt < 2; ++attempt) {
            a = BlockArea{a.window, 0, {}, {}};
            const int start = (job.textLeft >= 0 ? job.textLeft - 2 : w.left) + attempt * 36;
            for (int l = start; l + 8 < w.right + 20; l += 32)
                if (!cellBox(l, l + 32, a.count > 0)) break;
            if (a.count != 1) break;
        }
        a.updateText();
        return a.count > 0 ? a.count : -1;
    }

    // Cells over the measured text when there is one, else over the window.
    int spanLeft = w.left, spanRight = w.right;
    if (job.textLeft >= 0 && job.textRight > job.textLeft) {
        const double pitch = (job.textRight - job.textLeft) / (chars - 0.35);
        spanLeft = static_cast<int>(std::lround(job.textLeft - 0.175 * pitch));
        spanRight = static_cast<int>(std::lround(spanLeft + pitch * chars));
    }
    const int span = spanRight - spanLeft;
    if (span / chars < 3) return -1;
    const bool seek = job.block == 4 || job.block == 6 || job.block == 7 || job.block == 13 || job.block == 14 ||
                      job.block == 15 || job.block == 16;
    const int reach = job.block == 7 ? 3 : 5;
    int cellLeft = spanLeft;
    for (int i = 0; i < chars; ++i) {
        int cellRight = spanLeft + static_cast<int>((static_cast<long>(span) * (i + 1)) / chars);
        if (seek && i + 1 < chars) cellRight = leastInkColumn(prof, cellRight - reach, cellRight + reach, cellRight);
        int l = cellLeft;
        if (a.count > 0) l = std::max(l, a.boxes[a.count - 1].right + 3);
        if (cellRight > l) cellBox(l, cellRight, job.block == 6);
        cellLeft = cellRight;
    }
    a.updateText();
    if (job.block == 6 || job.block == 14) return a.count > 0 ? a.count : -1;
    return a.count == chars ? pitchRecut(job, a.count) : -1;
}

namespace {

int recutSteps(BlockJob& job, int result)
{
    BlockArea& a = job.area();
    const int n = a.count;
    if (job.block == 1 || job.block == 2 || n <= 0) return result;
    const Cutting& c = job.p.cut;

    // Pitch from neighbouring sure boxes; mean width of the sure boxes.
    const double lo = c.typicalWidth * 0.9, hi = std::max(46.0, c.typicalWidth * 2.4);
    auto sure = [&](int i) { return a.boxes[i].conf >= 11 && code(a.boxes[i]) != '$'; };
    double pitch = 0;
    int pitches = 0, sureW = 0, sureN = 0;
    for (int i = 0; i < n; ++i) {
        if (sure(i) && code(a.boxes[i]) != '1') {
            sureW += boxWidth(a.boxes[i]);
            ++sureN;
        }
        if (i == 0 || !sure(i) || !sure(i - 1)) continue;
        const double d = centre(a.boxes[i]) - centre(a.boxes[i - 1]);
        if (d < lo || d > hi) continue;
        if (pitches == 0 || d >= pitch - 4) {
            pitch = (pitch * pitches + d) / (pitches + 1);
            ++pitches;
        }
    }
    bool lowConfidence = false, allSure = true;
    for (int i = 0; i < n; ++i) {
        const char ch = code(a.boxes[i]);
        if (a.boxes[i].conf < 9) lowConfidence = true;
        if (ch != '$' && ch != '.' && a.boxes[i].conf <= 9) allSure = false;
    }
    int meanW = sureN ? sureW / sureN : c.typicalWidth;
    if (job.block == 4 || job.block == 7) {
        // The printed hyphen before a check character is no character.
        // A flat box between digits is that hyphen, however it reads.
        const int expected = expectedHeight(job);
        for (int i = n - 1; i >= 13; --i) {
            const CharBox& b = a.boxes[i];
            const bool shapeHyphen = code(b) == '-' && b.cand[1] == 0 && b.conf == 0;
            const bool flat = boxHeight(b) * 3 <= expected && boxWidth(b) >= 2 * boxHeight(b) && i + 1 < n;
            if ((code(b) == '-' && (allSure || shapeHyphen)) || flat) {
                a.remove(i);
                break;
            }
        }
    }
    if (pitches == 0) {
        if (job.block != 3 && job.block != 12) return lowConfidence ? -1 : result;
        // The codes at the top right: the pitch of all neighbouring boxes.
        std::vector<int> d;
        for (int i = 1; i < n; ++i) d.push_back(centre(a.boxes[i]) - centre(a.boxes[i - 1]));
        std::sort(d.begin(), d.end());
        pitch = (!d.empty() && d[d.size() / 2] >= lo && d[d.size() / 2] <= hi) ? d[d.size() / 2]
                                                                               : (job.block == 3 ? 35 : 36);
        if (!sureN) meanW = job.block == 3 ? 24 : 26;
    }

    if (allSure) {
        if ((job.block == 3 || job.block == 4 || job.block == 7) && a.count == job.p.tmpl.chars) {
            a.updateText();
            return result;
        }
        if (amountBlock(job.block) && code(a.boxes[0]) == '$') {
            if (a.count > 1 && code(a.boxes[1]) == '$') {
                CharBox joined = a.boxes[0];
                joined.left = std::min(a.boxes[0].left, a.boxes[1].left);
                joined.right = std::max(a.boxes[0].right, a.boxes[1].right);
                joined.top = std::min(a.boxes[0].top, a.boxes[1].top);
                joined.bottom = std::max(a.boxes[0].bottom, a.boxes[1].bottom);
                if (boxWidth(joined) * 3 <= meanW * 5 + 3) {
                    CharBox again{};
                    if (buildBox(job, joined.left, joined.right, &again)) {
                        recognizeBox(job.block, 0, 0, &again);
                        if (code(again) == '$') {
                            a.boxes[0] = again;
                            a.remove(1);
                        }
                    }
                }
            }
            a.updateText();
            return result;
        }
    }

    // Backward walk from the first sure box: a box that is not sure and lies
    // off the pitch is cut again at the expected place and keeps the better
    // reading; a character missed before it is inserted. A point or dash
    // fixed by its shape ends the walk (the pitch does not run through it).
    auto fixedByShape = [](const CharBox& b) {
        return (b.cand[0] == '.' || b.cand[0] == '-') && b.cand[1] == 0 && b.conf == 0;
    };
    int first = -1;
    for (int i = 0; i < a.count && first < 0; ++i)
        if (sure(i)) first = i;
    if (first > 0 && pitch > 0) {
        double expect = centre(a.boxes[first]) - pitch;
        const double offPitch = std::max(2.0, pitch / 5);
        for (int i = first - 1; i >= 0 && a.count < kMaxBoxes; --i) {
            CharBox& b = a.boxes[i];
            // (nor through the currency sign before an amount's digits)
            if (fixedByShape(b) || (amountBlock(job.block) && i == 0 && code(b) == '$')) break;
            if (expect - centre(b) > pitch * 8 / 5) {
                CharBox added{};
                const int l = static_cast<int>(expect - meanW / 2.0), r = static_cast<int>(expect + meanW / 2.0);
                if (buildBox(job, l, r, &added) && added.left >= b.right) {
                    recognizeBox(job.block, i + 1, 0, &added);
                    if (added.conf >= 9 && a.insert(i + 1, added)) {
                        expect -= pitch;
                        ++i;  // the same box meets the next expected place
                        continue;
                    }
                }
            }
            const bool notSure = b.conf < 10 || (job.block > 3 && code(b) == '1');
            if (notSure && std::abs(centre(b) - expect) > offPitch) {
                CharBox moved{};
                const int l = static_cast<int>(expect - meanW / 2.0), r = static_cast<int>(expect + meanW / 2.0);
                const bool built = buildBox(job, l, r, &moved);
                auto slight = [&](const CharBox& x) {
                    return boxWidth(x) * 3 < c.minRun * 2 && boxHeight(x) * 2 < expectedHeight(job);
                };
                if ((!built || slight(moved)) && slight(b)) {
                    // No character here: this box and those before it are
                    // no part of the text.
                    for (int k = i; k >= 0; --k) a.remove(k);
                    break;
                }
                if (built && (moved.left != b.left || moved.right != b.right || moved.top != b.top || moved.bottom != b.bottom)) {
                    recognizeBox(job.block, i, 0, &moved);
                    if (amountBlock(job.block) && i > 1 && code(moved) == '-') setCode(&moved, '.', moved.conf);
                    if (moved.conf > b.conf && moved.conf >= 9) b = moved;
                }
            }
            expect = centre(a.boxes[i]) - pitch;
        }
    }

    // Forward: a gap of more than 8/5 pitch between boxes that holds ink
    // holds a missed character.
    for (int i = std::max(first, 0) + 1; pitch > 0 && i < a.count && a.count < kMaxBoxes; ++i) {
        const CharBox& prev = a.boxes[i - 1];
        const CharBox& next = a.boxes[i];
        if (centre(next) - centre(prev) <= pitch * 8 / 5) continue;
        const int mid = static_cast<int>(centre(prev) + pitch);
        CharBox added{};
        if (!buildBox(job, std::max(mid - meanW / 2, prev.right + 1), std::min(mid + meanW / 2, next.left), &added))
            continue;
        if (boxHeight(added) * 3 < expectedHeight(job) * 2 && !amountBlock(job.block)) continue;
        recognizeBox(job.block, i, 0, &added);
        if (added.conf >= 9) a.insert(i, added);
    }
    a.updateText();
    return result;
}

} // namespace

int pitchRecut(BlockJob& job, int result)
{
    if (job.block != 12) return recutSteps(job, result);
    // Block 12: a reading that passed the invoice-code test before the
    // re-cut and fails it after is restored, with at most 10 boxes.
    BlockArea before = job.area();
    before.updateText();
    const int r = recutSteps(job, result);
    BlockArea& a = job.area();
    a.updateText();
    if (!CheckInvoiceCode(a.text) && CheckInvoiceCode(before.text)) {
        a = before;
        while (a.count > 10) a.remove(a.count - 1);
        a.updateText();
    }
    return r;
}

int layoutSignature(const Rect& r, int* pOut, int* qOut)
{
    // Connected ink parts by rows of runs joined to the runs they touch in
    // the row above; at most 20 parts, in the order they are first met.
    struct RowRun {
        int left, right, label;
    };
    std::vector<int> parent;
    std::vector<long> pixels;
    auto find = [&](int x) {
        while (parent[static_cast<size_t>(x)] != x) x = parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
        return x;
    };
    std::vector<RowRun> above, current;
    for (int y = r.top; y < r.bottom; ++y) {
        current.clear();
        for (int x = r.left; x < r.right; ++x) {
            if (!inkAt(x, y)) continue;
            int e = x;
            while (e + 1 < r.right && inkAt(e + 1, y)) ++e;
            RowRun run{x, e + 1, -1};
            for (const RowRun& u : above) {
                if (u.right < run.left || u.left > run.right) continue;  // 8-connected
                const int l = find(u.label);
                if (run.label < 0) {
                    run.label = l;
                } else if (l != find(run.label)) {
                    const int a = std::min(l, find(run.label)), b = std::max(l, find(run.label));
                    parent[static_cast<size_t>(b)] = a;
                    pixels[static_cast<size_t>(a)] += pixels[static_cast<size_t>(b)];
                    pixels[static_cast<size_t>(b)] = 0;
                    run.label = a;
                }
            }
            if (run.label < 0) {
                if (parent.size() >= 20) {
                    x = e;
                    continue;
                }
                run.label = static_cast<int>(parent.size());
                parent.push_back(run.label);
                pixels.push_back(0);
            }
            pixels[static_cast<size_t>(find(run.label))] += run.right - run.left;
            current.push_back(run);
            x = e;
        }
        std::swap(above, current);
    }
    std::vector<long> parts;
    for (size_t i = 0; i < parent.size() && parts.size() < 3; ++i)
        if (find(static_cast<int>(i)) == static_cast<int>(i) && pixels[i] >= 40) parts.push_back(pixels[i]);
    if (parts.size() < 3) return 0;
    std::sort(parts.begin(), parts.end());
    const long p = 100 * parts[2] / parts[0], q = 100 * parts[1] / parts[0];
    if (pOut) *pOut = static_cast<int>(p);
    if (qOut) *qOut = static_cast<int>(q);
    if (std::labs(p - 219) < 15 && std::labs(q - 132) < 15) return 1;
    if (std::labs(p - 856) < 50 && std::labs(q - 580) < 50) return 14;
    return 0;
}

int headerCut(BlockJob& job)
{
    BlockArea& a = job.area();
    a = BlockArea{a.window, 0, {}, {}};
    const Rect& w = job.window;
    const int scanLeft = w.left - 30, scanRight = std::min(w.right + 20, scanLeft + 3000);
    // Specks are no part of the title: their ink is left out, so that thin
    // strokes (the flat mark of a Song face) still count.
    const ColumnProfile prof = cleanColumnProfile(scanLeft, scanRight, w.top, w.bottom, job.shear, 20);
    const int threshold = noiseThreshold(job, prof);
    const int textHeight = job.p.cut.textHeight;

    std::vector<Run> runs;
    bool inRun = false;
    for (int x = scanLeft; x < scanRight; ++x) {
        if (prof.heightAt(x) > threshold) {
            if (!inRun) runs.push_back({x, x + 1});
            runs.back().right = x + 1;
            inRun = true;
        } else {
            inRun = false;
        }
    }
    // Parts of one title character (a radical beside its body) stand a few
    // columns apart: joined while the character stays within its width.
    std::vector<Run> joined;
    for (const Run& r : runs) {
        if (!joined.empty() && r.left - joined.back().right <= textHeight / 6 &&
            r.right - joined.back().left <= job.p.cut.maxWidth * 115 / 100)
            joined.back().right = r.right;
        else
            joined.push_back(r);
    }

    int lastMarkRight = -1;
    bool endedAtGap = false;
    for (size_t i = 0; i < joined.size(); ++i) {
        const Run& r = joined[i];
        // After ten marks a gap ends the title: more than 30 columns, and
        // clearly more than the title's own spacing (a widely set title
        // leaves 30 columns between its characters).
        if (a.count > 10 && i > 0) {
            std::vector<int> gaps;
            for (int k = 1; k < a.count; ++k) gaps.push_back(a.boxes[k].left - a.boxes[k - 1].right);
            std::sort(gaps.begin(), gaps.end());
            const int spacing = gaps[gaps.size() / 2];
            if (r.left - joined[i - 1].right > std::max(30, spacing * 3 / 2 + 4)) {
                endedAtGap = true;
                break;
            }
        }
        // A mark is a run wider than 45 columns (10 once more than ten marks
        // stand), or a narrower glyph of a lighter face that stands as tall
        // as a title character, or the title's flat stroke thinned at its
        // ends.
        const int len = r.width(), height = runHeight(prof, r);
        const bool narrowMark = len > 30 && (height >= textHeight * 2 / 3 || (a.count >= 3 && height <= textHeight / 4));
        if (len <= (a.count > 10 ? 10 : 45) && !narrowMark) continue;
        CharBox box{};
        box.left = r.left;
        box.right = (a.count > 3 && len > 80) ? r.left + 60 : r.right;
        // Top and bottom: the rows of the mark's main ink inside the window.
        const std::vector<int> rows = rowProfile(box.left, box.right, w.top, w.bottom, job.shear);
        const std::vector<Segment> segs = segments(rows, w.top, 1, 3);
        const Segment* best = nullptr;
        for (const Segment& s : segs)
            if (!best || s.ink > best->ink) best = &s;
        if (!best) continue;
        const int off = job.shear.at((box.left + box.right) / 2);
        box.top = best->top + off;
        box.bottom = best->bottom + off;
        if (a.count >= 13 && (best->top > w.top + 15 || best->bottom < w.bottom - 15)) continue;
        if (a.count == 0 && job.readBoxes) recognizeBox(1, 0, 0, &box);
        setCode(&box, '0', 0);
        if (!a.append(box)) break;
        lastMarkRight = box.right;
    }
    if (!endedAtGap && !joined.empty()) endedAtGap = scanRight - joined.back().right > 30;  // paper to the scan's end
    // The band ends at its last mark (a speck beyond it is no part of it).
    if (a.count > 10 && endedAtGap && lastMarkRight > 0) job.window.right = lastMarkRight;
    a.updateText();
    return a.count;
}

} // namespace latchet
