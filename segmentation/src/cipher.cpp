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
    bool atEdge = false;  // the text's first or last cell is the region's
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

// The lines and the symbol pitch of the cipher text around a window.
Grid measureGridIn(const Rect& w, int lines, const Shear& s, int regionLeft, int regionRight)
{
    Grid g;
    const int regionTop = w.top - 60, regionBottom = w.bottom + 60;
    const int coreLeft = w.left + 150, coreRight = w.right - 150;
    if (coreRight - coreLeft < 200) return g;
    std::vector<RowSegment> found = textLines(coreLeft, coreRight, regionTop, regionBottom, s);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const RowSegment& l) { return l.top <= regionTop + 1 || l.bottom >= regionBottom - 1; }),
                found.end());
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

    // Column ink of all lines.
    const int from = regionLeft - 20, to = regionRight + 20;
    std::vector<ColumnProfile> profs;
    for (const RowSegment& line : g.lines) profs.push_back(columnProfile(from, to, line.top - 2, line.bottom + 2, s, Thirds::Without));
    const size_t n = static_cast<size_t>(to - from);
    std::vector<double> ink(n, 0);
    for (const ColumnProfile& p : profs)
        for (size_t i = 0; i < n; ++i) ink[i] += p.ink[i];
    auto at = [&](int x) { return (x >= from && x < to) ? ink[static_cast<size_t>(x - from)] : 0.0; };

    // The pitch: the strongest repeat of the column ink between 22 and 42
    // pixels, refined between whole lags.
    double mean = 0;
    for (double v : ink) mean += v;
    mean /= static_cast<double>(n);
    auto repeat = [&](int lag) {
        double sum = 0;
        for (size_t i = 0; i + static_cast<size_t>(lag) < n; ++i) sum += (ink[i] - mean) * (ink[i + static_cast<size_t>(lag)] - mean);
        return sum;
    };
    int bestLag = 0;
    double bestRepeat = 0;
    for (int lag = 22; lag <= 42; ++lag) {
        const double r = repeat(lag);
        if (r > bestRepeat) {
            bestRepeat = r;
            bestLag = lag;
        }
    }
    if (bestLag == 0) return g;
    double pitch = bestLag;
    {
        const double a = repeat(bestLag - 1), b = bestRepeat, c = repeat(bestLag + 1);
        const double den = a - 2 * b + c;
        if (den < 0) pitch += std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    }

    // Cell boundaries where the columns hold least ink, judged over the
    // middle of the window where every cell holds a symbol.
    const int coreFrom = w.left + 60, coreTo = w.right - 60;
    // The cost of a boundary at each column of the core (a boundary rounds
    // to one of them), taken once for the whole search.
    std::vector<double> boundaryCost(static_cast<size_t>(std::max(0, coreTo - coreFrom + 1)));
    for (int x = coreFrom; x <= coreTo; ++x)
        boundaryCost[static_cast<size_t>(x - coreFrom)] =
            4.0 * (at(x - 1) + at(x) + at(x + 1)) + at(x - 2) + at(x + 2) + 0.3 * (at(x - 3) + at(x + 3));
    double bestCost = 1e300, phase = 0;
    auto search = [&](double lo, double hi, double step) {
        for (double p = lo; p <= hi; p += step) {
            for (double f = 0; f < p; f += 0.25) {
                double cost = 0;
                int count = 0;
                for (double b = coreFrom + f; b < coreTo; b += p) {
                    const int x = static_cast<int>(std::lround(b));
                    cost += boundaryCost[static_cast<size_t>(x - coreFrom)];
                    ++count;
                }
                cost /= std::max(count, 1);
                if (cost < bestCost) {
                    bestCost = cost;
                    phase = coreFrom + f;
                    g.pitch = p;
                }
            }
        }
    };
    // Coarse steps of the pitch first, then fine ones about the best.
    search(pitch - 0.4, pitch + 0.4, 0.1);
    const double coarse = g.pitch;
    search(coarse - 0.08, coarse + 0.08, 0.02);
    if (g.pitch <= 3) return g;

    // Which 36 cells: every line holds a symbol in every cell of the text,
    // across the middle of its line, while a label beside the text stands
    // between the lines. Cells score the lines they are inked in, then
    // their ink.
    std::vector<ColumnProfile> middles;
    for (const RowSegment& line : g.lines) {
        const int third = (line.bottom - line.top) / 3;
        middles.push_back(columnProfile(from, to, line.top + third, line.bottom - third, s, Thirds::Without));
    }
    auto cellScore = [&](double cellLeft) {
        const int l = static_cast<int>(std::lround(cellLeft)) + 2, r = static_cast<int>(std::lround(cellLeft + g.pitch)) - 2;
        long score = 0;
        for (const ColumnProfile& p : middles) {
            int sum = 0;
            for (int x = l; x < r; ++x) sum += p.inkAt(x);
            score += (sum >= 8 ? 100000 : 0) + sum;
        }
        return score;
    };
    const int firstCell = static_cast<int>(std::floor((from - phase) / g.pitch)) + 1;
    const int lastCell = static_cast<int>(std::floor((to - phase) / g.pitch)) - 1;
    std::vector<long> inked;
    for (int k = firstCell; k < lastCell; ++k) inked.push_back(cellScore(phase + k * g.pitch));
    if (static_cast<int>(inked.size()) < kSymbols) return g;
    int bestStart = -1;
    long bestSum = -1;
    for (size_t k = 0; k + kSymbols <= inked.size(); ++k) {
        long sum = 0;
        for (size_t j = k; j < k + kSymbols; ++j) sum += inked[j];
        if (sum > bestSum) {
            bestSum = sum;
            bestStart = static_cast<int>(k);
        }
    }
    if (bestSum / 100000 < kSymbols * lines / 2) return g;
    g.x0 = phase + (firstCell + bestStart) * g.pitch;
    g.measured = true;
    g.atEdge = bestStart == 0 || bestStart + kSymbols >= static_cast<int>(inked.size());
    return g;
}

// The lines and the symbol pitch of the cipher text around a window. The
// text may stand a good way off the window: a page placed askew on the
// glass, a printer's offset; lines cut off by the region's edge do not
// count. Text that reaches the region's edges (a date printed wider than
// the form's places the window right of the text; print at a wider pitch
// than the form's runs past it) is measured again over a wider region.
Grid measureGrid(const Rect& w, int lines, const Shear& s)
{
    const int left = w.left - 100, right = w.right + 100;
    const Grid g = measureGridIn(w, lines, s, left, right);
    if (!g.measured || !g.atEdge) return g;
    const Grid wide = measureGridIn(w, lines, s, w.left - 160, w.right + 250);
    return wide.measured ? wide : g;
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
        part.shear = Shear{analysis().lineSlope, part.window.left};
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
    //
    // A "-" stands at the middle of the line and is flat; the asterisk of an
    // ordinary face is about half a digit tall and stands raised, its middle
    // near the digits' tops. A "-" read from a box that is not flat and
    // whose middle lies well above the line's is that asterisk.
    auto median = [](std::vector<int>& v) {
        std::sort(v.begin(), v.end());
        return (v[(v.size() - 1) / 2] + v[v.size() / 2] + 1) / 2;
    };
    for (int i = 0; i < a.count; ++i) {
        CharBox& b = a.boxes[i];
        if (b.cand[0] != '+' && b.cand[0] != '-') continue;
        const int line = i / kSymbols, col = i % kSymbols;
        int from = col - 3, to = col + 3;
        if (col < 3) from = col + 1, to = col + 6;
        if (col > kSymbols - 4) from = col - 6, to = col - 1;
        std::vector<int> bottoms, tops;
        for (int c = from; c <= to; ++c) {
            const int k = line * kSymbols + c;
            if (c != col && c >= 0 && c < kSymbols && k < a.count) {
                bottoms.push_back(a.boxes[k].bottom);
                tops.push_back(a.boxes[k].top);
            }
        }
        if (bottoms.empty()) continue;
        const int feet = median(bottoms);
        if (b.cand[0] == '+') {
            if (feet - b.bottom > 8) b.cand[0] = '*';
            continue;
        }
        const int head = median(tops), h = b.bottom - b.top, w = b.right - b.left;
        const int lineHeight = feet - head;
        const bool flat = 2 * h < w || 4 * h < lineHeight;
        if (lineHeight > 0 && !flat && (feet + head) - (b.top + b.bottom) > lineHeight / 3) {
            std::rotate(b.cand, b.cand + 3, b.cand + 4);
            b.cand[0] = '*';
        }
    }
    a.updateText();
    *complete = a.count >= length;
    int passing = 0;
    for (int start = 0; start + kSymbols <= std::min(a.count, length); start += kSymbols)
        passing += CheckCipherLines(a.text + start, kSymbols);
    return passing;
}

// The common slope of the cipher lines, from the centres of their tall
// symbols (those of the line's full height sit on one line); false when
// too few were found.
bool linesSlope(const BlockArea& a, double* slope)
{
    double sxx = 0, sxy = 0;
    int n = 0;
    for (int start = 0; start + kSymbols <= a.count; start += kSymbols) {
        std::vector<int> heights;
        for (int i = start; i < start + kSymbols; ++i) heights.push_back(a.boxes[i].bottom - a.boxes[i].top);
        std::sort(heights.begin(), heights.end());
        const int full = heights[heights.size() * 3 / 4];
        std::vector<const CharBox*> tall;
        for (int i = start; i < start + kSymbols; ++i)
            if ((a.boxes[i].bottom - a.boxes[i].top) * 10 >= full * 9) tall.push_back(&a.boxes[i]);
        if (tall.size() < 6) continue;
        double mx = 0, my = 0;
        for (const CharBox* b : tall) {
            mx += (b->left + b->right) / 2.0;
            my += (b->top + b->bottom) / 2.0;
        }
        mx /= static_cast<double>(tall.size());
        my /= static_cast<double>(tall.size());
        for (const CharBox* b : tall) {
            const double dx = (b->left + b->right) / 2.0 - mx, dy = (b->top + b->bottom) / 2.0 - my;
            sxx += dx * dx;
            sxy += dx * dy;
            ++n;
        }
    }
    if (n < 24 || sxx <= 0) return false;
    *slope = sxy / sxx;
    return true;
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
    const Shear s{pa.lineSlope, coreLeft};
    int lines = 0;
    for (const RowSegment& line : textLines(coreLeft, coreRight, region.top, region.bottom, s)) {
        const ColumnProfile prof = columnProfile(coreLeft, coreRight, line.top, line.bottom, s, Thirds::Without);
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
        job.shear = Shear{pa.lineSlope, w.left};
        if (w.height() > 400 || w.right <= w.left) return false;
        const int top = lineSearch(job, true);
        if (top < 0 || w.bottom - top <= 120) return false;
        if (w.bottom - top < 140) w.bottom = top + 180;
        job.window = w;
        Grid g = measureGrid(w, lines, job.shear);
        // The lines' own slope, from their symbols, where the page's estimate
        // leaves the ends of the lines off their bands.
        for (int round = 0; round < 2 && g.measured; ++round) {
            cutCells(job, g);
            double slope = 0;
            if (!linesSlope(job.area(), &slope) || std::abs(slope - job.shear.slope) < 0.0004 || std::abs(slope) > 0.05) break;
            job.shear = Shear{slope, w.left};
            const Grid again = measureGrid(w, lines, job.shear);
            if (!again.measured) break;
            g = again;
        }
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
        // The cipher's long lines measure the page's tilt best.
        double slope = 0;
        if (linesSlope(best, &slope) && std::abs(slope - pa.lineSlope) < 0.02) {
            pa.lineSlope = slope;
            if (pa.dateTilt) pa.slope = slope;
        }
    }
    state().areas[0].updateText();
    takeLine(0);
}

} // namespace latchet
