#include "ink.h"

#include <algorithm>
#include <array>
#include <bit>

#include "inkparts/inkparts.h"
#include "latchetpage/page.h"

namespace latchet {

namespace {

// Ink pixels of a byte; a table, as std::popcount is a library call on the
// baseline x86-64 that the libraries are built for.
constexpr auto kBitsOf = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(v)));
    return t;
}();

int bitsOf(unsigned byte) { return kBitsOf[byte & 0xFF]; }

} // namespace

int rowInk(int y, int left, int right)
{
    const PageImage& p = page();
    if (y < 0 || y >= p.height || !p.rows || !p.rows[y]) return 0;
    left = std::max(left, 0);
    right = std::min(right, p.width);
    if (left >= right) return 0;
    const uint8_t* row = p.rows[y];
    const int first = left >> 3, last = (right - 1) >> 3;
    const unsigned headMask = 0xFFu >> (left & 7);
    const unsigned tailMask = (0xFF00u >> (((right - 1) & 7) + 1)) & 0xFFu;
    if (first == last) return bitsOf(row[first] & headMask & tailMask);
    int n = bitsOf(row[first] & headMask);
    for (int i = first + 1; i < last; ++i) n += bitsOf(row[i]);
    return n + bitsOf(row[last] & tailMask);
}

long inkIn(int left, int top, int right, int bottom)
{
    long n = 0;
    for (int y = top; y < bottom; ++y) n += rowInk(y, left, right);
    return n;
}

std::vector<ShearRun> shearRuns(const Shear& s, int left, int right)
{
    std::vector<ShearRun> runs;
    int x = left;
    while (x < right) {
        const int off = s.at(x);
        int end = x + 1;
        while (end < right && s.at(end) == off) ++end;
        runs.push_back({x, end, off});
        x = end;
    }
    return runs;
}

namespace {

// The ink runs of row y along the pieces, as fn(left, right) in page
// columns, left to right; a run that crosses a step of the shear goes on in
// the next piece.
template <class Fn> void shearedRuns(const std::vector<ShearRun>& pieces, int y, Fn fn)
{
    const PageImage& p = page();
    if (!p.rows) return;
    int openLeft = -1, openRight = -1;
    for (const ShearRun& piece : pieces) {
        const int py = y + piece.off;
        if (py < 0 || py >= p.height || !p.rows[py]) continue;
        const uint8_t* row = p.rows[py];
        const int from = std::max(piece.from, 0), to = std::min(piece.to, p.width);
        for (int x = inkparts::nextInk(row, from, to); x < to; x = inkparts::nextInk(row, x, to)) {
            const int e = inkparts::nextPaper(row, x, to);
            if (x == openRight) {
                openRight = e;
            } else {
                if (openLeft >= 0) fn(openLeft, openRight);
                openLeft = x;
                openRight = e;
            }
            x = e;
        }
    }
    if (openLeft >= 0) fn(openLeft, openRight);
}

// Ink of row y (sheared) over the runs.
int shearedRowInk(const std::vector<ShearRun>& runs, int y)
{
    int n = 0;
    for (const ShearRun& r : runs) n += rowInk(y + r.off, r.from, r.to);
    return n;
}

} // namespace


RowStrokes rowStrokes(const std::vector<ShearRun>& pieces, int y, int minRun, int skip)
{
    RowStrokes r;
    if (pieces.empty()) return r;
    int lastInk = -1, noNewUntil = pieces.front().from;
    shearedRuns(pieces, y, [&](int left, int right) {
        if (lastInk >= 0) r.longestGap = std::max(r.longestGap, left - lastInk - 1);
        r.longestRun = std::max(r.longestRun, right - left);
        const int x = left + minRun - 1;  // where the run reaches minRun
        if (minRun >= 1 && x < right && x >= noNewUntil) {
            ++r.strokes;
            noNewUntil = x + skip + 1;
        }
        lastInk = right - 1;
    });
    return r;
}

namespace {

// A profile of the columns left..right over the rows top..bottom with no ink
// yet, and the rows where its second and third thirds begin.
ColumnProfile blankProfile(int left, int right, int top, int bottom, const Shear& shear, int third[4], bool thirds = true)
{
    ColumnProfile c;
    c.left = left;
    c.right = std::max(left, right);
    c.top = top;
    c.bottom = std::max(top, bottom);
    c.shear = shear;
    const size_t n = static_cast<size_t>(c.right - c.left);
    c.colTop.assign(n, -1);
    c.colBottom.assign(n, -1);
    c.height.assign(n, 0);
    c.ink.assign(n, 0);
    for (auto& t : c.thirdHeight) t.assign(thirds ? n : 0, 0);
    third[0] = top;
    third[1] = top + (bottom - top) / 3;
    third[2] = top + 2 * (bottom - top) / 3;
    third[3] = bottom;
    return c;
}

} // namespace

namespace {

// The profile's extremes, ink counts and, with kThirds, the heights within
// each third of the rows.
template <bool kThirds>
void fillProfile(ColumnProfile& c, const int third[4])
{
    const size_t n = c.ink.size();
    const PageImage& p = page();
    const int width = p.width, height = p.height;
    uint8_t* const* rows = p.rows;
    const int x0 = std::max(c.left, 0), x1 = std::min(c.right, width);
    if (!rows || x0 >= x1) return;
    const std::vector<ShearRun> pieces = shearRuns(c.shear, x0, x1);
    std::vector<int> thirdTop[3], thirdBottom[3];
    if (kThirds)
        for (int t = 0; t < 3; ++t) {
            thirdTop[t].assign(n, -1);
            thirdBottom[t].assign(n, -1);
        }
    int k = 0;
    for (int y = c.top; y < c.bottom; ++y) {
        int* tt = nullptr;
        int* tb = nullptr;
        if (kThirds) {
            while (k < 2 && y >= third[k + 1]) ++k;
            tt = thirdTop[k].data();
            tb = thirdBottom[k].data();
        }
        for (const ShearRun& piece : pieces) {
            const int yy = y + piece.off;
            if (yy < 0 || yy >= height || !rows[yy]) continue;
            const uint8_t* row = rows[yy];
            for (int x = inkparts::nextInk(row, piece.from, piece.to); x < piece.to;
                 x = inkparts::nextInk(row, x, piece.to)) {
                const int e = inkparts::nextPaper(row, x, piece.to);
                for (size_t i = static_cast<size_t>(x - c.left); i < static_cast<size_t>(e - c.left); ++i) {
                    if (c.colTop[i] < 0) c.colTop[i] = yy;
                    c.colBottom[i] = yy;
                    ++c.ink[i];
                    if (kThirds) {
                        if (tt[i] < 0) tt[i] = y;
                        tb[i] = y;
                    }
                }
                x = e;
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (c.colTop[i] >= 0) c.height[i] = c.colBottom[i] - c.colTop[i] + 1;
        if (kThirds)
            for (int t = 0; t < 3; ++t)
                if (thirdTop[t][i] >= 0) c.thirdHeight[t][i] = thirdBottom[t][i] - thirdTop[t][i] + 1;
    }
}

} // namespace

// The page's own ink, row by row over the runs of ink along the shear's
// pieces.
ColumnProfile columnProfile(int left, int right, int top, int bottom, const Shear& shear, Thirds thirds)
{
    int third[4];
    ColumnProfile c = blankProfile(left, right, top, bottom, shear, third, thirds == Thirds::With);
    if (thirds == Thirds::With)
        fillProfile<true>(c, third);
    else
        fillProfile<false>(c, third);
    return c;
}

ColumnProfile cleanColumnProfile(int left, int right, int top, int bottom, const Shear& shear, int smallest)
{
    int third[4];
    ColumnProfile c = blankProfile(left, right, top, bottom, shear, third);
    const PageImage& p = page();
    if (!p.rows || c.right <= c.left || c.bottom <= c.top) return c;
    // The window's ink in 8-connected parts, from its (sheared) row runs; a
    // run that crosses a step of the shear goes on in the next piece.
    const std::vector<ShearRun> pieces = shearRuns(shear, c.left, c.right);
    thread_local inkparts::Parts parts;
    inkparts::findFromRuns(
        c.bottom - c.top,
        [&](int y, auto add) { shearedRuns(pieces, top + y, [&](int l, int r) { add(l - c.left, r - c.left); }); }, parts);
    // The profile of the ink of parts of at least `smallest` pixels.
    const size_t n = c.ink.size();
    std::vector<int> thirdTop[3], thirdBottom[3];
    for (int t = 0; t < 3; ++t) {
        thirdTop[t].assign(n, -1);
        thirdBottom[t].assign(n, -1);
    }
    for (const inkparts::Run& r : parts.runs) {
        if (parts.parts[static_cast<size_t>(r.part)].pixels < smallest) continue;
        const int y = top + r.y;
        int k = 0;
        while (k < 2 && y >= third[k + 1]) ++k;
        for (int i = r.left; i < r.right; ++i) {
            const size_t at = static_cast<size_t>(i);
            const int yy = y + shear.at(c.left + i);
            if (c.colTop[at] < 0) c.colTop[at] = yy;
            c.colBottom[at] = yy;
            ++c.ink[at];
            if (thirdTop[k][at] < 0) thirdTop[k][at] = y;
            thirdBottom[k][at] = y;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (c.colTop[i] >= 0) c.height[i] = c.colBottom[i] - c.colTop[i] + 1;
        for (int t = 0; t < 3; ++t)
            if (thirdTop[t][i] >= 0) c.thirdHeight[t][i] = thirdBottom[t][i] - thirdTop[t][i] + 1;
    }
    return c;
}

std::vector<int> rowProfile(int left, int right, int top, int bottom, const Shear& shear)
{
    std::vector<int> rows(static_cast<size_t>(std::max(0, bottom - top)), 0);
    if (shear.none()) {
        for (int y = top; y < bottom; ++y) rows[static_cast<size_t>(y - top)] = rowInk(y, left, right);
        return rows;
    }
    // The runs are the same on every row: found once.
    const std::vector<ShearRun> runs = shearRuns(shear, left, right);
    for (int y = top; y < bottom; ++y) rows[static_cast<size_t>(y - top)] = shearedRowInk(runs, y);
    return rows;
}

std::vector<RowSegment> rowSegments(const std::vector<int>& counts, int first, int least, int bridge)
{
    std::vector<RowSegment> out;
    int gap = 0;
    bool open = false;
    for (size_t i = 0; i < counts.size(); ++i) {
        const int y = first + static_cast<int>(i);
        if (counts[i] >= least) {
            if (open && gap <= bridge) {
                out.back().bottom = y + 1;
            } else {
                out.push_back({y, y + 1, 0});
                open = true;
            }
            out.back().ink += counts[i];
            gap = 0;
        } else if (open) {
            ++gap;
        }
    }
    return out;
}

std::vector<RowSegment> splitTallLines(const std::vector<RowSegment>& segments, const std::vector<int>& counts, int first,
                                       int lineHeight)
{
    std::vector<RowSegment> out;
    std::vector<RowSegment> todo(segments.rbegin(), segments.rend());
    while (!todo.empty()) {
        RowSegment seg = todo.back();
        todo.pop_back();
        const int h = seg.bottom - seg.top;
        // the row of least ink with 8 rows at least on either side, and the
        // stretch's fullest row, over five rows at a time (the rows between
        // a dot-matrix line's rows of dots are no gap between lines)
        auto smooth = [&](int y) {
            int sum = 0;
            for (int d = -2; d <= 2; ++d) sum += counts[static_cast<size_t>(std::clamp(y + d, seg.top, seg.bottom - 1) - first)];
            return sum;
        };
        int cut = -1, least = 1 << 30, peak = 0;
        for (int y = seg.top; y < seg.bottom; ++y) peak = std::max(peak, smooth(y));
        const bool tall = h * 10 > lineHeight * 14;
        for (int y = seg.top + (tall ? h / 4 : 8); y < seg.bottom - (tall ? h / 4 : 8); ++y) {
            const int v = smooth(y);
            if (v < least) {
                least = v;
                cut = y;
            }
        }
        // Split a stretch too tall for one line, or one with a near-empty
        // row between two parts (a line and the top of the next).
        if (cut < 0 || !(tall || least * 10 <= peak)) {
            out.push_back(seg);
            continue;
        }
        RowSegment upper{seg.top, cut, 0}, lower{cut + 1, seg.bottom, 0};
        for (int y = upper.top; y < upper.bottom; ++y) upper.ink += counts[static_cast<size_t>(y - first)];
        for (int y = lower.top; y < lower.bottom; ++y) lower.ink += counts[static_cast<size_t>(y - first)];
        out.push_back(upper);
        todo.push_back(lower);
    }
    return out;
}

} // namespace latchet
