#include "layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis.h"
#include "cutting.h"
#include "latchetpage/page.h"

namespace latchet {

PageAnalysis& analysis()
{
    static PageAnalysis a;
    return a;
}

namespace {

constexpr int kNoTilt = 18;  // estimates beyond this many rows count as none

int truncDiv2(int v) { return v / 2; }  // towards zero

Rect storedWindow(int block)
{
    const Window& w = state().areas[block].window;
    return {w.left, w.top, w.right, w.bottom};
}

// Tilt estimates from the boxes of blocks 2 and 1.
void measureTilt()
{
    PageAnalysis& pa = analysis();
    const BlockArea& date = state().areas[2];
    pa.dx2 = pa.dy2 = 0;
    if (date.count >= 5) {
        const int m = std::min(date.count, 10);
        const CharBox* b = date.boxes;
        pa.dx2 = truncDiv2(b[m - 2].left + b[m - 1].right) - truncDiv2(b[0].left + b[1].right);
        const int dy = truncDiv2(b[m - 2].top + b[m - 1].top - b[0].top - b[1].top);
        pa.dy2 = std::abs(dy) > kNoTilt ? 0 : dy;
    }
    const BlockArea& header = state().areas[1];
    pa.dy1 = 0;
    if (header.count >= 10) {
        const int n = header.count;
        const CharBox* b = header.boxes;
        const int dy = truncDiv2(b[n - 2].top + b[n - 1].top - b[0].top - b[1].top);
        pa.dy1 = std::abs(dy) > kNoTilt ? 0 : dy;
    }

    // The page's tilt: least-squares fits through the centres of the date's
    // digits (one line, a short one) and of the header's marks (a long
    // line, of glyphs less even), weighed by what each is worth; the
    // whole-row estimate when neither fits.
    pa.slope = pa.lineSlope = 0;
    const bool dateTilt = date.count >= 5 && pa.dx2 > 0 && [&] {
        const int m = std::min(date.count, 10);
        const int dy = truncDiv2(date.boxes[m - 2].top + date.boxes[m - 1].top - date.boxes[0].top - date.boxes[1].top);
        return std::abs(dy) <= kNoTilt;
    }();
    double sum = 0, weight = 0;
    if (dateTilt) {
        const double rough = static_cast<double>(pa.dy2) / pa.dx2;
        std::vector<int> heights;
        for (int i = 0; i < date.count; ++i)
            if (date.boxes[i].cand[0] >= '0' && date.boxes[i].cand[0] <= '9') heights.push_back(date.boxes[i].bottom - date.boxes[i].top);
        std::sort(heights.begin(), heights.end());
        const int medianHeight = heights.empty() ? 0 : heights[heights.size() / 2];
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int n = 0, minX = 1 << 30, maxX = -1;
        for (int i = 0; i < date.count; ++i) {
            const CharBox& b = date.boxes[i];
            const int h = b.bottom - b.top;
            if (b.cand[0] < '0' || b.cand[0] > '9' || std::abs(h - medianHeight) * 5 > medianHeight) continue;
            const double x = (b.left + b.right) / 2.0, y = (b.top + b.bottom) / 2.0;
            sx += x, sy += y, sxx += x * x, sxy += x * y;
            ++n;
            minX = std::min(minX, b.left);
            maxX = std::max(maxX, b.right);
        }
        const double den = n * sxx - sx * sx;
        double fit = rough;
        if (n >= 4 && maxX - minX >= 100 && den > 0) {
            const double f = (n * sxy - sx * sy) / den;
            if (std::abs(f - rough) * pa.dx2 <= 3.0) fit = f;
        }
        sum += fit;
        weight += 1;
    }
    if (pa.headerSlopeFound) {
        sum += 2 * pa.headerSlope;
        weight += 2;
    }
    if (weight > 0) pa.lineSlope = sum / weight;
    pa.dateTilt = dateTilt;
    if (dateTilt) pa.slope = pa.lineSlope;
}

// ---------------------------------------------------------------- windows

bool outsidePage(const Rect& w)
{
    const PageAnalysis& pa = analysis();
    return w.left < 0 || w.top < 0 || w.right > pa.pageWidth || w.bottom > pa.pageHeight || w.right <= w.left ||
           w.bottom <= w.top;
}

// Right edges past column 2680 come back to the page's width less a margin.
void clampRight(int block, Rect& w)
{
    const PageAnalysis& pa = analysis();
    if (w.right > 2680) {
        const int limit = std::max(2680, pa.pageWidth - (block == 12 ? 100 : 150));
        w.right = std::min(w.right, limit);
    }
    if (block == 11) w.right = std::min({w.right, w.left + 390, pa.pageWidth - 300});
}

bool takenAt(const BlockJob& job, int y, int* skipTo)
{
    const Rect& w = job.window;
    for (const TakenLine& t : analysis().taken) {
        if (t.block == job.block) continue;
        // A line reaching only into the window's edge (a label on the same
        // row as the block's text) leaves its rows to the block.
        const int l = std::max(w.left, t.rect.left), r = std::min(w.right, t.rect.right);
        if (r - l < std::max(20, w.width() / 3)) continue;
        const int xm = (l + r) / 2;
        const int row = y + job.shear.at(xm);
        if (row >= t.rect.top - 2 && row < t.rect.bottom + 2) {
            *skipTo = t.rect.bottom + 2 - job.shear.at(xm);
            return true;
        }
    }
    return false;
}

// Strokes of ink standing in a row and the row below it.
int stackedStrokes(const Shear& s, int y, int left, int right)
{
    int strokes = 0, noNewUntil = left;
    bool prev = false;
    for (int x = left; x < right; ++x) {
        const int off = s.at(x);
        const bool both = inkAt(x, y + off) && inkAt(x, y + 1 + off);
        if (both && !prev && x >= noNewUntil) {
            ++strokes;
            noNewUntil = x + 11;
        }
        prev = both;
    }
    return strokes;
}

// Runs of 2 to 29 ink pixels in a row.
int shortRuns(const Shear& s, int y, int left, int right)
{
    int runs = 0, run = 0;
    for (int x = left; x <= right; ++x) {
        if (x < right && inkAt(x, y + s.at(x))) {
            ++run;
        } else {
            if (run >= 2 && run <= 29) ++runs;
            run = 0;
        }
    }
    return runs;
}

struct Cluster {
    int left = 0, right = 0;
};

// Glyphs in runs of these widths: a run as wide as two of the usual counts
// two (digits that touch), as wide as three three.
int glyphCount(std::vector<int> widths)
{
    if (widths.empty()) return 0;
    std::vector<int> sorted = widths;
    std::sort(sorted.begin(), sorted.end());
    const int usual = std::max(1, sorted[sorted.size() / 2]);
    int count = 0;
    for (int w : widths) count += std::max(1, (2 * w + usual) / (2 * usual));
    return count;
}

// The text this block's window reaches: the group of text columns (gaps up
// to the block's widest) that overlaps the window's scan the most. The
// window is moved so that its scan starts just before that text and reaches
// its end.
void fitToText(BlockJob& job, int top)
{
    const BlockParams& p = job.p;
    Rect& w = job.window;
    // The codes at the top right are placed from the title's end, which
    // stands wherever the form's print run set the title: their text is
    // sought further off.
    const int reach = std::max({120, p.place.width / 3, job.block == 3 || job.block == 12 ? 250 : 0});
    const int left = w.left - reach;
    int right = w.right + reach;
    // The rows of the line found: the stretch of inked rows (over the
    // window's columns) that begins nearest the found top.
    const Shear shear{analysis().lineSlope, w.left};
    const int searchTop = top - 6, searchBottom = top + std::max(p.cut.textHeight, p.place.height) + 10;
    const std::vector<int> rowCounts = rowProfile(w.left, w.right, searchTop, searchBottom, shear);
    const int peak = rowCounts.empty() ? 0 : *std::max_element(rowCounts.begin(), rowCounts.end());
    int rowsTop = top - 4, rowsBottom = top + std::max(p.cut.textHeight, p.place.height) + 4;
    const RowSegment* line = nullptr;
    const std::vector<RowSegment> segs =
        splitTallLines(rowSegments(rowCounts, searchTop, std::max(2, peak / 8), 4), rowCounts, searchTop, p.cut.textHeight);
    for (const RowSegment& seg : segs)
        if (seg.bottom - seg.top >= 8 && (!line || std::abs(seg.top - top) < std::abs(line->top - top))) line = &seg;
    if (line) {
        rowsTop = line->top - 2;
        rowsBottom = line->bottom + 2;
    }
    ColumnProfile prof = columnProfile(left, right, rowsTop, rowsBottom, shear, Thirds::Without);
    {
        // Print set at a wider pitch than the window's may run on past the
        // profile's end: the profile is taken further.
        const int near = 2 * p.cut.maxGap + 10;  // a gap between characters at most, and more
        int last = right - 1;
        while (last > right - near && prof.heightAt(last) <= 2) --last;
        if (last > right - near) {
            right += p.place.width / 2;
            prof = columnProfile(left, right, rowsTop, rowsBottom, shear, Thirds::Without);
        }
    }
    // A column is text when its ink stands higher than a rule's thickness,
    // but not from the first of the rows to the last (a form line's remnant).
    // Lines other blocks took stand in no other block's text.
    std::vector<Rect> takenHere;
    for (const TakenLine& t : analysis().taken) {
        if (t.block == job.block) continue;
        const int off = prof.shear.at((t.rect.left + t.rect.right) / 2);
        const int ov = std::min(t.rect.bottom, rowsBottom + off) - std::max(t.rect.top, rowsTop + off);
        if (ov * 3 > t.rect.height()) takenHere.push_back(t.rect);
    }
    auto text = [&](int x) {
        const size_t i = static_cast<size_t>(x - prof.left);
        if (prof.height[i] <= 2) return false;
        for (const Rect& t : takenHere)
            if (x >= t.left && x < t.right) return false;
        const bool spans = prof.colTop[i] <= rowsTop + prof.shear.at(x) + 1 && prof.colBottom[i] >= rowsBottom + prof.shear.at(x) - 2;
        return !(spans && prof.ink[i] * 10 >= prof.height[i] * 9);
    };
    // Runs of text columns with their ink height, grouped across gaps up to
    // the block's widest; a narrow character ("1") beside a gap widens it by
    // up to half a character when both sides stand as tall as the line.
    struct TextRun {
        int left, right, height;
        int top, bottom;  // its ink's rows, at the window's left column
    };
    std::vector<TextRun> runs;
    for (int x = left; x < right; ++x) {
        if (!text(x)) continue;
        // Pieces of one glyph (the dots of dot-matrix print) a few columns
        // apart make one run.
        const bool piece = !runs.empty() && x - runs.back().right <= 4 && x + 1 - runs.back().left <= p.cut.maxWidth * 6 / 5;
        if (runs.empty() || (runs.back().right != x && !piece)) runs.push_back({x, x + 1, 0, 1 << 30, -1});
        TextRun& r = runs.back();
        const size_t i = static_cast<size_t>(x - prof.left);
        r.right = x + 1;
        r.height = std::max(r.height, prof.heightAt(x));
        r.top = std::min(r.top, prof.colTop[i] - prof.shear.at(x));
        r.bottom = std::max(r.bottom, prof.colBottom[i] - prof.shear.at(x) + 1);
    }
    const int lineRows = rowsBottom - rowsTop;
    auto tall = [&](const TextRun& r) { return r.height * 5 >= lineRows * 3; };
    // Narrow beside the line's own glyphs (a "1"), when they are wider than
    // the block's usual.
    int glyphWidth = p.cut.typicalWidth;
    {
        std::vector<int> widths;
        for (const TextRun& r : runs)
            if (tall(r)) widths.push_back(r.right - r.left);
        if (widths.size() >= 4) {
            std::sort(widths.begin(), widths.end());
            glyphWidth = std::max(glyphWidth, std::min(widths[widths.size() / 2], p.cut.maxWidth));
        }
    }
    auto narrow = [&](const TextRun& r) { return (r.right - r.left) * 10 < glyphWidth * 7; };
    // Print set wider than the block's usual pitch leaves wider gaps between
    // its characters: the line's own gaps between glyph-sized runs, where
    // they are regular, widen the gap that still joins.
    int maxGap = p.cut.maxGap;
    {
        auto glyph = [&](const TextRun& r) {
            return tall(r) && (r.right - r.left) * 2 >= p.cut.typicalWidth && (r.right - r.left) <= p.cut.maxWidth * 6 / 5;
        };
        std::vector<int> gaps;
        for (size_t i = 1; i < runs.size(); ++i) {
            const int gap = runs[i].left - runs[i - 1].right;
            if (glyph(runs[i]) && glyph(runs[i - 1]) && gap < 3 * p.cut.typicalWidth) gaps.push_back(gap);
        }
        if (gaps.size() >= 4) {
            std::sort(gaps.begin(), gaps.end());
            const int median = gaps[gaps.size() / 2], quarter = gaps[gaps.size() / 4], threeQuarter = gaps[gaps.size() * 3 / 4];
            if (threeQuarter - quarter <= std::max(4, median / 3))
                maxGap = std::clamp(median * 3 / 2 + 2, maxGap, std::max(maxGap, p.cut.typicalWidth * 3 / 2));
        }
    }
    std::vector<Cluster> clusters;
    bool tallBefore = false;  // the cluster holds a tall run before the last one
    for (size_t i = 0; i < runs.size(); ++i) {
        bool join = false;
        if (i > 0) {
            const int gap = runs[i].left - runs[i - 1].right;
            const bool slack = tall(runs[i]) && tall(runs[i - 1]) && (narrow(runs[i]) || narrow(runs[i - 1]));
            // The line's own spacing joins its characters (as tall as the
            // line), not a short piece of a label beside them.
            const int own = tall(runs[i]) && tall(runs[i - 1]) ? maxGap : p.cut.maxGap;
            int limit = own + (slack ? p.cut.typicalWidth / 2 : 0);
            // The date's digits stand in fixed cells: narrow print leaves
            // wider gaps between them, up to the date's width.
            // So does the dash between them, flat and narrow in some faces,
            // once digits stand before it.
            auto flat = [&](const TextRun& r) { return r.height * 3 <= lineRows; };
            const bool dash = (flat(runs[i]) && tall(runs[i - 1])) || (flat(runs[i - 1]) && tall(runs[i]) && tallBefore);
            if (job.block == 2 && ((clusters.back().left >= w.left - 9 && runs[i].right - clusters.back().left <= 360) || dash ||
                                   (tall(runs[i]) && tall(runs[i - 1]))))
                limit = std::max(limit, 2 * p.cut.maxGap);
            // Digits either side of a dash too light to show stand a whole
            // column apart.
            if (job.block == 2 && tall(runs[i]) && tall(runs[i - 1]) && tallBefore)
                limit = std::max(limit, 3 * p.cut.maxGap);
            join = gap <= limit;
        }
        if (join)
            clusters.back().right = runs[i].right;
        else
            clusters.push_back({runs[i].left, runs[i].right});
        if (!join) tallBefore = false;
        if (i > 0 && tall(runs[i - 1]) && join) tallBefore = true;
    }
    const int scanLeft = w.left - 9, scanRight = w.right + 20;
    // The groups by how much of the window's scan they cover.
    std::vector<std::pair<int, int>> ranked;  // score, index
    for (size_t i = 0; i < clusters.size(); ++i) {
        const Cluster& c = clusters[i];
        if (c.right - c.left < 6) continue;  // a speck
        int score = std::min(c.right, scanRight) - std::max(c.left, scanLeft);
        if (score <= 0) {
            // Text just beside the window is still this block's.
            const int distance = c.left >= scanRight ? c.left - scanRight : scanLeft - c.right;
            if (distance > 40) continue;
            score = 1;
        }
        ranked.push_back({score, static_cast<int>(i)});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    job.fitChoices = static_cast<int>(ranked.size());
    if (job.fitChoice >= job.fitChoices) return;
    const int best = ranked[static_cast<size_t>(job.fitChoice)].second;
    Cluster c = clusters[static_cast<size_t>(best)];
    int before = best > 0 ? clusters[static_cast<size_t>(best - 1)].right : -(1 << 20);
    {
        // Specks and a rule's remnant at the text's ends (thin, or low and
        // short) are none of it.
        // So are short runs off the line's middle before or after a line
        // of glyphs as tall as it (the foot of a label beside the text).
        std::vector<const TextRun*> inside;
        int tallRuns = 0;
        for (const TextRun& r : runs)
            if (r.left >= c.left && r.right <= c.right) inside.push_back(&r), tallRuns += tall(r);
        auto offLine = [&](const TextRun& r) { return std::abs(r.top + r.bottom - rowsTop - rowsBottom) * 2 > lineRows; };
        // (A thin stroke in the line's middle, half as tall as it, is what a
        // "+" with a hairline bar leaves.)
        auto stem = [&](const TextRun& r) { return !offLine(r) && r.height * 3 > lineRows && r.height * 5 < lineRows * 4; };
        auto slight = [&](const TextRun& r) {
            if (stem(r)) return false;
            return r.right - r.left <= 3 ||
                   (!tall(r) && ((tallRuns >= 4 && offLine(r)) || r.right - r.left <= 5 || r.height * 3 <= lineRows));
        };
        size_t first = 0, last = inside.size();
        while (first + 1 < last && slight(*inside[first])) ++first;
        while (last > first + 1 && slight(*inside[last - 1])) --last;
        // A label run into the text: two or more glyphs at its start
        // clearly lower than the text's (the label's type is smaller than
        // the printer's), set apart from it by more than the text's spacing.
        if (last - first >= 6) {
            std::vector<int> heights, gaps;
            for (size_t i = first; i < last; ++i) heights.push_back(inside[i]->height);
            for (size_t i = first + 1; i < last; ++i) gaps.push_back(inside[i]->left - inside[i - 1]->right);
            std::sort(heights.begin(), heights.end());
            std::sort(gaps.begin(), gaps.end());
            const int usual = heights[heights.size() / 2], spacing = gaps[gaps.size() / 2];
            size_t low = first;
            while (low < last && inside[low]->height * 100 < usual * 85) ++low;
            if (low - first >= 2 && last - low >= 4 && inside[low]->left - inside[low - 1]->right > spacing * 7 / 5 + 2)
                first = low;
        }
        if (first > 0) {
            before = inside[first - 1]->right;
            c.left = inside[first]->left;
        }
        if (last < inside.size()) c.right = inside[last - 1]->right;
    }
    if (c.left < scanLeft - 40 && job.block != 2) {
        // Text reaching far left of where the block is placed may have run
        // into the label before it: the text then begins after the widest
        // gap near the window's left edge, when that gap stands out from
        // the gaps between the text's characters (print placed further left
        // than the window runs on at its own spacing). The date, whose marks
        // stand in wider gaps, has its label left out by its own rules.
        std::vector<int> gaps;
        for (size_t i = 1; i < runs.size(); ++i)
            if (runs[i - 1].left >= c.left && runs[i].right <= c.right) gaps.push_back(runs[i].left - runs[i - 1].right);
        std::sort(gaps.begin(), gaps.end());
        const int usual = gaps.empty() ? 0 : gaps[gaps.size() / 2];
        int gapStart = -1, widest = std::max(4, std::max(2 * usual, usual + 8) - 1), paper = 0;
        for (int x = std::max(c.left, scanLeft - 60); x < c.right; ++x) {
            if (text(x)) {
                if (paper > widest) {
                    widest = paper;
                    gapStart = x - paper;
                }
                paper = 0;
                if (x >= scanLeft + 60) break;
            } else {
                ++paper;
            }
        }
        if (gapStart >= 0) {
            before = gapStart;
            c.left = gapStart + widest;
        }
    }
    {
        // Glyphs: the tall runs, a run as wide as two (touching digits)
        // counting two.
        std::vector<int> widths;
        for (const TextRun& r : runs)
            if (r.left >= c.left && r.right <= c.right && tall(r)) widths.push_back(r.right - r.left);
        job.textGlyphs = glyphCount(widths);
    }
    job.textLeft = c.left;
    job.textRight = c.right;
    w.left = std::max(c.left - 3, before + 10);  // the scan, 10 columns further left, meets no wider gap than any block's
    w.right = std::max(w.right, c.right + 2);
}

// Ruling lines that the window's rows still show: one just above the text
// moves the top below it, one just below moves the bottom above it.
void rulingTrim(BlockJob& job)
{
    PageAnalysis& pa = analysis();
    Rect& w = job.window;
    const int width = w.width();
    const int tilt = std::abs(pa.dy2);
    // The rows follow the page's tilt, so a rule fills two thirds of the
    // width however the page lies; and a rule runs on, where a row through
    // a line of text breaks at every character.
    const int need = (2 * width + 2) / 3;
    const int run = std::min(200, width / 3);
    const Shear s{pa.lineSlope, w.left};
    bool nearTop = false;
    for (int y = w.bottom + 2; y >= w.top; --y) {
        int ink = 0, paper = 0, longest = 0, current = 0;
        for (int x = w.left; x < w.right && paper <= 30; ++x) {
            if (inkAt(x, y + s.at(x))) {
                ++ink;
                paper = 0;
                longest = std::max(longest, ++current);
            } else {
                ++paper;
                current = 0;
            }
        }
        if (ink < need || longest < run) continue;
        if (y - w.top <= 5) {
            w.top = y + 5;
            w.bottom += tilt;
            nearTop = true;
            break;
        }
        if (w.bottom - y <= 5) {
            w.bottom = y - 5;
        } else if (job.block == 7) {
            pa.ruleAcrossMiddle7 = true;
        }
    }
    if (!nearTop) w.top -= tilt;
}

} // namespace

bool searchWindow(BlockJob& job)
{
    PageAnalysis& pa = analysis();
    const BlockParams& p = job.p;
    Rect& w = job.window;
    int maxTop = p.place.maxTop;
    const Rect date = storedWindow(2);
    const int dateMaxTop = blockParams(2, pa.layout).place.maxTop;
    if (job.block != 1 && job.block != 2 && pa.processed[2] && date.top > dateMaxTop) maxTop += date.top - dateMaxTop + 30;

    int leftResets = 0, topTries = 0;
    int firstTop = -1;
    Rect firstWindow{};
    int top = -1;
    for (;;) {
        clampRight(job.block, w);
        if (w.left > 2600 || w.top > 2000 || outsidePage(w)) break;
        if (w.left > p.place.maxLeft && leftResets < 2 && !job.onFoundText) {
            ++leftResets;
            const int height = w.height();
            w = p.tmpl.rect;
            w.bottom = w.top + height;
            continue;
        }
        job.shear = Shear{pa.lineSlope, w.left};
        top = lineSearch(job, job.block != 9);
        if (top < 0) {
            // Text off to one side of the window: search a wider stretch.
            const Rect narrow = w;
            w.left -= 60;
            w.right += 60;
            job.shear = Shear{pa.lineSlope, w.left};
            top = lineSearch(job, job.block != 9);
            w.left = narrow.left;
            w.right = narrow.right;
            job.shear = Shear{pa.lineSlope, w.left};
        }
        if (top < 0 && job.block > 2) {
            // Text standing higher than the window (another print run of
            // the form, another printer): search from a line's height above.
            const Rect low = w;
            w.top -= p.place.height;
            top = lineSearch(job, job.block != 9);
            if (top < 0) w = low;
        }
        if (top >= 0 && top > maxTop && topTries < 10) {
            // Found below where this block's text may begin: search again
            // from higher up; keep the first line when nothing lies above.
            if (firstTop < 0) {
                firstTop = top;
                firstWindow = w;
            }
            ++topTries;
            const int height = w.height();
            w.top = p.tmpl.rect.top - 10 * topTries;
            w.bottom = w.top + height;
            continue;
        }
        break;
    }
    if ((top < 0 || top > maxTop) && firstTop >= 0) {
        top = firstTop;
        w = firstWindow;
    }
    if (top < 0) return false;
    if (job.block == 5 && top > maxTop) pa.amountsConfirmed = false;

    const int height = job.block == 1 || job.block == 2 ? p.place.height : w.height();
    if (job.block == 3 || job.block == 12)
        w.bottom = std::max(w.bottom, top + p.cut.textHeight);  // the bottom stays unless the text reaches past it
    else
        w.bottom = top + height;
    w.top = top;
    if (job.block == 1) return true;
    fitToText(job, top);
    rulingTrim(job);
    w.left -= 1;
    w.top -= 1;
    w.right += 2;
    w.bottom += 2;
    prepareJob(job);
    return true;
}

namespace {

// Rows by which the page's tilt lowers the header band's top at column x
// from its window's left edge, where the band's top is measured.
int headerDrift(int x)
{
    return static_cast<int>(std::lround(analysis().lineSlope * (x - state().areas[1].window.left)));
}

// The special windows of blocks 1, 2, 10, 12 and 3, the anchor's for the rest.
Rect placeWindow(int block, const BlockParams& p)
{
    PageAnalysis& pa = analysis();
    const Rect header = storedWindow(1);
    Rect w;
    switch (block) {
    case 1:
        w = p.tmpl.rect;
        w.right += 100;
        return w;
    case 2:
        w = p.tmpl.rect;
        // A form found left of its place: the date lies further left too.
        if (pa.headerLeft > 0 && pa.headerLeft < 810) w.left -= 810 - pa.headerLeft;
        return w;
    case 10:
        w.left = header.right + (pa.layout == 1 ? 70 : -5);
        w.top = header.bottom + 10 + headerDrift(w.left);
        w.right = w.left + p.place.width;
        w.bottom = w.top + p.place.height;
        return w;
    case 12:
    case 3: {
        const Rect b10 = pa.processed[10] ? storedWindow(10) : Rect{};
        int left = b10.left + 175;
        if (!pa.processed[10] || header.top + 140 < b10.top - headerDrift(b10.left) || b10.width() < 150)
            left = header.right + (pa.layout == 1 ? 300 : 230);
        if (block == 12) {
            w = placeFromAnchor(12, p, 25 * pa.cipherShift);
            // Without the title's end (marks lost to a light print) the
            // date places it: the number stands level with the date.
            if (!pa.headerFit) {
                const Rect date = storedWindow(2);
                w.bottom = date.top - 10 + w.height();
                w.top = date.top - 10;
                return w;
            }
            if (header.top < 300) w.top = header.top + 200 + headerDrift(left);
            w.left = left;
            w.right = left + p.place.width;
            w.bottom = w.top + p.place.height;
        } else {
            const Rect b12 = storedWindow(12);
            w.bottom = b12.top - 10;
            // The code stands 50 to 80 rows above the number: its line is
            // searched from the highest of them.
            w.top = w.bottom - p.place.height - p.place.height / 2;
            w.left = left;
            if (!pa.headerFit) {
                // Placed by the number below it, whose left it shares; the
                // line is searched from higher up.
                w.left = b12.left;
                w.top = w.bottom - 2 * p.place.height;
            } else if (const BlockArea& number = state().areas[12]; number.count > 0 && std::abs(number.boxes[0].left - left) > 60) {
                // The number was found well aside of where the title's end
                // places the codes: the code above it shares its left.
                w.left = number.boxes[0].left - 10;
            }
            w.right = w.left + p.place.width;
        }
        return w;
    }
    default: break;
    }
    int k = pa.cipherShift;
    if (pa.layout == 2 && block >= 13) k += 2;
    return placeFromAnchor(block, p, 25 * k);
}

// ------------------------------------------------------------ header band

int decideLayout(const BlockJob& job, int chosen)
{
    const BlockArea& a = state().areas[1];
    const Rect& w = job.window;
    int flat = -1;
    for (int i = 0; i < a.count; ++i)
        if (a.boxes[i].bottom - a.boxes[i].top < 20) flat = i;
    if (chosen == 2) return 2;
    if (flat > 0) {
        const int d = w.right - a.boxes[flat].right;
        if (d < 220) return 1;
        if (d < 400) return 2;
    }
    return w.right - w.left + 1 > 1000 ? 2 : 1;
}

// Block 1: the marks of the header band and the layout they show; 0 when
// the page shows no header band.
int headerBand()
{
    PageAnalysis& pa = analysis();
    BlockJob job;
    job.block = 1;
    job.p = blockParams(1, 1);
    job.window = placeWindow(1, job.p);
    if (!searchWindow(job)) return 0;
    const Rect found = job.window;
    int chosen = 0;
    auto cut = [&](const Rect& window, const Shear& shear) {
        job.window = window;
        job.shear = shear;
        chosen = 0;
        headerCut(job);
        const BlockArea& a = state().areas[1];
        // Signatures: marks from the 13th on may show layout 2.
        for (int i = 12; i < a.count; ++i) {
            const CharBox& b = a.boxes[i];
            if (layoutSignature({b.left, b.top, b.right, b.bottom}) == 14) chosen = 2;
        }
        return a.count;
    };
    const BlockArea& a = state().areas[1];

    // The title may lie askew: cut it first in a taller band, measure its
    // slope from the marks' middles, and cut it again along that slope.
    Rect tall = found;
    tall.top -= 40;
    tall.bottom += 40;
    cut(tall, Shear{0, found.left});
    Rect window = found;
    Shear shear{0, found.left};
    {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int n = 0;
        for (int i = 0; i < a.count; ++i) {
            const CharBox& b = a.boxes[i];
            if (b.bottom - b.top < 30) continue;
            const double x = (b.left + b.right) / 2.0, y = (b.top + b.bottom) / 2.0;
            sx += x, sy += y, sxx += x * x, sxy += x * y;
            ++n;
        }
        const double den = n * sxx - sx * sx;
        if (n >= 6 && den > 0) {
            const double slope = (n * sxy - sx * sy) / den;
            if (std::abs(slope) < 0.05) {
                pa.headerSlope = slope;
                pa.headerSlopeFound = true;
            }
            if (std::abs(slope) >= 0.003 && std::abs(slope) < 0.05) shear = Shear{slope, found.left};
            // The band centred on the marks' middles: a title a little
            // smaller than the band still reaches near both its edges.
            std::vector<int> middles;
            for (int i = 0; i < a.count; ++i) {
                const CharBox& b = a.boxes[i];
                if (b.bottom - b.top >= 30) middles.push_back((b.top + b.bottom) / 2 - shear.at((b.left + b.right) / 2));
            }
            std::sort(middles.begin(), middles.end());
            window.top = middles[middles.size() / 2] - job.p.place.height / 2;
            window.bottom = window.top + job.p.place.height;
        }
    }
    const int firstTry = cut(window, shear);
    if (a.count > 0) {
        const CharBox first = a.boxes[0];
        if (layoutSignature({first.left, first.top, first.right, first.bottom}) != 1 &&
            layoutSignature({first.left - 80, first.top, first.left - 5, first.bottom}) == 1) {
            Rect moved = window;
            moved.left = first.left - 80;
            cut(moved, shear);
        }
    }
    if (firstTry == 3) {
        Rect moved{800, std::max(10, window.top - 140), 2000, 0};
        moved.bottom = moved.top + 85;
        cut(moved, Shear{shear.slope, moved.left});
    }
    if (a.count == 0) return 0;
    if (chosen != 2 && a.count > 9) {
        // Layout 2 prints two more title characters after the last flat
        // mark: four or more marks at an even spacing right of it.
        int flat = -1;
        for (int i = 0; i < a.count; ++i)
            if (a.boxes[i].bottom - a.boxes[i].top < 20) flat = i;
        const int after = flat >= 0 ? a.count - 1 - flat : 0;
        if (flat > 0 && after >= 4) {
            std::vector<int> steps;
            for (int i = flat + 1; i < a.count; ++i) steps.push_back(a.boxes[i].left - a.boxes[i - 1].left);
            std::sort(steps.begin(), steps.end());
            const int median = steps[steps.size() / 2];
            bool even = median > 0;
            for (int s : steps) even = even && std::abs(s - median) * 4 <= median;
            const int lastRun = a.boxes[a.count - 1].right - a.boxes[a.count - 1].left;
            if (even && lastRun < 25) chosen = 2;
        }
    }
    storeWindow(1, job.window);
    pa.headerFit = a.count > 10 && job.window.right == a.boxes[a.count - 1].right;
    pa.headerLeft = a.boxes[0].left;
    pa.processed[1] = true;
    return decideLayout(job, chosen);
}

// ------------------------------------------------------------ one block

// The text runs of a line of the page, as groups of glyph-high runs: each
// group's columns and its count of glyphs.
struct Glyphs {
    int left = 0, right = 0, count = 0;
};
std::vector<Glyphs> glyphGroups(int left, int right, const RowSegment& line, const Shear& s)
{
    const ColumnProfile prof = columnProfile(left, right, line.top - 2, line.bottom + 2, s, Thirds::Without);
    const int lineRows = line.bottom - line.top;
    struct Run {
        int left, right, height;
    };
    std::vector<Run> runs;
    for (int x = left; x < right; ++x) {
        const int h = prof.heightAt(x);
        if (h <= 2) continue;
        if (!runs.empty() && x - runs.back().right <= 3 && x + 1 - runs.back().left <= 30) {
            runs.back().right = x + 1;
            runs.back().height = std::max(runs.back().height, h);
        } else {
            runs.push_back({x, x + 1, h});
        }
    }
    std::vector<Glyphs> groups;
    std::vector<std::vector<int>> widths;
    for (const Run& r : runs) {
        if (r.height * 5 < lineRows * 3) continue;
        if (groups.empty() || r.left - groups.back().right > 24) {
            groups.push_back({r.left, r.right, 0});
            widths.emplace_back();
        } else {
            groups.back().right = r.right;
        }
        widths.back().push_back(r.right - r.left);
    }
    for (size_t i = 0; i < groups.size(); ++i) groups[i].count = glyphCount(widths[i]);
    return groups;
}

// The code (twelve characters) and the number (eight) below it, left
// aligned, right of the title: found together over the band where the
// form's print runs put them. False when no such pair stands there.
bool findCodeLines(Rect* code, Rect* number)
{
    PageAnalysis& pa = analysis();
    if (pa.codeLinesSought) {
        *code = pa.codeLine;
        *number = pa.numberLine;
        return pa.codeLinesFound;
    }
    pa.codeLinesSought = true;
    const Rect header = storedWindow(1);
    const int left = std::max(0, header.right + 60), right = pa.pageWidth - 8;
    const int top = std::max(0, header.top + 60), bottom = std::min(pa.pageHeight, header.top + 340);
    if (right - left < 300 || bottom <= top) return false;
    const Shear s{pa.lineSlope, left};
    const std::vector<int> rows = rowProfile(left, right, top, bottom, s);
    std::vector<RowSegment> lines;
    for (const RowSegment& seg : rowSegments(rows, top, 3, 2))
        if (seg.bottom - seg.top >= 18 && seg.bottom - seg.top <= 60) lines.push_back(seg);
    struct Found {
        Rect rect;
        int count;
    };
    std::vector<Found> found;
    for (const RowSegment& line : lines)
        for (const Glyphs& g : glyphGroups(left, right, line, s))
            found.push_back({{g.left, line.top + s.at(g.left), g.right, line.bottom + s.at(g.left)}, g.count});
    int bestCost = 1 << 30;
    for (const Found& n : found) {
        if (n.count < 7 || n.count > 9) continue;
        for (const Found& c : found) {
            const int above = n.rect.top - c.rect.top;
            if (c.count < 11 || c.count > 13 || above < 30 || above > 100 || std::abs(c.rect.left - n.rect.left) > 130) continue;
            const int cost = std::abs(c.count - 12) + std::abs(n.count - 8) + std::abs(c.rect.left - n.rect.left) / 20;
            if (cost < bestCost) {
                bestCost = cost;
                pa.codeLine = c.rect;
                pa.numberLine = n.rect;
            }
        }
    }
    pa.codeLinesFound = bestCost < (1 << 30);
    *code = pa.codeLine;
    *number = pa.numberLine;
    return pa.codeLinesFound;
}

// How well a code block reads: its count of characters, then its digits
// read surely (1000 + 10 each when all are).
long codeReading(const BlockArea& a, int chars)
{
    long score = a.count == chars ? 1000 : 0;
    for (int i = 0; i < a.count; ++i) {
        const uint8_t c = a.boxes[i].cand[0];
        if (c >= '0' && c <= '9') score += a.boxes[i].conf >= 9 ? 10 : 5;
    }
    return score;
}

// A code reads well: its count of characters, all digits, at most two of
// them unsure.
bool readsWell(long score, int chars) { return score >= 1000 + 10 * chars - 10; }

// The codes at the top right, read badly from where the rules placed them
// (the title of another print run, their label beside them): the other
// groups of text their window reaches, and the lines where the code and
// the number stand together, are read too, and the best reading is kept.
void rereadCode(BlockJob& job, const Rect& placed, bool found)
{
    const int block = job.block, chars = job.p.tmpl.chars;
    BlockArea kept = found ? state().areas[block] : BlockArea{};
    BlockJob keptJob = job;
    long keptScore = found ? codeReading(kept, chars) : -1;
    auto consider = [&](BlockJob other) {
        if (!searchWindow(other) || other.fitChoice >= other.fitChoices) return;
        // The number's line holds eight characters, the code's twelve.
        if ((block == 12 && other.textGlyphs >= 10) || (block == 3 && other.textGlyphs > 0 && other.textGlyphs < 10)) return;
        storeWindow(block, other.window);
        cutBlock(other);
        const long score = codeReading(state().areas[block], chars);
        if (score > keptScore) {
            kept = state().areas[block];
            keptJob = other;
            keptScore = score;
        }
    };
    for (int choice = 1; found && !readsWell(keptScore, chars) && choice < std::min(job.fitChoices, 3); ++choice) {
        BlockJob other;
        other.block = block;
        other.p = job.p;
        other.window = placed;
        other.fitChoice = choice;
        consider(other);
    }
    Rect code, number;
    if (!readsWell(keptScore, chars) && findCodeLines(&code, &number)) {
        const Rect& line = block == 3 ? code : number;
        BlockJob other;
        other.block = block;
        other.p = job.p;
        other.window = {line.left - 12, line.top - 4, line.left - 12 + std::max(placed.width(), line.width() + 24),
                        line.top - 4 + placed.height()};
        other.onFoundText = true;
        consider(other);
    }
    job = keptJob;
    state().areas[block] = kept;
}

void processBlock(int block)
{
    PageAnalysis& pa = analysis();
    BlockJob job;
    job.block = block;
    job.p = blockParams(block, pa.layout);
    job.window = placeWindow(block, job.p);
    pa.processed[block] = true;
    const Rect placed = job.window;
    const bool code = block == 3 || block == 12;
    const bool found = searchWindow(job);
    if (!found && !code) {
        storeWindow(block, job.window);
        if (block == 5) pa.amountsConfirmed = false;
        return;
    }
    if (found && block == 12 && job.textGlyphs >= 10) {
        // A line of twelve characters is the code, which stands above the
        // number, nearer than where the number is placed: the number is the
        // line below it.
        BlockJob below = job;
        below.window = placed;
        below.window.top = job.window.bottom;
        below.window.bottom = below.window.top + placed.height();
        if (searchWindow(below) && below.textGlyphs >= 6 && below.textGlyphs <= 9) job = below;
    }
    if (found) {
        storeWindow(block, job.window);
        cutBlock(job);
    }
    if (code && (!found || !readsWell(codeReading(state().areas[block], job.p.tmpl.chars), job.p.tmpl.chars)))
        rereadCode(job, placed, found);
    if (state().areas[block].count == 0) {
        storeWindow(block, job.window);
        return;
    }
    // A line search that met the text below its first rows (sparse dots)
    // left the window's top inside it: the window holds its boxes' top.
    const BlockArea& a = state().areas[block];
    for (int i = 0; i < a.count; ++i) {
        const int top = a.boxes[i].top - job.shear.at((a.boxes[i].left + a.boxes[i].right) / 2) - 1;
        job.window.top = std::min(job.window.top, top);
    }
    storeWindow(block, job.window);
    // Block 10 (the codes' label, never copied) may have met the code's own
    // line beside it: it leaves its line to the codes.
    if (block != 10) takeLine(block);
}

} // namespace

Rect placeFromAnchor(int block, const BlockParams& p, int dxReduction, int height)
{
    const PageAnalysis& pa = analysis();
    const Rect anchor = storedWindow(2);
    const int dx = p.place.dx - dxReduction, dy = p.place.dy;
    const int h = height > 0 ? height : p.place.height;
    Rect w;
    if (pa.slope == 0) {
        w.left = anchor.right + dx;
        w.top = anchor.top + dy;
    } else {
        const double u = dx + anchor.right - anchor.left, v = dy;
        const double r = std::sqrt(1 + pa.slope * pa.slope);
        const double cs = 1 / r, sn = pa.slope / r;
        w.left = anchor.left + static_cast<int>(u * cs) - static_cast<int>(v * sn);
        w.top = anchor.top + static_cast<int>(v * cs) + static_cast<int>(u * sn);
    }
    (void)block;
    w.right = w.left + p.place.width;
    w.bottom = w.top + h;
    return w;
}

int lineSearch(BlockJob& job, bool walkBack)
{
    const PageAnalysis& pa = analysis();
    const BlockParams& p = job.p;
    const Rect& w = job.window;
    const Shear& s = job.shear;
    const int b = job.block;
    const int chars = p.tmpl.chars;
    const int n = (b == 1 || b == 3) ? chars - 2 : b == 10 ? 3 : chars / 2;
    const int width = b == 1 ? w.width() : p.place.width;
    const int g = b == 0 ? std::min(width / 2 - 2, 350) : b == 1 ? w.width() * 2 / 7 : b == 13 ? width / 2 : width;
    const int below = b == 0 ? 18 : b == 1 ? 30 : 10;
    const int skip = b == 13 ? 5 : 10;
    const int right = b == 7 ? w.left + width + 30 : w.right;
    const int half = width / 2;
    const int tooMany = half > 16 ? half - 2 : half - 1;
    const int last = std::min(w.bottom + 80, pa.pageHeight - 30);
    const std::vector<ShearRun> pieces = shearRuns(s, w.left, right);
    int top = -1;
    for (int y = w.top; y <= last; ++y) {
        const RowStrokes row = rowStrokes(pieces, y, 2, skip);
        if (row.strokes < n || row.longestGap > g) continue;
        // The row below, or one of its neighbours: dot-matrix print leaves
        // rows between its rows of dots.
        RowStrokes lower = rowStrokes(pieces, y + below, 3, skip);
        for (int d : {-1, 1}) {
            if (lower.strokes >= n && lower.longestGap <= g) break;
            const RowStrokes other = rowStrokes(pieces, y + below + d, 3, skip);
            if (other.strokes > lower.strokes) lower = other;
        }
        if (lower.strokes < n || lower.longestGap > g) continue;
        int skipTo = 0;
        if (takenAt(job, y, &skipTo)) {
            y = std::max(y, skipTo - 1);
            continue;
        }
        if (b != 1 && (row.strokes > tooMany || row.longestRun > 80)) {
            y += 3;
            continue;
        }
        top = y;
        break;
    }
    if (top < 0) return -1;
    if (walkBack) {
        const int least = b == 0 ? 8 : b == 8 ? 2 : 3;
        const int limit = std::max(top - 30, 5);
        int skipTo = 0;
        while (top - 1 >= limit && stackedStrokes(s, top - 1, w.left, right) >= least && !takenAt(job, top - 1, &skipTo))
            --top;
    }
    int sparse = 0;
    for (int y = top; y < top + 6; ++y)
        if (shortRuns(s, y, w.left, right) <= 2) ++sparse;
    return top + sparse;
}

bool tiltOutOfTolerance()
{
    const PageAnalysis& pa = analysis();
    return (pa.dy2 > 12 && pa.dy1 > 12) || (pa.dy2 < -12 && pa.dy1 < -12);
}

void storeWindow(int block, const Rect& w)
{
    state().areas[block].window = {w.left, w.top, w.right, w.bottom};
}

void takeLine(int block)
{
    const BlockArea& a = state().areas[block];
    if (a.count <= 0) return;
    Rect r{1 << 30, 1 << 30, -1, -1};
    for (int i = 0; i < a.count; ++i) {
        r.left = std::min(r.left, a.boxes[i].left);
        r.top = std::min(r.top, a.boxes[i].top);
        r.right = std::max(r.right, a.boxes[i].right);
        r.bottom = std::max(r.bottom, a.boxes[i].bottom);
    }
    analysis().taken.push_back({block, r});
}

int analysePage()
{
    PageAnalysis& pa = analysis();
    pa = PageAnalysis{};
    pa.pageWidth = page().width;
    pa.pageHeight = page().height;

    pa.layout = headerBand();
    // A title lost to the binarisation (a form printed lighter than its
    // data): the header band stands where the form model has it, and the
    // page is a form only when the cipher area shows its lines.
    const bool noHeader = pa.layout == 0;
    if (noHeader) {
        pa.layout = 1;
        storeWindow(1, blockParams(1, 1).tmpl.rect);
        pa.processed[1] = true;
    }
    publishLayout(pa.layout);

    processBlock(2);
    measureTilt();
    takeLine(2);

    // The cipher area's lines settle the layout where the header band's
    // marks left it open or disagree.
    const int lines = countCipherLines();
    if (noHeader && lines != 4 && lines != 5) return 0;
    if ((lines == 4 || lines == 5) && lines - 3 != pa.layout) {
        pa.layout = lines - 3;
        publishLayout(pa.layout);
    }

    if (tiltOutOfTolerance()) return 5;
    cipherArea();
    for (int block : kBlockOrder) {
        if (block == 1 || block == 2 || block == 0) continue;
        if (!layoutHasBlock(block, pa.layout)) continue;
        // The header's code is placed by the title's end; without it, its
        // window would take the invoice code's line (never copied itself).
        if (block == 10 && !pa.headerFit) continue;
        processBlock(block);
    }
    pageRules();
    return 1;
}

} // namespace latchet
