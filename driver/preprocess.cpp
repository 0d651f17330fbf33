#include "preprocess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

namespace {

constexpr int kSqrtTop = 16128;  // 127 * 127 = 16129

const std::array<uint8_t, kSqrtTop + 1>& sqrtTable()
{
    static const std::array<uint8_t, kSqrtTop + 1> table = [] {
        std::array<uint8_t, kSqrtTop + 1> t{};
        int r = 0;
        for (int v = 0; v <= kSqrtTop; ++v) {
            while ((r + 1) * (r + 1) <= v)
                ++r;
            t[static_cast<size_t>(v)] = static_cast<uint8_t>(r);
        }
        return t;
    }();
    return table;
}

// A zero-filled page of the given depth with the size and resolution of `src`.
Image pageLike(const Image& src, int bits)
{
    Image out;
    out.allocate(src.width, src.height, bits);
    out.xres = src.xres;
    out.yres = src.yres;
    return out;
}

bool isGrey(const Image& g)
{
    return g.bpp == 8 && g.width > 0 && g.height > 0 && g.stride >= g.width &&
           g.pixels.size() >= static_cast<size_t>(g.stride) * static_cast<size_t>(g.height);
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Bits of the last byte of a 1-bit row that lie inside the page.
uint8_t lastByteMask(int width)
{
    int r = width & 7;
    return r == 0 ? uint8_t{0xFF} : static_cast<uint8_t>(0xFF00u >> r);
}

// Packs one grey row into 1-bit: ink where the value is below `thr`.
void packBelow(const uint8_t* g, uint8_t* out, int width, int thr)
{
    if (thr <= 0)
        return;
    if (thr > 255) {
        std::memset(out, 0xFF, static_cast<size_t>(width / 8));
        if (width & 7)
            out[width / 8] = lastByteMask(width);
        return;
    }
    const uint8_t t = static_cast<uint8_t>(thr);
    const int full = width / 8;
    int b = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: a signed compare on values moved by 128,
    // whose mask gives pixel i in bit i; each byte is then turned around.
    static const auto reversed = [] {
        std::array<uint8_t, 256> r{};
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            for (int i = 0; i < 8; ++i)
                if (v & (1 << i))
                    n |= 0x80 >> i;
            r[static_cast<size_t>(v)] = static_cast<uint8_t>(n);
        }
        return r;
    }();
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(t ^ 0x80));
    for (; b + 2 <= full; b += 2) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + b * 8)), flip);
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, limit)));
        out[b] = reversed[m & 0xFF];
        out[b + 1] = reversed[m >> 8];
    }
#endif
    for (; b < full; ++b) {
        const uint8_t* p = g + b * 8;
        unsigned v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 1) | (p[i] < t ? 1u : 0u);
        out[b] = static_cast<uint8_t>(v);
    }
    if (width & 7) {
        unsigned v = 0;
        for (int x = full * 8; x < width; ++x)
            if (g[x] < t)
                v |= 0x80u >> (x & 7);
        out[full] = static_cast<uint8_t>(v);
    }
}

void binariseGlobal(const Image& g, Image& out, int thr)
{
    for (int y = 0; y < g.height; ++y)
        packBelow(g.row(y), out.row(y), g.width, thr);
}

// Histogram of columns [x0, x1) of rows [y0, y1); nothing for an empty span.
void histogram(const Image& g, int x0, int x1, int y0, int y1, uint64_t hist[256])
{
    std::fill(hist, hist + 256, uint64_t{0});
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, g.width);
    y1 = std::min(y1, g.height);
    if (x1 <= x0 || y1 <= y0)
        return;
    // Four interleaved counters keep repeated values from stalling on one slot.
    std::vector<uint32_t> part(4 * 256, 0);
    uint32_t* h0 = part.data();
    uint32_t* h1 = h0 + 256;
    uint32_t* h2 = h1 + 256;
    uint32_t* h3 = h2 + 256;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = g.row(y);
        int x = x0;
        for (; x + 4 <= x1; x += 4) {
            ++h0[p[x]];
            ++h1[p[x + 1]];
            ++h2[p[x + 2]];
            ++h3[p[x + 3]];
        }
        for (; x < x1; ++x)
            ++h0[p[x]];
        if ((y - y0) % 1024 == 1023) {  // flush before a 32-bit count could overflow
            for (int v = 0; v < 256; ++v) {
                hist[v] += uint64_t{h0[v]} + h1[v] + h2[v] + h3[v];
                h0[v] = h1[v] = h2[v] = h3[v] = 0;
            }
        }
    }
    for (int v = 0; v < 256; ++v)
        hist[v] += uint64_t{h0[v]} + h1[v] + h2[v] + h3[v];
}

// The first grey value with the largest count.
int peakOf(const uint64_t hist[256])
{
    int p = 0;
    for (int v = 1; v < 256; ++v)
        if (hist[v] > hist[p])
            p = v;
    return p;
}

// Walks from the dark end on light paper (peak at 100 or above), else from the light end.
struct Walk {
    int start;
    int step;
    bool lightPaper;
};

Walk walkToward(int peak)
{
    return peak >= 100 ? Walk{0, 1, true} : Walk{255, -1, false};
}

// Adds counts from `v` on until factor * sum exceeds `area`; the value reached,
// or the end of the range when the sum never gets there.
int walkUntil(const uint64_t hist[256], int v, int step, uint64_t& sum, uint64_t factor, uint64_t area)
{
    for (;;) {
        sum += hist[v];
        if (factor * sum > area)
            return v;
        if (v + step < 0 || v + step > 255)
            return v;
        v += step;
    }
}

// Packs ink flags (0 or 1 a pixel) into a 1-bit row.
void packFlags(const uint8_t* __restrict flags, uint8_t* __restrict out, int w)
{
    const int full = w / 8;
    for (int b = 0; b < full; ++b) {
        const uint8_t* f = flags + 8 * b;
        out[b] = static_cast<uint8_t>(f[0] << 7 | f[1] << 6 | f[2] << 5 | f[3] << 4 | f[4] << 3 | f[5] << 2 |
                                      f[6] << 1 | f[7]);
    }
    if (w & 7) {
        unsigned v = 0;
        for (int x = full * 8; x < w; ++x)
            v |= static_cast<unsigned>(flags[x]) << (7 - (x & 7));
        out[full] = static_cast<uint8_t>(v);
    }
}

void slideColumns(uint16_t* __restrict col, const uint8_t* __restrict leaving, const uint8_t* __restrict entering,
                  int w)
{
    for (int x = 0; x < w; ++x)
        col[x] = static_cast<uint16_t>(col[x] - leaving[x] + entering[x]);
}

// Ink flags of row p (8 .. w - 9): the window means at distance 4 against the pixel.
void contrastRow(const uint8_t* __restrict p, const uint8_t* __restrict n, const uint8_t* __restrict c,
                 const uint8_t* __restrict s, uint8_t* __restrict flags, int w)
{
    for (int x = 8; x < w - 8; ++x) {
        const int v = p[x] + 20;  // L(Q): mean(Q) - P > 20
        const bool ln = n[x] > v, ls = s[x] > v, lw = c[x - 4] > v, le = c[x + 4] > v;
        const bool lnw = n[x - 4] > v, lne = n[x + 4] > v, lsw = s[x - 4] > v, lse = s[x + 4] > v;
        flags[x] = static_cast<uint8_t>(((ln & ls) | (lw & le)) & ((lnw & lse) | (lne & lsw)));
    }
}

Image binariseNeighbourContrast(const Image& g)
{
    Image out = pageLike(g, 1);
    const int w = g.width, h = g.height;
    if (w < 17 || h < 17)
        return out;  // no pixel lies 8 or more from every edge
    // Means of the 9 x 9 windows centred 4 or more from the edges.
    std::vector<uint8_t> mean(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    std::vector<uint16_t> col(static_cast<size_t>(w), 0);
    for (int y = 0; y < 9; ++y) {
        const uint8_t* p = g.row(y);
        for (int x = 0; x < w; ++x)
            col[static_cast<size_t>(x)] = static_cast<uint16_t>(col[static_cast<size_t>(x)] + p[x]);
    }
    for (int y = 4; y + 4 < h; ++y) {
        uint8_t* m = mean.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        int s = 0;
        for (int x = 0; x < 9; ++x)
            s += col[static_cast<size_t>(x)];
        m[4] = static_cast<uint8_t>(s / 81);
        for (int x = 5; x + 4 < w; ++x) {
            s += col[static_cast<size_t>(x + 4)] - col[static_cast<size_t>(x - 5)];
            m[x] = static_cast<uint8_t>(s / 81);
        }
        if (y + 5 < h)
            slideColumns(col.data(), g.row(y - 4), g.row(y + 5), w);
    }
    auto mrow = [&](int y) { return mean.data() + static_cast<size_t>(y) * static_cast<size_t>(w); };
    std::vector<uint8_t> flags(static_cast<size_t>(w), 0);
    for (int y = 8; y < h - 8; ++y) {
        contrastRow(g.row(y), mrow(y - 4), mrow(y), mrow(y + 4), flags.data(), w);
        packFlags(flags.data(), out.row(y), w);
    }
    return out;
}

Image binariseTiled(const Image& g, bool twoStage)
{
    Image out = pageLike(g, 1);
    const int w = g.width, h = g.height;
    uint64_t hist[256];
    histogram(g, 150, w - 150, 30, h / 2, hist);
    const int peak = peakOf(hist);
    const uint64_t area =
        static_cast<uint64_t>(std::max(0, h / 2 - 30)) * static_cast<uint64_t>(std::max(0, w - 300));
    const Walk walk = walkToward(peak);
    uint64_t sum = 0;
    const int l1 = walkUntil(hist, walk.start, walk.step, sum, 20, area);
    int l2;
    if (!twoStage) {
        l2 = walkUntil(hist, l1, walk.step, sum, 12, area);
        if (std::abs(l1 - l2) < 10)
            return out;
    } else {
        const int x = walkUntil(hist, l1, walk.step, sum, 12, area);
        l2 = walkUntil(hist, x, walk.step, sum, 6, area);
    }
    const int tw = (w + 4) / 5, th = (h + 7) / 8;
    for (int ty = 0; ty < 8; ++ty) {
        const int y0 = ty * th, y1 = std::min(h, y0 + th);
        for (int tx = 0; tx < 5; ++tx) {
            const int x0 = tx * tw, x1 = std::min(w, x0 + tw);
            if (x1 <= x0 || y1 <= y0)
                continue;
            uint64_t th_hist[256];
            histogram(g, x0, x1, y0, y1, th_hist);
            int m = walk.start;
            while (th_hist[m] == 0 && m + walk.step >= 0 && m + walk.step <= 255)
                m += walk.step;
            const int u = std::clamp(std::abs(peak - m) / 5, 4, 60);
            const int thr = walk.lightPaper ? std::min(l2, std::max(l1, peak - u))
                                            : std::max(l2, std::min(l1, peak + u));
            // Ink at or below the threshold.
            for (int y = y0; y < y1; ++y) {
                const uint8_t* p = g.row(y);
                uint8_t* o = out.row(y);
                for (int x = x0; x < x1; ++x)
                    if (p[x] <= thr)
                        o[x >> 3] = static_cast<uint8_t>(o[x >> 3] | (0x80u >> (x & 7)));
            }
        }
    }
    return out;
}

// Smoothing weights by |dy| (rows) and |dx| (columns).
constexpr int kSmooth[4][4] = {
    {2113, 1807, 1056, 234},
    {1807, 1549, 915, 211},
    {1056, 915, 540, 117},
    {234, 211, 117, 23},
};

// Smoothed values of the columns 3 .. w - 4 of one row: the 25 offsets with
// dx + dy even, grouped by weight, shifted right by 14 bits, at most 255.
void smoothInterior(const uint8_t* __restrict m3, const uint8_t* __restrict m2, const uint8_t* __restrict m1,
                    const uint8_t* __restrict r0, const uint8_t* __restrict p1, const uint8_t* __restrict p2,
                    const uint8_t* __restrict p3, uint8_t* __restrict out, int w)
{
    for (int x = 3; x <= w - 4; ++x) {
        const int v = 2113 * r0[x] + 1549 * (m1[x - 1] + m1[x + 1] + p1[x - 1] + p1[x + 1]) +
                      1056 * (r0[x - 2] + r0[x + 2] + m2[x] + p2[x]) +
                      540 * (m2[x - 2] + m2[x + 2] + p2[x - 2] + p2[x + 2]) +
                      211 * (m1[x - 3] + m1[x + 3] + p1[x - 3] + p1[x + 3] + m3[x - 1] + m3[x + 1] + p3[x - 1] +
                             p3[x + 1]) +
                      23 * (m3[x - 3] + m3[x + 3] + p3[x - 3] + p3[x + 3]);
        out[x] = static_cast<uint8_t>(std::min(255, v >> 14));
    }
}

// Running minimum and maximum of each column over the rows of one block row.
void columnMinMax(const uint8_t* __restrict s, uint8_t* __restrict lo, uint8_t* __restrict hi, int w)
{
    for (int x = 0; x < w; ++x) {
        lo[x] = std::min(lo[x], s[x]);
        hi[x] = std::max(hi[x], s[x]);
    }
}

// Ink flags of one row: the 3 x 3 weighted sum (1 2 1 / 2 4 2 / 1 2 1, columns
// clamped to the page) below 16 times the pixel's block threshold.
void weightedBelow(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
                   const int* __restrict t16, int* __restrict v, uint8_t* __restrict flags, int w)
{
    // v holds w + 2 entries: one clamped column at each side.
    for (int x = 0; x < w; ++x)
        v[x + 1] = a[x] + 2 * b[x] + c[x];
    v[0] = v[1];
    v[w + 1] = v[w];
    for (int x = 0; x < w; ++x)
        flags[x] = v[x] + 2 * v[x + 1] + v[x + 2] < t16[x] ? 1 : 0;
}

Image binariseBlockAdaptive(const Image& g)
{
    Image out = pageLike(g, 1);
    const int w = g.width, h = g.height;
    if (h <= 6)
        return out;  // no smoothed row
    const int bw = (w + 7) / 8, bh = (h + 7) / 8;
    const size_t nb = static_cast<size_t>(bw) * static_cast<size_t>(bh);
    std::vector<uint8_t> bmin(nb, 255), bmax(nb, 0);
    std::vector<uint8_t> s(static_cast<size_t>(w));
    std::vector<uint8_t> colLo(static_cast<size_t>(w), 255), colHi(static_cast<size_t>(w), 0);
    auto colClamp = [w](int x) { return x < 0 ? 0 : (x >= w ? w - 1 : x); };

    // Smoothed rows 3 .. h - 4; block row k holds the smoothed rows 8k + 3 .. 8k + 10.
    for (int y = 3; y <= h - 4; ++y) {
        const uint8_t* r0 = g.row(y);
        const uint8_t* m1 = g.row(y - 1);
        const uint8_t* p1 = g.row(y + 1);
        const uint8_t* m2 = g.row(y - 2);
        const uint8_t* p2 = g.row(y + 2);
        const uint8_t* m3 = g.row(y - 3);
        const uint8_t* p3 = g.row(y + 3);
        smoothInterior(m3, m2, m1, r0, p1, p2, p3, s.data(), w);
        // Three columns at each side: the full window, columns clamped to the page.
        const uint8_t* rows[7] = {m3, m2, m1, r0, p1, p2, p3};
        auto full = [&](int x) {
            int v = 0;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    v += kSmooth[std::abs(dy)][std::abs(dx)] * rows[dy + 3][colClamp(x + dx)];
            s[static_cast<size_t>(x)] = static_cast<uint8_t>(std::min(255, v >> 15));
        };
        for (int x = 0; x < std::min(3, w); ++x)
            full(x);
        for (int x = std::max(3, w - 3); x < w; ++x)
            full(x);

        columnMinMax(s.data(), colLo.data(), colHi.data(), w);
        if ((y - 3) % 8 == 7 || y == h - 4) {
            const size_t base = static_cast<size_t>((y - 3) / 8) * static_cast<size_t>(bw);
            for (int j = 0; j < bw; ++j) {
                const int x0 = 8 * j, x1 = std::min(w, x0 + 8);
                bmin[base + static_cast<size_t>(j)] = *std::min_element(colLo.begin() + x0, colLo.begin() + x1);
                bmax[base + static_cast<size_t>(j)] = *std::max_element(colHi.begin() + x0, colHi.begin() + x1);
            }
            std::fill(colLo.begin(), colLo.end(), uint8_t{255});
            std::fill(colHi.begin(), colHi.end(), uint8_t{0});
        }
    }

    // Block thresholds; 0 is undecided (also for blocks without smoothed pixels).
    std::vector<int> thr(nb);
    for (size_t i = 0; i < nb; ++i)
        thr[i] = bmax[i] - bmin[i] > 40 ? (bmin[i] + bmax[i]) / 2 : 0;

    // Mean of the non-zero thresholds around block (j, k) in `t`; false when fewer than two.
    auto meanAround = [&](const std::vector<int>& t, int j, int k, int& mean) {
        int sum = 0, n = 0;
        for (int kk = std::max(0, k - 1); kk <= std::min(bh - 1, k + 1); ++kk)
            for (int jj = std::max(0, j - 1); jj <= std::min(bw - 1, j + 1); ++jj) {
                const int v = t[static_cast<size_t>(kk) * static_cast<size_t>(bw) + static_cast<size_t>(jj)];
                if (v != 0) {
                    sum += v;
                    ++n;
                }
            }
        if (n < 2)
            return false;
        mean = (sum + n / 2) / n;
        return true;
    };

    std::vector<int> next(nb);
    std::vector<size_t> candidates, changedNow;
    std::vector<uint8_t> queued(nb, 0);
    for (int sweep = 1; sweep <= 100; ++sweep) {
        changedNow.clear();
        next = thr;
        if (sweep <= 2) {
            for (int k = 0; k < bh; ++k)
                for (int j = 0; j < bw; ++j) {
                    const size_t i = static_cast<size_t>(k) * static_cast<size_t>(bw) + static_cast<size_t>(j);
                    int m;
                    if (meanAround(thr, j, k, m) && m != thr[i]) {
                        next[i] = m;
                        changedNow.push_back(i);
                    }
                }
        } else {
            // Later sweeps touch only undecided blocks; one of them can only take a
            // mean when a neighbour was decided in the sweep before.
            for (size_t i : candidates) {
                queued[i] = 0;
                if (thr[i] != 0)
                    continue;
                int m;
                if (meanAround(thr, static_cast<int>(i % static_cast<size_t>(bw)),
                               static_cast<int>(i / static_cast<size_t>(bw)), m)) {
                    next[i] = m;
                    changedNow.push_back(i);
                }
            }
        }
        thr.swap(next);
        if (changedNow.empty())
            break;
        candidates.clear();
        if (sweep == 2) {
            for (size_t i = 0; i < nb; ++i)
                if (thr[i] == 0)
                    candidates.push_back(i);
        } else if (sweep > 2) {
            for (size_t i : changedNow) {
                const int j = static_cast<int>(i % static_cast<size_t>(bw));
                const int k = static_cast<int>(i / static_cast<size_t>(bw));
                for (int kk = std::max(0, k - 1); kk <= std::min(bh - 1, k + 1); ++kk)
                    for (int jj = std::max(0, j - 1); jj <= std::min(bw - 1, j + 1); ++jj) {
                        const size_t n =
                            static_cast<size_t>(kk) * static_cast<size_t>(bw) + static_cast<size_t>(jj);
                        if (thr[n] == 0 && !queued[n]) {
                            queued[n] = 1;
                            candidates.push_back(n);
                        }
                    }
            }
        }
    }
    for (int& t : thr)
        if (t == 0)
            t = 128;

    // 3 x 3 weighted sum against 16 times the threshold of the pixel's block.
    std::vector<int> v(static_cast<size_t>(w) + 2);
    std::vector<int> t16(static_cast<size_t>(w));
    std::vector<uint8_t> flags(static_cast<size_t>(w));
    for (int y = 1; y <= h - 2; ++y) {
        if (y == 1 || y % 8 == 0) {
            const size_t base = static_cast<size_t>(y / 8) * static_cast<size_t>(bw);
            for (int x = 0; x < w; ++x)
                t16[static_cast<size_t>(x)] = 16 * thr[base + static_cast<size_t>(x >> 3)];
        }
        weightedBelow(g.row(y - 1), g.row(y), g.row(y + 1), t16.data(), v.data(), flags.data(), w);
        packFlags(flags.data(), out.row(y), w);
    }
    return out;
}

// Shift of strip i of n: centred (the middle strip stays), one more each strip,
// in reverse order when `reverse`.
int stripShift(int i, int n, bool reverse)
{
    return (reverse ? n - 1 - i : i) - n / 2;
}

// Moves a 1-bit row `d` pixels to the right (left when negative); what enters is white.
void shiftBits(const uint8_t* src, uint8_t* dst, int stride, int width, int d)
{
    std::memset(dst, 0, static_cast<size_t>(stride));
    if (std::abs(d) >= width)
        return;
    if (d >= 0) {
        const int bytes = d / 8, bits = d % 8;
        for (int b = stride - 1; b >= bytes; --b) {
            unsigned v = static_cast<unsigned>(src[b - bytes]) >> bits;
            if (bits && b - bytes - 1 >= 0)
                v |= static_cast<unsigned>(src[b - bytes - 1]) << (8 - bits);
            dst[b] = static_cast<uint8_t>(v);
        }
    } else {
        const int e = -d, bytes = e / 8, bits = e % 8;
        for (int b = 0; b + bytes < stride; ++b) {
            unsigned v = static_cast<unsigned>(src[b + bytes]) << bits;
            if (bits && b + bytes + 1 < stride)
                v |= static_cast<unsigned>(src[b + bytes + 1]) >> (8 - bits);
            dst[b] = static_cast<uint8_t>(v);
        }
    }
    dst[stride - 1] = static_cast<uint8_t>(dst[stride - 1] & lastByteMask(width));
}

// Vertical shear: strips of k columns, strip i moved down by shift(i) rows.
// In place: the columns of a strip are moved on their own, walking away from
// the side they move to.
void shearColumns(Image& page, int k, bool reverse)
{
    const int w = page.width, h = page.height;
    const int n = (w + k - 1) / k;
    // Moves rows of one strip: copy(y, sy) takes row sy into row y, clear(y) blanks it.
    auto moveStrip = [h](int shift, auto&& copy, auto&& clear) {
        if (shift > 0) {
            for (int y = h - 1; y >= 0; --y) {
                if (y - shift >= 0)
                    copy(y, y - shift);
                else
                    clear(y);
            }
        } else if (shift < 0) {
            for (int y = 0; y < h; ++y) {
                if (y - shift < h)
                    copy(y, y - shift);
                else
                    clear(y);
            }
        }
    };
    if (page.bpp == 8) {
        for (int i = 0; i < n; ++i) {
            const int x0 = i * k;
            const size_t len = static_cast<size_t>(std::min(w, x0 + k) - x0);
            moveStrip(
                stripShift(i, n, reverse),
                [&](int y, int sy) { std::memcpy(page.row(y) + x0, page.row(sy) + x0, len); },
                [&](int y) { std::memset(page.row(y) + x0, 255, len); });
        }
        return;
    }
    // 1-bit: each byte column split into the parts of the strips that meet in it.
    for (int b = 0; b * 8 < w; ++b) {
        for (int x = b * 8; x < std::min(w, b * 8 + 8);) {
            const int i = x / k;
            const int end = std::min({w, b * 8 + 8, (i + 1) * k});
            unsigned bits = 0;
            for (int xx = x; xx < end; ++xx)
                bits |= 0x80u >> (xx & 7);
            const uint8_t mask = static_cast<uint8_t>(bits), keep = static_cast<uint8_t>(~bits);
            moveStrip(
                stripShift(i, n, reverse),
                [&](int y, int sy) {
                    uint8_t& d = page.row(y)[b];
                    d = static_cast<uint8_t>((d & keep) | (page.row(sy)[b] & mask));
                },
                [&](int y) { page.row(y)[b] = static_cast<uint8_t>(page.row(y)[b] & keep); });
            x = end;
        }
    }
}

// Horizontal shear: strips of k rows, strip j moved right by shift(j) columns.
void shearRows(Image& page, int k, bool reverse)
{
    const int w = page.width, h = page.height;
    const int n = (h + k - 1) / k;
    std::vector<uint8_t> tmp(static_cast<size_t>(page.stride));
    for (int y = 0; y < h; ++y) {
        const int d = stripShift(y / k, n, reverse);
        if (d == 0)
            continue;
        uint8_t* row = page.row(y);
        std::memcpy(tmp.data(), row, tmp.size());
        if (page.bpp == 1) {
            shiftBits(tmp.data(), row, page.stride, w, d);
            continue;
        }
        std::memset(row, 255, static_cast<size_t>(w));
        if (std::abs(d) >= w)
            continue;
        if (d > 0)
            std::memcpy(row + d, tmp.data(), static_cast<size_t>(w - d));
        else
            std::memcpy(row, tmp.data() - d, static_cast<size_t>(w + d));
    }
}

}  // namespace

int isqrtTable(int64_t v)
{
    if (v <= 0)
        return 0;
    if (v > kSqrtTop)
        return 127;
    return sqrtTable()[static_cast<size_t>(v)];
}

namespace {

// N pixels: the channels are split first so that the arithmetic runs on
// whole vectors.
template <int N>
[[gnu::always_inline]] inline void greyBlock(const uint8_t* __restrict q, uint8_t* __restrict o)
{
    int16_t rr[N], gg[N], bb[N];
    for (int i = 0; i < N; ++i) {
        rr[i] = q[3 * i];
        gg[i] = q[3 * i + 1];
        bb[i] = q[3 * i + 2];
    }
    for (int i = 0; i < N; ++i) {
        const int r = rr[i], g = gg[i], b = bb[i];
        int t = (b - r) / 4 + g - r;
        t = t < 0 ? t / 4 : t;
        const int v = std::max(b, g) + t;
        o[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// One row in whole blocks of 64 pixels (a fixed count, which the compiler
// vectorises, for AVX2 too where the processor has it), then the rest one by
// one.
__attribute__((target_clones("avx2", "default"))) void greyRow(const uint8_t* __restrict p, uint8_t* __restrict o, int w)
{
    constexpr int kBlock = 64;
    int x = 0;
    for (; x + kBlock <= w; x += kBlock)
        greyBlock<kBlock>(p + 3 * x, o + x);
    for (; x < w; ++x)
        greyBlock<1>(p + 3 * x, o + x);
}

}  // namespace

Image colourToGrey(const Image& colour)
{
    if (colour.bpp != 24 || colour.width <= 0 || colour.height <= 0)
        return Image{};
    Image out = pageLike(colour, 8);
    // The top tenth holds the form's title, whose marks find the form: there
    // every ink shows, of whatever colour the form is printed in (the
    // conversion below drops blue ink), as its darkest channel.
    const int header = colour.height / 10;
    for (int y = 0; y < header; ++y) {
        const uint8_t* p = colour.row(y);
        uint8_t* o = out.row(y);
        for (int x = 0; x < colour.width; ++x)
            o[x] = std::min({p[3 * x], p[3 * x + 1], p[3 * x + 2]});
    }
    for (int y = header; y < colour.height; ++y)
        greyRow(colour.row(y), out.row(y), colour.width);
    return out;
}

Image enlargeBy2(const Image& grey)
{
    if (!isGrey(grey))
        return Image{};
    const int w = grey.width, h = grey.height;
    Image out;
    out.allocate(2 * w, 2 * h, 8);
    out.xres = grey.xres * 2;
    out.yres = grey.yres * 2;
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = grey.row(r);
        uint8_t* d = out.row(2 * r);
        for (int c = 0; c + 1 < w; ++c) {
            d[2 * c] = s[c];
            d[2 * c + 1] = static_cast<uint8_t>(s[c + 1] / 2 + s[c] / 2);
        }
        d[2 * w - 2] = d[2 * w - 1] = s[w - 1];
    }
    for (int r = 0; r + 1 < h; ++r) {
        const uint8_t* a = out.row(2 * r);
        const uint8_t* b = out.row(2 * r + 2);
        uint8_t* d = out.row(2 * r + 1);
        for (int x = 0; x < 2 * w; ++x)
            d[x] = static_cast<uint8_t>(a[x] / 2 + b[x] / 2);
    }
    std::memcpy(out.row(2 * h - 1), out.row(2 * h - 2), static_cast<size_t>(out.stride));
    return out;
}

Image enlargeBy3Half(const Image& grey)
{
    if (!isGrey(grey))
        return Image{};
    const int w = grey.width, h = grey.height;
    const int nw = w * 3 / 2, nh = h * 3 / 2;
    Image out;
    out.allocate(nw, nh, 8);
    out.xres = grey.xres * 3 / 2;
    out.yres = grey.yres * 3 / 2;
    if (nw == 0 || nh == 0)
        return out;
    std::vector<uint8_t> filled(static_cast<size_t>(nh), 0);
    for (int r = 0; r < h; ++r) {
        const int y = (3 * r + 3) / 2 - 1;
        filled[static_cast<size_t>(y)] = 1;
        const uint8_t* s = grey.row(r);
        uint8_t* d = out.row(y);
        int o = 0;
        for (int c = 0; c + 1 < w; c += 2) {
            const uint8_t a = s[c], b = s[c + 1];
            d[o++] = a;
            d[o++] = static_cast<uint8_t>(a / 2 + b / 2);
            d[o++] = b;
        }
        if (w & 1)
            d[o] = s[w - 1];
    }
    for (int y = 0; y < nh; ++y) {
        if (filled[static_cast<size_t>(y)])
            continue;
        // Rows 1, 4, 7, ... always lie between two filled rows.
        const uint8_t* a = out.row(y - 1);
        const uint8_t* b = out.row(y + 1);
        uint8_t* d = out.row(y);
        for (int x = 0; x < nw; ++x)
            d[x] = static_cast<uint8_t>(a[x] / 2 + b[x] / 2);
    }
    return out;
}

int histogramThreshold(const Image& grey)
{
    const int w = grey.width, h = grey.height;
    uint64_t hist[256];
    histogram(grey, 100, w - 100, 100, h - 100, hist);
    const int peak = peakOf(hist);
    // The central area; spans below zero count as empty.
    const uint64_t limit =
        static_cast<uint64_t>(std::max(0, w - 200)) * static_cast<uint64_t>(std::max(0, h - 200)) / 33;
    const Walk walk = walkToward(peak);
    uint64_t sum = 0;
    int v = walk.start;
    for (;; v += walk.step) {
        sum += hist[v];
        // Stop where the dark (light) share is reached, or 20 values before the peak.
        if (sum > limit || std::abs(peak - v) <= 20)
            break;
    }
    return v;
}

namespace {

// Counts each darkening step from the left and from the upper neighbour to a
// pixel of columns [x0, x1) and rows [y0, y1) (x0, y0 at least 1) at
// (light << 8) | dark, in two tables of 65536 counts. Each row's steps are
// first gathered without branches (whether a step darkens is a coin toss on
// noisy paper), then counted alternately into the two tables so that runs of
// equal steps do not wait on one counter.
void countDarkeningPairs(const Image& g, int x0, int x1, int y0, int y1, uint32_t* __restrict t)
{
    uint32_t* __restrict t0 = t;
    uint32_t* __restrict t1 = t + 65536;
    std::vector<uint32_t> steps(2 * static_cast<size_t>(std::max(0, x1 - x0)) + 2);
    uint32_t* __restrict buf = steps.data();
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = g.row(y);
        const uint8_t* up = g.row(y - 1);
        size_t n = 0;
        for (int x = x0; x < x1; ++x) {
            const unsigned v = p[x], l = p[x - 1], u = up[x];
            buf[n] = l << 8 | v;
            n += v < l;
            buf[n] = u << 8 | v;
            n += v < u;
        }
        size_t i = 0;
        for (; i + 1 < n; i += 2) {
            ++t0[buf[i]];
            ++t1[buf[i + 1]];
        }
        if (i < n)
            ++t0[buf[i]];
    }
}

}  // namespace

// Crossing-histogram threshold after Kohler's boundary method ("A segmentation
// system based on thresholding", CGIP 15, 1981): every darkening step from the
// left or upper neighbour to a pixel crosses the levels t with dark < t <= light,
// with the contrast min(t - dark, light - t). The threshold is the peak of the
// average contrast (crossing-weighted contrast over crossing count): the level
// at which the detected edges are strongest on average, which falls in the
// valley between paper and ink. Paper noise only crosses levels near the paper
// peak with tiny contrast, so it pulls those levels down instead of winning.
// A page whose best average contrast stays below 8 levels has no edges worth
// the name and gets no ink.
int edgeContrastThreshold(const Image& grey)
{
    const int w = grey.width, h = grey.height;
    const int mx = w / 20, my = h / 20;
    const int x0 = std::max(1, mx), x1 = w - mx;
    const int y0 = std::max(1, my), y1 = h - my;
    if (x1 <= x0 || y1 <= y0 || grey.bpp != 8)
        return 0;
    // Darkening steps counted by (light << 8) | dark.
    std::vector<uint32_t> tables(2 * 65536, 0);
    countDarkeningPairs(grey, x0, x1, y0, y1, tables.data());
    // Crossing counts by first differences, contrast sums by second differences
    // of each pair's tent min(t - dark, light - t) over dark < t <= light.
    std::array<int64_t, 260> dCount{}, ddContrast{};
    for (int light = 1; light < 256; ++light)
        for (int dark = 0; dark < light; ++dark) {
            const size_t i = static_cast<size_t>((light << 8) | dark);
            const int64_t c = int64_t{tables[i]} + tables[i + 65536];
            if (c == 0)
                continue;
            dCount[static_cast<size_t>(dark + 1)] += c;
            dCount[static_cast<size_t>(light + 1)] -= c;
            const int mid = (light + dark) / 2;
            ddContrast[static_cast<size_t>(dark + 1)] += c;
            if ((light + dark) % 2 == 0) {
                ddContrast[static_cast<size_t>(mid + 1)] -= 2 * c;
            } else {
                ddContrast[static_cast<size_t>(mid + 1)] -= c;
                ddContrast[static_cast<size_t>(mid + 2)] -= c;
            }
            ddContrast[static_cast<size_t>(light + 1)] += c;
        }
    std::array<int64_t, 257> count{}, contrast{};
    int64_t n = 0, slope = 0, level = 0;
    for (int t = 0; t < 256; ++t) {
        n += dCount[static_cast<size_t>(t)];
        slope += ddContrast[static_cast<size_t>(t)];
        level += slope;
        count[static_cast<size_t>(t)] = n;
        contrast[static_cast<size_t>(t)] = level;
    }
    int best = 0;
    for (int t = 1; t < 256; ++t) {
        if (count[static_cast<size_t>(t)] == 0)
            continue;
        if (best == 0 || contrast[static_cast<size_t>(t)] * count[static_cast<size_t>(best)] >
                             contrast[static_cast<size_t>(best)] * count[static_cast<size_t>(t)])
            best = t;
    }
    if (best == 0 || contrast[static_cast<size_t>(best)] < 8 * count[static_cast<size_t>(best)])
        return 0;
    return best;
}

int meanDeviationThreshold(const Image& grey)
{
    const int w = grey.width, h = grey.height;
    const int y0 = h / 10, y1 = h - h / 10 - 1;  // inclusive
    const int x0 = w / 10, x1 = w - w / 10 - 1;
    const int rows = y1 - y0 + 1, cols = x1 - x0 + 1;
    if (rows <= 0 || cols <= 0)
        return 0;
    int64_t sumMeans = 0, sumSquares = 0;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* p = grey.row(y);
        int64_t s = 0, q = 0;
        for (int x = x0; x <= x1; ++x) {
            s += p[x];
            q += p[x] * p[x];
        }
        sumMeans += s / cols;
        sumSquares += q / cols;
    }
    const int64_t m = sumMeans / rows, q = sumSquares / rows;
    // Limited to 0..255: a dark, busy centre would otherwise wrap to a light threshold.
    return clampByte(static_cast<int>(m - isqrtTable(q - m * m) / 3));
}

Image binarise(const Image& grey, int method)
{
    if (!isGrey(grey)) {
        Image out;
        out.allocate(std::max(0, grey.width), std::max(0, grey.height), 1);
        out.xres = grey.xres;
        out.yres = grey.yres;
        return out;
    }
    switch (static_cast<BinMethod>(method)) {
    case BinMethod::EdgeContrast: {
        Image out = pageLike(grey, 1);
        binariseGlobal(grey, out, edgeContrastThreshold(grey));
        return out;
    }
    case BinMethod::NeighbourContrast:
        return binariseNeighbourContrast(grey);
    case BinMethod::Tiled:
        return binariseTiled(grey, false);
    case BinMethod::MeanDeviation: {
        Image out = pageLike(grey, 1);
        binariseGlobal(grey, out, meanDeviationThreshold(grey));
        return out;
    }
    case BinMethod::TiledTwoStage:
        return binariseTiled(grey, true);
    case BinMethod::BlockAdaptive:
        return binariseBlockAdaptive(grey);
    case BinMethod::Histogram:
    default: {
        Image out = pageLike(grey, 1);
        binariseGlobal(grey, out, histogramThreshold(grey));
        return out;
    }
    }
}

bool fixPolarity(Image& binary)
{
    if (binary.bpp != 1 || binary.stride <= 58)
        return false;
    const int w = binary.width, h = binary.height;
    const int end = w / 8 - 30;
    int64_t ink = 0, other = 0;
    for (int y = h / 3; y < h / 2; ++y) {
        const uint8_t* p = binary.row(y);
        for (int c = 28; c < end; c += 8) {
            if (p[c] == 0xFF)
                ++ink;
            else
                ++other;
        }
    }
    if (ink <= other)
        return false;
    // Every pixel of the row, including those of a last partial byte.
    const int full = w / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = binary.row(y);
        for (int b = 0; b < full; ++b)
            p[b] = static_cast<uint8_t>(~p[b]);
        if (w & 7)
            p[full] = static_cast<uint8_t>(~p[full] & lastByteMask(w));
    }
    return true;
}

void rebinariseRect(const Image& grey, Image& binary, int left, int top, int right, int bottom)
{
    if (grey.bpp != 8 || binary.bpp != 1)
        return;
    const int w = std::min(grey.width, binary.width), h = std::min(grey.height, binary.height);
    // 1. Clear the bytes around the rectangle.
    {
        const int r0 = std::max(0, top - 1), r1 = std::min(h - 1, bottom);
        const int b0 = std::max(0, (left - 1) / 8), b1 = std::min(binary.stride, (right + 1) / 8);
        for (int y = r0; y <= r1; ++y)
            if (b1 > b0)
                std::memset(binary.row(y) + b0, 0, static_cast<size_t>(b1 - b0));
    }
    left = std::max(0, left);
    top = std::max(0, top);
    right = std::min(w, right);
    bottom = std::min(h, bottom);
    const int rw = right - left, rh = bottom - top;
    if (rw <= 0 || rh <= 0)
        return;

    // 2. Base threshold from the rows' means.
    int64_t sumMeans = 0, sumSquares = 0, totalSum = 0;
    uint64_t totalSquares = 0;
    for (int y = top; y < bottom; ++y) {
        const uint8_t* p = grey.row(y) + left;
        uint64_t rs = 0, rq = 0;
        for (int x = 0; x < rw; ++x) {
            rs += p[x];
            rq += static_cast<uint32_t>(p[x] * p[x]);
        }
        totalSum += static_cast<int64_t>(rs);
        totalSquares += rq;
        sumMeans += static_cast<int64_t>(rs / static_cast<uint64_t>(rw));
        sumSquares += static_cast<int64_t>(rq / static_cast<uint64_t>(rw));
    }
    const int64_t bm = sumMeans / rh, bq = sumSquares / rh;
    const int c = static_cast<int>(bm - isqrtTable(bq - bm * bm) / 3);

    // 3. Local threshold with factor 20; the rectangle's own threshold from its totals.
    const int64_t n = static_cast<int64_t>(rw) * rh;
    const int64_t em = totalSum / n;
    const int64_t eq = static_cast<int64_t>(totalSquares / static_cast<uint64_t>(n));
    const int e = static_cast<int>(em - 20 * isqrtTable(eq - em * em) / 100);

    int d = 7;
    if (rw <= 15)
        d = rw / 2 - 1;
    d = std::min(d, rh / 2 - 1);
    auto ink = [&](int y, int x) {
        uint8_t* o = binary.row(y);
        o[x >> 3] = static_cast<uint8_t>(o[x >> 3] | (0x80u >> (x & 7)));
    };
    if (d < 3 || n < 500) {
        const int t = std::min(c, e);
        for (int y = top; y < bottom; ++y) {
            const uint8_t* p = grey.row(y);
            for (int x = left; x < right; ++x)
                if (p[x] < t)
                    ink(y, x);
        }
        return;
    }
    // Pixels within d of an edge take the threshold of the nearest full window.
    // Window sums: column sums over the window's rows, slid down the
    // rectangle, and their running sums along the row (integral sums of one
    // band of rows), so that a window costs four look-ups. They stay below
    // 2^24 over at most 15 x 15 pixels, where dividing by the window's size is
    // exact as a multiplication by a 40-bit reciprocal.
    const uint32_t side = static_cast<uint32_t>(2 * d + 1);
    const uint64_t inverse = ((uint64_t{1} << 40) + side * side - 1) / (side * side);
    std::vector<uint32_t> colSum(static_cast<size_t>(rw), 0), colSq(static_cast<size_t>(rw), 0);
    std::vector<uint32_t> runSum(static_cast<size_t>(rw) + 1, 0);
    std::vector<uint64_t> runSq(static_cast<size_t>(rw) + 1, 0);
    std::vector<int> rowThr(static_cast<size_t>(rw));
    auto addRow = [&](int y, int sign) {
        const uint8_t* p = grey.row(top + y) + left;
        for (int x = 0; x < rw; ++x) {
            const uint32_t v = p[x];
            colSum[static_cast<size_t>(x)] += sign > 0 ? v : 0u - v;
            colSq[static_cast<size_t>(x)] += sign > 0 ? v * v : 0u - v * v;
        }
    };
    for (int y = 0; y < static_cast<int>(side); ++y)
        addRow(y, 1);
    int band = d;  // centre row of the band in colSum
    for (int y = 0; y < rh; ++y) {
        const int cy = std::clamp(y, d, rh - 1 - d);
        for (; band < cy; ++band) {
            addRow(band - d, -1);
            addRow(band + d + 1, 1);
        }
        if (y == 0 || cy != std::clamp(y - 1, d, rh - 1 - d)) {
            for (int x = 0; x < rw; ++x) {
                runSum[static_cast<size_t>(x) + 1] = runSum[static_cast<size_t>(x)] + colSum[static_cast<size_t>(x)];
                runSq[static_cast<size_t>(x) + 1] = runSq[static_cast<size_t>(x)] + colSq[static_cast<size_t>(x)];
            }
            for (int x = 0; x < rw; ++x) {
                const size_t x0 = static_cast<size_t>(std::clamp(x, d, rw - 1 - d) - d), x1 = x0 + side;
                // Unsigned differences stay exact while a window's sum fits 32 bits.
                const uint32_t sum = runSum[x1] - runSum[x0];
                const uint64_t sq = runSq[x1] - runSq[x0];
                const int m = static_cast<int>((sum * inverse) >> 40);
                const int mq = static_cast<int>((sq * inverse) >> 40);
                const int dev = isqrtTable(mq - m * m);
                rowThr[static_cast<size_t>(x)] = std::min(c, (e + 2 * m - 2 * (20 * dev / 100)) / 3);
            }
        }
        const uint8_t* p = grey.row(top + y) + left;
        for (int x = 0; x < rw; ++x)
            if (p[x] < rowThr[static_cast<size_t>(x)])
                ink(top + y, left + x);
    }
}

int shearStripWidth(double slope)
{
    const double a = std::fabs(slope);
    if (!(a >= 0.000001))
        return 0;
    const double k = 1.0 / a;
    return k >= 2147483647.0 ? 2147483647 : static_cast<int>(k);
}

void deskew(Image& page, double slope)
{
    if (page.bpp != 1 && page.bpp != 8)
        return;
    const int k = shearStripWidth(slope);
    if (k <= 0 || page.width <= 0 || page.height <= 0)
        return;
    const bool fallsRight = slope > 0;
    if (page.bpp == 1) {
        // Stray bits past the last pixel must not shift into the page.
        const uint8_t mask = lastByteMask(page.width);
        for (int y = 0; y < page.height; ++y)
            page.row(y)[page.stride - 1] = static_cast<uint8_t>(page.row(y)[page.stride - 1] & mask);
    }
    // Rules falling to the right: right-hand columns move up, lower rows move right.
    if (k < page.width)
        shearColumns(page, k, fallsRight);
    if (k < page.height)
        shearRows(page, k, !fallsRight);
}

}  // namespace corvane
