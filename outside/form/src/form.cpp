#include "form.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "cboundary/cboundary.h"

namespace {

// Rules are runs of at least kPieceLength pixels that chain, across gaps of
// up to kChainGap, into a line of at least kRuleLength: a scanned hairline
// breaks into pieces, while the strokes of the form's largest printed
// characters (the title's reach about 65 pixels) stand alone and stay.
constexpr int kPieceLength = 51;
constexpr int kChainGap = 12;
constexpr int kRuleLength = 121;
constexpr int kMinFitLength = 200; // shortest rule the skew is measured on
constexpr int kRepairGap = 13;     // reach across a cut for the stroke's other side
constexpr int kLineReach = 3;      // rows (columns) either side of a rule's centre line its ink lies in
constexpr int kPastBox = 2;        // rows (columns) past a rule's box a stroke runs on across it
constexpr int kMaxSide = 30000;
constexpr size_t kKeptWords = size_t(1) << 20;  // the most half page a thread keeps, 8 MB

// The same lengths at half resolution, as reaches (each side) and run
// lengths along the rules. A chain holds a rule's length and both ends the
// bridging grew, 60 + 2 x 7; the run length it must reach is 75, the 15 x 5
// of the composite brick the rules were first opened with, and the rules
// found depend on it.
constexpr int kThicken = 2;  // across the rules
constexpr int kPieceRun = kPieceLength / 2;
constexpr int kBridge = (kChainGap / 2 + 1) / 2;
constexpr int kChainRun = 75;
constexpr int kReach = kPieceRun / 2;  // a piece's length in all
static_assert(kRuleLength / 2 + 2 * (2 * kBridge + 1) == 74);

using Word = uint64_t;

// A half-resolution bit image: pixel x of row y is bit x % 64 of word x / 64
// of the row. Bits past the width stay clear.
struct Bits {
    int w = 0, h = 0, wpl = 0;
    std::vector<Word> d;
    // Blank, width x height; the buffer is kept from page to page.
    void reset(int width, int height)
    {
        w = width;
        h = height;
        wpl = (width + 63) / 64;
        d.assign(static_cast<size_t>(wpl) * height, 0);
    }
    Word* row(int y) { return d.data() + static_cast<size_t>(y) * wpl; }
    const Word* row(int y) const { return d.data() + static_cast<size_t>(y) * wpl; }
    Word tail() const { return w % 64 ? (Word(1) << (w % 64)) - 1 : ~Word(0); }
};

struct Run {
    int a, b;  // columns [a, b)
};

// The runs of ink of a row, left to right.
void runsOf(const Word* r, int wpl, std::vector<Run>& out)
{
    out.clear();
    int start = -1;
    for (int k = 0; k < wpl; ++k) {
        Word v = r[k];
        const int base = 64 * k;
        if (start >= 0) {
            const int n = std::countr_one(v);
            if (n == 64) continue;
            out.push_back({start, base + n});
            start = -1;
            v &= ~((Word(1) << n) - 1);
        }
        while (v) {
            const int s = std::countr_zero(v);
            const int n = std::countr_one(v >> s);
            if (s + n == 64) {
                start = base + s;
                break;
            }
            out.push_back({base + s, base + s + n});
            v &= ~(((Word(1) << n) - 1) << s);
        }
    }
    if (start >= 0) out.push_back({start, 64 * wpl});
}

void setRange(Word* r, int a, int b)
{
    if (a >= b) return;
    const int ka = a >> 6, kb = (b - 1) >> 6;
    const Word ma = ~Word(0) << (a & 63), mb = ~Word(0) >> (63 - ((b - 1) & 63));
    if (ka == kb) {
        r[ka] |= ma & mb;
        return;
    }
    r[ka] |= ma;
    for (int k = ka + 1; k < kb; ++k) r[k] = ~Word(0);
    r[kb] |= mb;
}

// The 32 pixel pairs of 8 page bytes (loaded little-endian) as half pixels:
// pair k of byte j, the OR of its two pixels, becomes bit 4 j + k.
Word pairsOf(Word v)
{
    Word x = (v | (v >> 1)) & 0x5555555555555555ull;  // pair k of byte j at bit 8 j + 6 - 2 k
    x = (x | (x >> 1)) & 0x3333333333333333ull;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;  // at bit 4 j + 3 - k
    x = ((x >> 1) & 0x55555555) | ((x & 0x55555555) << 1);
    return ((x >> 2) & 0x33333333) | ((x & 0x33333333) << 2);
}

// Half-resolution page: a pixel is ink when any of its 2 x 2 block is.
void halfPage(uint8_t* const* rows, int w, int h, Bits& half)
{
    static_assert(std::endian::native == std::endian::little, "pairsOf reads the bytes little-endian");
    half.reset((w + 1) / 2, (h + 1) / 2);
    static const auto pairs = [] {
        std::array<uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            for (int i = 0; i < 4; ++i)
                if (v & (0xC0 >> (2 * i))) n |= 1 << i;
            t[v] = static_cast<uint8_t>(n);
        }
        return t;
    }();
    const int bytes = (w + 7) / 8;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - (w & 7)) & 7));
    for (int y = 0; y < half.h; ++y) {
        const uint8_t* r0 = rows[2 * y];
        const uint8_t* r1 = 2 * y + 1 < h ? rows[2 * y + 1] : r0;
        Word* out = half.row(y);
        // Eight bytes at a time up to the last, whose bits past the width go.
        int i = 0;
        for (; i + 8 < bytes; i += 8) {
            Word a, b;
            std::memcpy(&a, r0 + i, 8);
            std::memcpy(&b, r1 + i, 8);
            if (a | b) out[i / 16] |= pairsOf(a | b) << (4 * (i % 16));
        }
        for (; i < bytes; ++i) {
            uint8_t m = r0[i] | r1[i];
            if (i == bytes - 1) m &= tailMask;
            out[i / 16] |= Word(pairs[m]) << (4 * (i % 16));
        }
    }
}

// Horizontal rules: the page thickened by kThicken rows each way, its runs
// of a piece's length, bridged, those holding a chain's length, grown by a
// piece's length; the ink of the half page under them. A row at a time.
void horizontalRules(const Bits& half, Bits& out)
{
    out.reset(half.w, half.h);
    std::vector<Word> thick(half.wpl), reach(half.wpl);
    std::vector<Run> runs, chains;
    for (int y = 0; y < half.h; ++y) {
        std::fill(thick.begin(), thick.end(), 0);
        for (int t = std::max(0, y - kThicken); t <= std::min(half.h - 1, y + kThicken); ++t) {
            const Word* r = half.row(t);
            for (int k = 0; k < half.wpl; ++k) thick[k] |= r[k];
        }
        runsOf(thick.data(), half.wpl, runs);
        chains.clear();
        for (const Run& r : runs) {
            if (r.b - r.a < kPieceRun) continue;
            const int a = std::max(0, r.a - kBridge), b = std::min(half.w, r.b + kBridge);
            if (!chains.empty() && a <= chains.back().b)
                chains.back().b = std::max(chains.back().b, b);
            else
                chains.push_back({a, b});
        }
        bool any = false;
        for (const Run& c : chains)
            if (c.b - c.a >= kChainRun) {
                if (!any) std::fill(reach.begin(), reach.end(), 0);
                setRange(reach.data(), std::max(0, c.a - kReach), std::min(half.w, c.b + kReach));
                any = true;
            }
        if (!any) continue;
        const Word* src = half.row(y);
        Word* dst = out.row(y);
        for (int k = 0; k < half.wpl; ++k) dst[k] = reach[k] & src[k];
    }
}

void combineRow(Word* __restrict r, const Word* __restrict s, int n, bool join)
{
    if (join)
        for (int k = 0; k < n; ++k) r[k] |= s[k];
    else
        for (int k = 0; k < n; ++k) r[k] &= s[k];
}

// Row y becomes row y combined with row y + step (below) or y - step
// (above); rows past the page are blank.
void foldBelow(Bits& b, int step, bool join)
{
    for (int y = 0; y < b.h; ++y) {
        if (y + step < b.h)
            combineRow(b.row(y), b.row(y + step), b.wpl, join);
        else if (!join)
            std::fill(b.row(y), b.row(y) + b.wpl, 0);
    }
}

void foldAbove(Bits& b, int step, bool join)
{
    for (int y = b.h - 1; y >= 0; --y) {
        if (y - step >= 0)
            combineRow(b.row(y), b.row(y - step), b.wpl, join);
        else if (!join)
            std::fill(b.row(y), b.row(y) + b.wpl, 0);
    }
}

// Row y becomes the AND (join: OR) of rows y .. y + length - 1 (below) or
// y - length + 1 .. y (above), by doubling.
void window(Bits& b, int length, bool join, bool below)
{
    auto fold = [&](int step) { below ? foldBelow(b, step, join) : foldAbove(b, step, join); };
    int have = 1;
    for (; 2 * have <= length; have *= 2) fold(have);
    if (length > have) fold(length - have);
}

// Vertical rules: as the horizontal ones (the page thickened by kThicken
// columns each way), along the columns, a word of columns at a time.
void verticalRules(const Bits& half, Bits& b)
{
    b.reset(half.w, half.h);
    const Word tail = half.tail();
    for (int y = 0; y < half.h; ++y) {
        const Word* s = half.row(y);
        Word* r = b.row(y);
        for (int k = 0; k < half.wpl; ++k) {
            const Word prev = k > 0 ? s[k - 1] : 0, next = k + 1 < half.wpl ? s[k + 1] : 0, v = s[k];
            Word t = v;
            for (int d = 1; d <= kThicken; ++d) t |= (v << d) | (prev >> (64 - d)) | (v >> d) | (next << (64 - d));
            r[k] = t;
        }
        r[half.wpl - 1] &= tail;
    }
    window(b, kPieceRun, false, true);  // opening: runs of at least a piece's length
    window(b, kPieceRun, true, false);
    window(b, kBridge + 1, true, true);  // bridging
    window(b, kBridge + 1, true, false);
    window(b, kChainRun, false, true);  // chains
    window(b, kChainRun, true, false);
    window(b, kReach + 1, true, true);  // reach
    window(b, kReach + 1, true, false);
    for (size_t i = 0; i < b.d.size(); ++i) b.d[i] &= half.d[i];
}

// 8-connected pieces of a rule image as runs, in the order of their first
// pixel on the page (the order the skew's fits are combined in).
struct Piece {
    int x0, y0, x1, y1;  // bounding box [x0, x1) x [y0, y1)
    int first, count;    // its runs: runs[order[first .. first + count)]
    bool kept = true;
};

struct Pieces {
    struct RowRun {
        int y, a, b;
    };
    std::vector<RowRun> runs;
    std::vector<int> order;
    std::vector<Piece> list;
    std::vector<int> rowStart, parent, pieceOf;  // the labelling's own
    std::vector<Run> row;
};

void findPieces(const Bits& m, Pieces& p)
{
    p.runs.clear();
    p.list.clear();
    auto& rowStart = p.rowStart;
    auto& row = p.row;
    rowStart.resize(static_cast<size_t>(m.h) + 1);
    for (int y = 0; y < m.h; ++y) {
        rowStart[y] = static_cast<int>(p.runs.size());
        runsOf(m.row(y), m.wpl, row);
        for (const Run& r : row) p.runs.push_back({y, r.a, r.b});
    }
    rowStart[m.h] = static_cast<int>(p.runs.size());
    const int n = static_cast<int>(p.runs.size());
    // Union-find whose root is the piece's first run.
    auto& parent = p.parent;
    parent.resize(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (int y = 1; y < m.h; ++y) {
        int i = rowStart[y - 1], j = rowStart[y];
        const int ie = rowStart[y], je = rowStart[y + 1];
        while (i < ie && j < je) {
            const auto &up = p.runs[i], &down = p.runs[j];
            if (up.b < down.a) {
                ++i;
                continue;
            }
            if (down.b < up.a) {
                ++j;
                continue;
            }
            const int ri = find(i), rj = find(j);
            if (ri < rj)
                parent[rj] = ri;
            else
                parent[ri] = rj;
            if (up.b < down.b)
                ++i;
            else
                ++j;
        }
    }
    auto& pieceOf = p.pieceOf;
    pieceOf.resize(n);
    for (int i = 0; i < n; ++i) {
        const int r = find(i);
        const auto& run = p.runs[i];
        if (r == i) {
            pieceOf[i] = static_cast<int>(p.list.size());
            p.list.push_back({run.a, run.y, run.b, run.y + 1, 0, 0});
        } else {
            pieceOf[i] = pieceOf[r];
            Piece& pc = p.list[pieceOf[i]];
            pc.x0 = std::min(pc.x0, run.a);
            pc.x1 = std::max(pc.x1, run.b);
            pc.y1 = run.y + 1;
        }
        ++p.list[pieceOf[i]].count;
    }
    int next = 0;
    for (Piece& pc : p.list) {
        pc.first = next;
        next += pc.count;
        pc.count = 0;
    }
    p.order.resize(n);
    for (int i = 0; i < n; ++i) {
        Piece& pc = p.list[pieceOf[i]];
        p.order[pc.first + pc.count++] = i;
    }
}

// Any ink in columns [x0, x1) of a full-resolution row.
bool inkIn(const uint8_t* row, int x0, int x1)
{
    if (x0 >= x1) return false;
    const int i0 = x0 >> 3, i1 = (x1 - 1) >> 3;
    const uint8_t m0 = static_cast<uint8_t>(0xFF >> (x0 & 7)), m1 = static_cast<uint8_t>(0xFF << (7 - ((x1 - 1) & 7)));
    if (i0 == i1) return row[i0] & m0 & m1;
    if (row[i0] & m0 || row[i1] & m1) return true;
    for (int i = i0 + 1; i < i1; ++i)
        if (row[i]) return true;
    return false;
}

struct Fit {
    double slope;
    double weight;
};

// Least-squares line through the column centres of a rule piece (vertical:
// row centres, giving columns per row), in half-resolution pixels from the
// piece's box: centre = intercept + slope * i at the i-th column (row).
struct CentreLine {
    double slope = 0, intercept = 0, columns = 0;
};
bool centreLine(const Pieces& pieces, const Piece& pc, bool vertical, CentreLine& out)
{
    const int along = vertical ? pc.y1 - pc.y0 : pc.x1 - pc.x0;
    std::vector<int64_t> sum(static_cast<size_t>(along) + 1, 0), count(static_cast<size_t>(along) + 1, 0);
    for (int k = 0; k < pc.count; ++k) {
        const auto& r = pieces.runs[pieces.order[pc.first + k]];
        if (vertical) {
            const int i = r.y - pc.y0;
            const int64_t n = r.b - r.a;
            count[i] += n;
            sum[i] += n * (r.a - pc.x0 + r.b - 1 - pc.x0) / 2;
        } else {
            // Differences along the row, summed below.
            const int j = r.y - pc.y0;
            count[r.a - pc.x0] += 1;
            count[r.b - pc.x0] -= 1;
            sum[r.a - pc.x0] += j;
            sum[r.b - pc.x0] -= j;
        }
    }
    if (!vertical)
        for (int i = 1; i < along; ++i) {
            count[i] += count[i - 1];
            sum[i] += sum[i - 1];
        }
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < along; ++i) {
        if (count[i] == 0) continue;
        const double c = static_cast<double>(sum[i]) / static_cast<int>(count[i]);
        n += 1;
        sx += i;
        sy += c;
        sxx += static_cast<double>(i) * i;
        sxy += i * c;
    }
    const double den = n * sxx - sx * sx;
    if (den <= 0) return false;
    out.slope = (n * sxy - sx * sy) / den;
    out.intercept = (sy - out.slope * sx) / n;
    out.columns = n;
    return true;
}

bool fitRule(const Pieces& pieces, const Piece& pc, bool vertical, Fit& out)
{
    CentreLine line;
    if (!centreLine(pieces, pc, vertical, line) || line.columns < kMinFitLength / 4) return false;
    out.slope = line.slope;
    out.weight = line.columns;
    return true;
}

// Keeps the rules that are solid lines at full resolution: ink in at least
// 85 columns (rows) of every 100 along their box, and as many within
// kLineReach rows (columns) of their centre line. A row of dot-matrix text,
// whose dots and character gaps close up at half resolution, is none.
// Neither is a band of tightly set text, whose characters the thickening
// joins: over the pieces of one line, at most every other column's ink on
// the line may run on past the band (a stroke crossing a rule does; the
// rule itself, however thick, stays within its box).
void keepSolidRules(Pieces& pieces, bool vertical, uint8_t* const* rows, int w, int h)
{
    std::vector<int> onLine(pieces.list.size(), 0), through(pieces.list.size(), 0);
    const int bytes = (w + 7) / 8;
    std::vector<uint8_t> merged(bytes);
    for (size_t n = 0; n < pieces.list.size(); ++n) {
        Piece& pc = pieces.list[n];
        const int a0 = vertical ? 2 * pc.y0 : 2 * pc.x0, a1 = vertical ? 2 * pc.y1 : 2 * pc.x1;
        const int c0 = vertical ? 2 * pc.x0 : 2 * pc.y0, c1 = vertical ? 2 * pc.x1 : 2 * pc.y1;
        int covered = 0;
        if (vertical) {
            for (int y = a0; y < std::min(a1, h); ++y) covered += inkIn(rows[y], c0, std::min(c1, w));
        } else {
            // The columns with ink in any of the box's rows.
            const int end = std::min(a1, w);
            const int i0 = a0 >> 3, i1 = (end - 1) >> 3;
            std::fill(merged.begin() + i0, merged.begin() + i1 + 1, 0);
            for (int y = c0; y < std::min(c1, h); ++y)
                for (int i = i0; i <= i1; ++i) merged[i] |= rows[y][i];
            merged[i0] &= static_cast<uint8_t>(0xFF >> (a0 & 7));
            merged[i1] &= static_cast<uint8_t>(0xFF << (7 - ((end - 1) & 7)));
            for (int i = i0; i <= i1; ++i) covered += std::popcount(merged[i]);
        }
        pc.kept = covered * 100 >= (a1 - a0) * 85;
        CentreLine line;
        if (!pc.kept || !centreLine(pieces, pc, vertical, line)) continue;
        // Along the centre line: the ink nearest it, and whether that ink
        // runs on across past the piece's box (a stroke, not the rule).
        int& on = onLine[n];
        const int alongEnd = std::min(a1, vertical ? h : w), acrossEnd = vertical ? w : h;
        auto inkAt = [&](int a, int c) {
            return vertical ? (rows[a][c >> 3] >> (7 - (c & 7))) & 1 : (rows[c][a >> 3] >> (7 - (a & 7))) & 1;
        };
        for (int a = a0; a < alongEnd; ++a) {
            const double centre = line.intercept + line.slope * (a / 2 - (vertical ? pc.y0 : pc.x0));
            const int c = static_cast<int>(std::floor(2 * ((vertical ? pc.x0 : pc.y0) + centre) + 0.5));
            int at = -1;
            for (int d = 0; d <= kLineReach && at < 0; ++d) {
                if (c - d >= 0 && c - d < acrossEnd && inkAt(a, c - d)) at = c - d;
                else if (c + d >= 0 && c + d < acrossEnd && inkAt(a, c + d)) at = c + d;
            }
            if (at < 0) continue;
            ++on;
            int lo = at, hi = at;
            while (lo > 0 && lo >= c0 - kPastBox && inkAt(a, lo - 1)) --lo;
            while (hi + 1 < acrossEnd && hi <= c1 + kPastBox && inkAt(a, hi + 1)) ++hi;
            through[n] += lo < c0 - kPastBox || hi > c1 + kPastBox;
        }
        pc.kept = on * 100 >= (a1 - a0) * 85;
    }
    // The kept pieces of one line (across-spans overlapping, along gaps
    // within the reach that joined them) are judged together.
    const size_t count = pieces.list.size();
    std::vector<int> group(count);
    std::iota(group.begin(), group.end(), 0);
    auto root = [&](int g) {
        while (group[static_cast<size_t>(g)] != g) g = group[static_cast<size_t>(g)] = group[static_cast<size_t>(group[static_cast<size_t>(g)])];
        return g;
    };
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j) {
            const Piece& p = pieces.list[i];
            const Piece& q = pieces.list[j];
            if (!p.kept || !q.kept) continue;
            const int pa0 = vertical ? p.y0 : p.x0, pa1 = vertical ? p.y1 : p.x1, pc0 = vertical ? p.x0 : p.y0, pc1 = vertical ? p.x1 : p.y1;
            const int qa0 = vertical ? q.y0 : q.x0, qa1 = vertical ? q.y1 : q.x1, qc0 = vertical ? q.x0 : q.y0, qc1 = vertical ? q.x1 : q.y1;
            if (pc0 >= qc1 || qc0 >= pc1 || qa0 > pa1 + 2 * kReach || pa0 > qa1 + 2 * kReach) continue;
            const int a = root(static_cast<int>(i)), b = root(static_cast<int>(j));
            if (a != b) group[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
        }
    std::vector<int> groupOn(count, 0), groupThrough(count, 0);
    for (size_t i = 0; i < count; ++i) {
        if (!pieces.list[i].kept) continue;
        groupOn[static_cast<size_t>(root(static_cast<int>(i)))] += onLine[i];
        groupThrough[static_cast<size_t>(root(static_cast<int>(i)))] += through[i];
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t g = static_cast<size_t>(root(static_cast<int>(i)));
        if (pieces.list[i].kept && groupThrough[g] * 2 > groupOn[g]) pieces.list[i].kept = false;
    }
}

void collectFits(const Pieces& pieces, bool vertical, std::vector<Fit>& fits, int& count)
{
    for (const Piece& pc : pieces.list) {
        if (!pc.kept) continue;
        const int bw = pc.x1 - pc.x0, bh = pc.y1 - pc.y0;
        const int len = vertical ? bh : bw, thick = vertical ? bw : bh;
        if (len < kPieceLength / 2) continue;  // half resolution
        ++count;
        if (len < kMinFitLength / 2 || len < 4 * thick) continue;
        Fit f{};
        if (fitRule(pieces, pc, vertical, f)) fits.push_back(f);
    }
}

// Weighted mean of the fits that lie near their weighted median.
bool combine(std::vector<Fit> fits, double& slope)
{
    if (fits.empty()) return false;
    std::sort(fits.begin(), fits.end(), [](const Fit& a, const Fit& b) { return a.slope < b.slope; });
    double total = 0;
    for (const Fit& f : fits) total += f.weight;
    double acc = 0, median = fits.front().slope;
    for (const Fit& f : fits) {
        acc += f.weight;
        if (acc >= total / 2) {
            median = f.slope;
            break;
        }
    }
    double sw = 0, s = 0;
    for (const Fit& f : fits)
        if (std::fabs(f.slope - median) <= 0.002) {
            sw += f.weight;
            s += f.weight * f.slope;
        }
    slope = sw > 0 ? s / sw : median;
    return true;
}

// The kept rules with a fringe: one half-resolution pixel around each.
void ruleMask(const Pieces& pieces, int w, int h, Bits& mask)
{
    mask.reset(w, h);
    for (const Piece& pc : pieces.list) {
        if (!pc.kept) continue;
        for (int k = 0; k < pc.count; ++k) {
            const auto& r = pieces.runs[pieces.order[pc.first + k]];
            for (int y = std::max(0, r.y - 1); y <= std::min(h - 1, r.y + 1); ++y)
                setRange(mask.row(y), std::max(0, r.a - 1), std::min(w, r.b + 1));
        }
    }
}

struct Cut {
    int y, i;     // row, byte
    uint8_t h, v;  // ink cut under horizontal rules, under vertical ones alone
};

// The eraser's buffers, kept from page to page of a thread: a page's worth
// of fresh memory costs more in page faults than the work done in it.
struct Workspace {
    Bits half, hMask, vMask;  // the masks hold the rules while they are found
    Pieces hRules, vRules;
    std::vector<Cut> cuts;
    std::vector<std::pair<int, uint8_t>> restore;  // cut index, pixels back
};

int eraseLine(uint8_t* const* rows, int w, int h, int32_t* ruleCount, float* slope)
{
    thread_local Workspace ws;
    // Rules are found at half resolution, where the long openings cost a
    // sixteenth; only the pixels under them are touched at full resolution.
    Bits& half = ws.half;
    halfPage(rows, w, h, half);
    // A thin rule on a skewed page is a staircase of short runs, and its last
    // step may be shorter than the opening. Thickening the page across the
    // rules first joins three steps into one run; the ink under the opened
    // band is the rule.
    Pieces& hRules = ws.hRules;
    Pieces& vRules = ws.vRules;
    horizontalRules(half, ws.hMask);
    findPieces(ws.hMask, hRules);
    verticalRules(half, ws.vMask);
    findPieces(ws.vMask, vRules);
    keepSolidRules(hRules, false, rows, w, h);
    keepSolidRules(vRules, true, rows, w, h);

    // Skew from the horizontal rules, from the vertical ones when there are
    // none (a slope does not change with the scale).
    std::vector<Fit> hFits, vFits;
    int count = 0;
    collectFits(hRules, false, hFits, count);
    collectFits(vRules, true, vFits, count);
    double s = 0;
    if (!combine(hFits, s) && combine(vFits, s)) s = -s;  // a rule turned by +a leans left going down

    Bits& hMask = ws.hMask;
    Bits& vMask = ws.vMask;
    ruleMask(hRules, half.w, half.h, hMask);
    ruleMask(vRules, half.w, half.h, vMask);

    // Cut the masked ink out of the rows, keeping what was cut: per byte,
    // the ink of horizontal rules and that of vertical ones alone.
    static const auto doubled = [] {
        std::array<uint8_t, 16> t{};
        for (int v = 0; v < 16; ++v) {
            int n = 0;
            for (int i = 0; i < 4; ++i)
                if (v & (1 << i)) n |= 0xC0 >> (2 * i);
            t[v] = static_cast<uint8_t>(n);
        }
        return t;
    }();
    const int bytes = (w + 7) / 8;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - (w & 7)) & 7));
    std::vector<Cut>& cuts = ws.cuts;
    cuts.clear();
    for (int y = 0; y < h; ++y) {
        const Word* hr = hMask.row(y / 2);
        const Word* vr = vMask.row(y / 2);
        uint8_t* row = rows[y];
        for (int k = 0; k < hMask.wpl; ++k) {
            // A word of mask is 16 bytes of the row, a nibble a byte.
            for (Word nibbles = hr[k] | vr[k]; nibbles;) {
                const int j = std::countr_zero(nibbles) / 4, i = 16 * k + j;
                nibbles &= ~(Word(0xF) << (4 * j));
                uint8_t hm = doubled[(hr[k] >> (4 * j)) & 0xF], vm = doubled[(vr[k] >> (4 * j)) & 0xF];
                if (i == bytes - 1) {
                    hm &= tailMask;
                    vm &= tailMask;
                }
                if (!(row[i] & (hm | vm))) continue;
                cuts.push_back({y, i, static_cast<uint8_t>(row[i] & hm), static_cast<uint8_t>(row[i] & vm & ~hm)});
                row[i] &= static_cast<uint8_t>(~(hm | vm));
            }
        }
    }

    // Put back cut pixels of strokes that crossed a rule: a cut pixel returns
    // when the cleaned page has ink within kRepairGap pixels on both sides of
    // it across the rule. Decided on the cleaned page, applied afterwards.
    auto& restore = ws.restore;
    restore.clear();
    for (size_t n = 0; n < cuts.size(); ++n) {
        const Cut& c = cuts[n];
        uint8_t back = 0;
        if (c.h) {
            uint8_t above = 0, below = 0;
            for (int y = std::max(0, c.y - kRepairGap); y < c.y; ++y) above |= rows[y][c.i];
            if (c.h & above)
                for (int y = c.y + 1; y <= std::min(h - 1, c.y + kRepairGap); ++y) below |= rows[y][c.i];
            back |= c.h & above & below;
        }
        for (uint8_t v = c.v; v;) {
            const int b = std::countl_zero(v);
            v &= static_cast<uint8_t>(~(0x80 >> b));
            const int x = c.i * 8 + b;
            if (inkIn(rows[c.y], std::max(0, x - kRepairGap), x) && inkIn(rows[c.y], x + 1, std::min(w, x + kRepairGap + 1)))
                back |= static_cast<uint8_t>(0x80 >> b);
        }
        if (back) restore.push_back({static_cast<int>(n), back});
    }
    for (const auto& [n, back] : restore) rows[cuts[n].y][cuts[n].i] |= back;

    if (half.d.capacity() > kKeptWords) ws = Workspace{};  // a page far beyond A4 at 600 dpi
    if (slope) *slope = static_cast<float>(s);
    if (ruleCount) *ruleCount = count;
    return 1;
}

} // namespace

TARVIK_EXPORT int EraseLine(uint8_t** rows, int* width, int* height, int32_t* ruleCount, float* slope)
{
    if (slope) *slope = 0.f;
    if (ruleCount) *ruleCount = 0;
    if (!rows || !width || !height) return 0;
    const int w = *width, h = *height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return 0;
    for (int y = 0; y < h; ++y)
        if (!rows[y]) return 0;
    return cboundary::guarded(0, [&] { return eraseLine(rows, w, h, ruleCount, slope); });
}
