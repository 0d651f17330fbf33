// The cipher area (block 0): four or five lines of 36 symbols at a fixed
// pitch. Each cut looks for the lines and the symbols' pitch in its window
// and reads the cells; the line check decides which cut is kept and the
// shift k of the blocks that follow.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis.h"
#include "codes.h"
#include "cutting.h"

namespace latchet {
namespace {

constexpr int kSymbols = 36;

struct Grid {
    bool measured = false;
    double x0 = 0, pitch = 0;
    std::vector<RowSegment> lines;  // rows at the shear's origin
};

// Text lines of a region: stretches of rows with ink, as tall as a line.
std::vector<RowSegment> textLines(int left, int right, int top, int bottom, const Shear& s)
{
    const std::vector<int> rows = rowProfile(left, right, top, bottom, s);
    const int peak = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    std::vector<RowSegment> out;
    if (peak < 10) return out;
    for (const RowSegment& seg : rowSegments(rows, top, std::max(3, peak / 10), 3)) {
        const int h = seg.bottom - seg.top;
        if (h >= 14 && h <= 80) out.push_back(seg);
    }
    return out;
}

// Left and right ink columns of one line: the widest group of text columns
// (gaps up to 24) that reaches into the middle of the region. A text column
// has ink in the middle third of the line's rows, which the symbols cross
// and a label beside the area, standing between the lines, mostly does not.
bool lineExtent(const RowSegment& line, int left, int right, const Shear& s, int* l, int* r)
{
    const int third = (line.bottom - line.top) / 3;
    const ColumnProfile prof = columnProfile(left, right, line.top + third, line.bottom - third, s);
    const int midLeft = left + (right - left) / 3, midRight = right - (right - left) / 3;
    int bestL = -1, bestR = -1, gap = 1 << 20, curL = -1, curR = -1;
    auto close = [&] {
        if (curL >= 0 && curR > midLeft && curL < midRight && curR - curL > bestR - bestL) {
            bestL = curL;
            bestR = curR;
        }
    };
    for (int x = left; x < right; ++x) {
        if (prof.heightAt(x) > 0) {
            if (gap > 24) {
                close();
                curL = x;
            }
            curR = x + 1;
            gap = 0;
        } else {
            ++gap;
        }
    }
    close();
    if (bestL < 0) return false;
    *l = bestL;
    *r = bestR;
    return true;
}

// The lines and the symbol pitch of the cipher text around a window.
Grid measureGrid(const Rect& w, int lines, const Shear& s)
{
    Grid g;
    const int regionLeft = w.left - 40, regionRight = w.right + 40;
    const int coreLeft = w.left + 150, coreRight = w.right - 150;
    if (coreRight - coreLeft < 200) return g;
    const std::vector<RowSegment> found = textLines(coreLeft, coreRight, w.top - 25, w.bottom + 25, s);
    if (static_cast<int>(found.size()) < lines) return g;
    // The run of `lines` consecutive lines with the most ink.
    size_t start = 0;
    long bestInk = -1;
    for (size_t i = 0; i + static_cast<size_t>(lines) <= found.size(); ++i) {
        long ink = 0;
        for (int k = 0; k < lines; ++k) ink += found[i + static_cast<size_t>(k)].ink;
        if (ink > bestInk) {
            bestInk = ink;
            start = i;
        }
    }
    g.lines.assign(found.begin() + static_cast<long>(start), found.begin() + static_cast<long>(start) + lines);

    std::vector<int> lefts, rights;
    for (const RowSegment& line : g.lines) {
        int l = 0, r = 0;
        if (!lineExtent(line, regionLeft, regionRight, s, &l, &r)) return g;
        lefts.push_back(l);
        rights.push_back(r);
    }
    std::sort(lefts.begin(), lefts.end());
    std::sort(rights.begin(), rights.end());
    const int L = lefts[lefts.size() / 2], R = rights[rights.size() / 2];
    if (R - L < 500) return g;

    // Column ink of all lines; the cell boundaries are placed where it is least.
    const int from = L - 60, to = R + 60;
    std::vector<long> ink(static_cast<size_t>(to - from), 0);
    for (const RowSegment& line : g.lines) {
        const ColumnProfile prof = columnProfile(from, to, line.top - 2, line.bottom + 2, s);
        for (size_t i = 0; i < ink.size(); ++i) ink[i] += prof.ink[i];
    }
    auto at = [&](int x) { return (x >= from && x < to) ? ink[static_cast<size_t>(x - from)] : 0L; };
    const double p0 = (R - L) / (kSymbols - 0.4);
    double bestCost = 1e300, bestOff = 1e300;
    for (double p = p0 * 0.96; p <= p0 * 1.04; p += 0.02) {
        for (double x0 = L - 0.6 * p; x0 <= L + 0.05 * p; x0 += 0.25) {
            if (x0 + kSymbols * p < R) continue;
            double cost = 0;
            for (int i = 0; i <= kSymbols && cost < bestCost; ++i) {
                const int b = static_cast<int>(std::lround(x0 + i * p));
                cost += 4.0 * (at(b - 1) + at(b) + at(b + 1)) + at(b - 2) + at(b + 2) + 0.3 * (at(b - 3) + at(b + 3));
            }
            const double off = std::abs(x0 + kSymbols * p / 2 - (L + R) / 2.0);
            if (cost < bestCost || (cost == bestCost && off < bestOff)) {
                bestCost = cost;
                bestOff = off;
                g.x0 = x0;
                g.pitch = p;
            }
        }
    }
    g.measured = g.pitch > 3;
    return g;
}

// The grid as the window gives it: its width in 36 columns, its height in
// the template's lines, the text top measured from three line searches.
Grid windowGrid(BlockJob& job, int lines)
{
    Grid g;
    Rect w = job.window;
    const int third = w.width() / 3;
    int sum = 0, found = 0;
    for (int k = 0; k < 3; ++k) {
        BlockJob part = job;
        part.window = {w.left + k * third, w.top - 21, w.left + (k + 1) * third, w.bottom};
        part.shear = Shear{analysis().slope, part.window.left};
        const int top = lineSearch(part, false);
        if (top >= 0) {
            sum += top + part.shear.at(w.left) - part.shear.at(part.window.left);
            ++found;
        }
    }
    if (found == 3 && std::abs(sum / 3 - w.top) < 10) w.top = sum / 3;
    const double linePitch = static_cast<double>(w.height()) / lines;
    for (int j = 0; j < lines; ++j) {
        const int top = w.top + static_cast<int>(j * linePitch);
        g.lines.push_back({top, top + static_cast<int>(std::min(linePitch, 46.0)), 0});
    }
    g.x0 = w.left;
    g.pitch = static_cast<double>(w.width()) / kSymbols;
    return g;
}

// Cuts the grid's cells into boxes (not yet read).
void cutCells(BlockJob& job, const Grid& g)
{
    BlockArea& a = job.area();
    a = BlockArea{a.window, 0, {}, {}};
    for (const RowSegment& line : g.lines) {
        job.band = Band{line.top, line.bottom, true};
        int prevRight = -(1 << 20);
        for (int i = 0; i < kSymbols; ++i) {
            int l = static_cast<int>(std::lround(g.x0 + i * g.pitch));
            const int r = static_cast<int>(std::lround(g.x0 + (i + 1) * g.pitch));
            l = std::max(l, prevRight + 3);
            CharBox box{};
            if (r <= l || !buildBox(job, l, r, &box)) {
                // An empty cell keeps its place: it reads as unrecognised.
                const int off = job.shear.at((l + r) / 2);
                box = CharBox{};
                box.left = l;
                box.right = std::max(r, l + 2);
                box.top = line.top + off;
                box.bottom = line.bottom + off;
            }
            prevRight = box.right;
            if (!a.append(box)) return;
        }
    }
}

// Ink total, reading, the raised "+" rule; returns the number of lines
// that pass their check (all of them only when the text is complete).
int readCipher(BlockJob& job, const Grid& g, int length, bool* complete)
{
    BlockArea& a = job.area();
    long total = 0;
    for (int i = 0; i < a.count; ++i) {
        const CharBox& b = a.boxes[i];
        for (int y = b.top; y <= b.bottom; ++y) total += rowInk(y, b.left, b.right + 1);
    }
    const int inkTotal = static_cast<int>(std::min<long>(total, 0x7FFFFFFF));
    job.sureHeights = job.sureCount = 0;
    for (int i = 0; i < a.count; ++i) {
        const RowSegment& line = g.lines[static_cast<size_t>(std::min<int>(i / kSymbols, static_cast<int>(g.lines.size()) - 1))];
        job.band = Band{line.top, line.bottom, true};
        readBox(job, i, inkTotal, &a.boxes[i]);
    }
    // A "+" standing clearly above its neighbours' feet is a "*". The feet:
    // the middle of the six reference neighbours' bottoms, so that a "/"
    // reaching below the line does not count as the line.
    for (int i = 0; i < a.count; ++i) {
        if (a.boxes[i].cand[0] != '+') continue;
        const int line = i / kSymbols, col = i % kSymbols;
        int from = col - 3, to = col + 3;
        if (col < 3) from = col + 1, to = col + 6;
        if (col > kSymbols - 4) from = col - 6, to = col - 1;
        std::vector<int> bottoms;
        for (int c = from; c <= to; ++c) {
            const int k = line * kSymbols + c;
            if (c != col && c >= 0 && c < kSymbols && k < a.count) bottoms.push_back(a.boxes[k].bottom);
        }
        if (bottoms.empty()) continue;
        std::sort(bottoms.begin(), bottoms.end());
        const int feet = (bottoms[(bottoms.size() - 1) / 2] + bottoms[bottoms.size() / 2] + 1) / 2;
        if (feet - a.boxes[i].bottom > 8) a.boxes[i].cand[0] = '*';
    }
    a.updateText();
    *complete = a.count >= length;
    int passing = 0;
    for (int start = 0; start + kSymbols <= std::min(a.count, length); start += kSymbols)
        passing += CheckCipherLines(a.text + start, kSymbols);
    return passing;
}

// The common slope of the cipher lines, from the centres of their digits.
void refineSlope(const BlockArea& a)
{
    double sxx = 0, sxy = 0;
    int n = 0;
    for (int start = 0; start + kSymbols <= a.count; start += kSymbols) {
        std::vector<const CharBox*> digits;
        for (int i = start; i < start + kSymbols; ++i)
            if (a.boxes[i].cand[0] >= '0' && a.boxes[i].cand[0] <= '9' && a.boxes[i].conf >= 9) digits.push_back(&a.boxes[i]);
        if (digits.size() < 6) continue;
        double mx = 0, my = 0;
        for (const CharBox* b : digits) {
            mx += (b->left + b->right) / 2.0;
            my += (b->top + b->bottom) / 2.0;
        }
        mx /= static_cast<double>(digits.size());
        my /= static_cast<double>(digits.size());
        for (const CharBox* b : digits) {
            const double dx = (b->left + b->right) / 2.0 - mx, dy = (b->top + b->bottom) / 2.0 - my;
            sxx += dx * dx;
            sxy += dx * dy;
            ++n;
        }
    }
    PageAnalysis& pa = analysis();
    if (n < 24 || sxx <= 0) return;
    const double s = sxy / sxx;
    if (std::abs(s - pa.slope) < 0.02) pa.slope = s;
}

} // namespace

int countCipherLines()
{
    const PageAnalysis& pa = analysis();
    Rect region{1410, 400, 2636, 740};
    if (pa.processed[2] && state().areas[2].count > 0) {
        const Window& d = state().areas[2].window;
        region = {d.right + 645 - 40, d.top + 60, d.right + 670 + 1085 + 40, d.top + 460};
    }
    region.left = std::max(region.left, 0);
    region.right = std::min(region.right, pa.pageWidth);
    const int coreLeft = region.left + 150, coreRight = region.right - 150;
    if (coreRight - coreLeft < 300) return 0;
    const Shear s{pa.slope, coreLeft};
    int lines = 0;
    for (const RowSegment& line : textLines(coreLeft, coreRight, region.top, region.bottom, s)) {
        const ColumnProfile prof = columnProfile(coreLeft, coreRight, line.top, line.bottom, s);
        int text = 0;
        for (int h : prof.height) text += h > 1;
        if (text * 10 >= (coreRight - coreLeft) * 4) ++lines;
    }
    return lines;
}

void cipherArea()
{
    PageAnalysis& pa = analysis();
    const BlockParams p = blockParams(0, pa.layout);
    const int length = pa.layout == 1 ? 144 : 180;
    const int lines = p.tmpl.lines;
    const Window anchor = state().areas[2].window;
    pa.processed[0] = true;

    BlockJob job;
    job.block = 0;
    job.p = p;
    job.readBoxes = false;
    BlockArea best{};
    Rect bestWindow{};
    int bestPassing = -1;

    // One cut: true when every line passes.
    auto cut = [&](Rect w) {
        job.window = w;
        job.shear = Shear{pa.slope, w.left};
        if (w.height() > 400 || w.right <= w.left) return false;
        const int top = lineSearch(job, true);
        if (top < 0 || w.bottom - top <= 120) return false;
        if (w.bottom - top < 140) w.bottom = top + 180;
        job.window = w;
        Grid g = measureGrid(w, lines, job.shear);
        if (!g.measured) {
            job.window.top = top;
            g = windowGrid(job, lines);
        } else {
            job.window.left = static_cast<int>(g.x0);
            job.window.right = static_cast<int>(std::lround(g.x0 + kSymbols * g.pitch));
            job.window.top = g.lines.front().top;
            job.window.bottom = g.lines.back().bottom;
        }
        cutCells(job, g);
        bool complete = false;
        const int passing = readCipher(job, g, length, &complete);
        const bool passes = complete && passing == lines;
        if (passing >= bestPassing) {
            best = job.area();
            bestPassing = passing;
            bestWindow = {job.window.left - 1, job.window.top - 1, job.window.right + 2, job.window.bottom + 2};
        }
        return passes;
    };
    auto shiftFrom = [&](const Rect& stored) { return (anchor.right + p.place.dx - stored.left) / 25; };

    bool passed = cut(p.tmpl.rect);
    if (!passed) {
        pa.cipherRecut = true;
        passed = cut(placeFromAnchor(0, p, 0, pa.layout == 1 ? 265 : 300));
        if (!passed) {
            // Lines that end in "-" were cut too far right: move left by as
            // many 25-pixel steps as there are such columns.
            const BlockArea& a = job.area();
            int k = 0;
            for (int col = kSymbols - 1; col >= kSymbols - 5; --col) {
                bool dash = a.count >= lines * kSymbols;
                for (int l = 0; l < lines && dash; ++l) dash = a.boxes[l * kSymbols + col].cand[0] == '-';
                if (!dash) break;
                ++k;
            }
            pa.cipherShift = k;
            if (k > 0) passed = cut(placeFromAnchor(0, p, 25 * k, pa.layout == 1 ? 265 : 300));
        }
    }
    state().areas[0] = best;
    state().areas[0].window = {bestWindow.left, bestWindow.top, bestWindow.right, bestWindow.bottom};
    if (passed) {
        pa.cipherShift = shiftFrom(bestWindow);
        refineSlope(best);
    }
    state().areas[0].updateText();
    takeLine(0);
}

} // namespace latchet
