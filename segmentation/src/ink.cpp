#include "ink.h"

#include <algorithm>
#include <bit>

#include "latchetpage/page.h"

namespace latchet {

bool inkAt(int x, int y)
{
    return page().ink(x, y);
}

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
    if (first == last) return std::popcount(static_cast<unsigned>(row[first]) & headMask & tailMask);
    int n = std::popcount(static_cast<unsigned>(row[first]) & headMask);
    for (int i = first + 1; i < last; ++i) n += std::popcount(static_cast<unsigned>(row[i]));
    return n + std::popcount(static_cast<unsigned>(row[last]) & tailMask);
}

long inkIn(int left, int top, int right, int bottom)
{
    long n = 0;
    for (int y = top; y < bottom; ++y) n += rowInk(y, left, right);
    return n;
}

int shearedRowInk(const Shear& s, int y, int left, int right)
{
    if (s.none()) return rowInk(y, left, right);
    int n = 0;
    int x = left;
    while (x < right) {
        const int off = s.at(x);
        int end = x + 1;
        while (end < right && s.at(end) == off) ++end;
        n += rowInk(y + off, x, end);
        x = end;
    }
    return n;
}

RowStrokes rowStrokes(const Shear& s, int y, int left, int right, int minRun, int skip)
{
    RowStrokes r;
    int run = 0, gap = 0, lastInk = -1, noNewUntil = left;
    for (int x = left; x < right; ++x) {
        if (inkAt(x, y + s.at(x))) {
            ++run;
            if (lastInk >= 0) r.longestGap = std::max(r.longestGap, gap);
            gap = 0;
            lastInk = x;
            r.longestRun = std::max(r.longestRun, run);
            if (run == minRun && x >= noNewUntil) {
                ++r.strokes;
                noNewUntil = x + skip + 1;
            }
        } else {
            run = 0;
            ++gap;
        }
    }
    return r;
}

namespace {

// The profile of the columns left..right over the rows top..bottom, taken
// along the shear; `inked(x, y, off)` tells whether pixel (x, y + off) counts.
template <typename Inked>
ColumnProfile profileOf(int left, int right, int top, int bottom, const Shear& shear, Inked inked)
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
    int third[4] = {top, top + (bottom - top) / 3, top + 2 * (bottom - top) / 3, bottom};
    int thirdTop[3], thirdBottom[3];
    for (auto& t : c.thirdHeight) t.assign(n, 0);
    for (int x = c.left; x < c.right; ++x) {
        const size_t i = static_cast<size_t>(x - c.left);
        const int off = shear.at(x);
        for (int k = 0; k < 3; ++k) thirdTop[k] = thirdBottom[k] = -1;
        int k = 0;
        for (int y = top; y < bottom; ++y) {
            while (k < 2 && y >= third[k + 1]) ++k;
            if (!inked(x, y, off)) continue;
            if (c.colTop[i] < 0) c.colTop[i] = y + off;
            c.colBottom[i] = y + off;
            ++c.ink[i];
            if (thirdTop[k] < 0) thirdTop[k] = y;
            thirdBottom[k] = y;
        }
        if (c.colTop[i] >= 0) c.height[i] = c.colBottom[i] - c.colTop[i] + 1;
        for (int t = 0; t < 3; ++t)
            if (thirdTop[t] >= 0) c.thirdHeight[t][i] = thirdBottom[t] - thirdTop[t] + 1;
    }
    return c;
}

} // namespace

ColumnProfile columnProfile(int left, int right, int top, int bottom, const Shear& shear)
{
    return profileOf(left, right, top, bottom, shear, [](int x, int y, int off) { return inkAt(x, y + off); });
}

ColumnProfile cleanColumnProfile(int left, int right, int top, int bottom, const Shear& shear, int smallest)
{
    const int w = std::max(0, right - left), h = std::max(0, bottom - top);
    // The window's ink, labelled by 8-connected parts; small parts dropped.
    std::vector<int> label(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int x = 0; x < w; ++x) {
        const int off = shear.at(left + x);
        for (int y = 0; y < h; ++y)
            if (inkAt(left + x, top + y + off)) label[static_cast<size_t>(y) * w + x] = -1;
    }
    std::vector<int> stack, part;
    for (size_t start = 0; start < label.size(); ++start) {
        if (label[start] != -1) continue;
        part.clear();
        stack.push_back(static_cast<int>(start));
        label[start] = 1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            part.push_back(p);
            const int px = p % w, py = p / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = px + dx, ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const size_t q = static_cast<size_t>(ny) * w + nx;
                    if (label[q] != -1) continue;
                    label[q] = 1;
                    stack.push_back(static_cast<int>(q));
                }
        }
        if (static_cast<int>(part.size()) < smallest)
            for (int p : part) label[static_cast<size_t>(p)] = 2;
    }
    return profileOf(left, right, top, bottom, shear,
                     [&](int x, int y, int) { return label[static_cast<size_t>(y - top) * w + (x - left)] == 1; });
}

std::vector<int> rowProfile(int left, int right, int top, int bottom, const Shear& shear)
{
    std::vector<int> rows(static_cast<size_t>(std::max(0, bottom - top)), 0);
    for (int y = top; y < bottom; ++y) rows[static_cast<size_t>(y - top)] = shearedRowInk(shear, y, left, right);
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
