// The line eraser written plainly over Leptonica's morphology, the oracle
// that the bit-level eraser must match exactly.
#include "form_reference.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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

struct PixDeleter {
    void operator()(PIX* p) const
    {
        pixDestroy(&p);
    }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Half-resolution page: a pixel is ink when any of its 2 x 2 block is.
PixPtr halfPage(uint8_t* const* rows, int w, int h)
{
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    PixPtr pix(pixCreate(hw, hh, 1));
    if (!pix) return nullptr;
    static const auto pairs = [] {
        std::array<uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            for (int i = 0; i < 4; ++i)
                if (v & (0xC0 >> (2 * i))) n |= 0x8 >> i;
            t[v] = static_cast<uint8_t>(n);
        }
        return t;
    }();
    const int bytes = (w + 7) / 8;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - (w & 7)) & 7));
    const int wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    std::vector<uint8_t> merged(bytes);
    for (int y = 0; y < hh; ++y) {
        const uint8_t* r0 = rows[2 * y];
        const uint8_t* r1 = 2 * y + 1 < h ? rows[2 * y + 1] : r0;
        for (int i = 0; i < bytes; ++i) merged[i] = r0[i] | r1[i];
        merged[bytes - 1] &= tailMask;
        l_uint32* out = data + static_cast<size_t>(y) * wpl;
        for (int i = 0; i < bytes; ++i) {
            const uint32_t nib = pairs[merged[i]];
            if (!nib) continue;
            const int x = i * 4;  // first half-resolution pixel of this byte
            out[x / 32] |= nib << (28 - (x % 32));
        }
    }
    return pix;
}

// Row y of a full-resolution mask from its half-resolution form, as bytes.
void expandRow(PIX* half, int y, int bytes, uint8_t* out)
{
    static const auto doubled = [] {
        std::array<uint8_t, 16> t{};
        for (int v = 0; v < 16; ++v) {
            int n = 0;
            for (int i = 0; i < 4; ++i)
                if (v & (0x8 >> i)) n |= 0xC0 >> (2 * i);
            t[v] = static_cast<uint8_t>(n);
        }
        return t;
    }();
    const l_uint32* row = pixGetData(half) + static_cast<size_t>(y / 2) * pixGetWpl(half);
    // A word of 32 half pixels gives 8 bytes; blank words are common.
    for (int first = 0, k = 0; first < bytes; first += 8, ++k) {
        const l_uint32 word = row[k];
        const int n = std::min(8, bytes - first);
        if (!word) {
            std::memset(out + first, 0, static_cast<size_t>(n));
            continue;
        }
        for (int j = 0; j < n; ++j) out[first + j] = doubled[(word >> (28 - 4 * j)) & 0xF];
    }
}

// Ink of the half page on long horizontal (vertical: vertical) rules. The
// thickening across lets a hairline that steps one row at a time on a
// turned page (2 degrees: a step every 14 half pixels) fill the brick.
PixPtr openRules(PIX* half, bool vertical)
{
    auto along = [&](PIX* p, int length, bool open) {
        if (open) return vertical ? pixOpenCompBrick(nullptr, p, 1, length) : pixOpenCompBrick(nullptr, p, length, 1);
        return vertical ? pixDilateBrick(nullptr, p, 1, length) : pixDilateBrick(nullptr, p, length, 1);
    };
    PixPtr thick(vertical ? pixDilateBrick(nullptr, half, 5, 1) : pixDilateBrick(nullptr, half, 1, 5));
    if (!thick) return nullptr;
    PixPtr pieces(along(thick.get(), kPieceLength / 2, true));
    if (!pieces) return nullptr;
    // Pieces that chain into a long line: bridge the gaps, keep what holds
    // a rule's length, and take back the line's ink under it, out to a
    // piece's length past its ends (the last fragments of a broken line).
    PixPtr bridged(along(pieces.get(), kChainGap / 2 + 1, false));
    if (!bridged) return nullptr;
    PixPtr chains(along(bridged.get(), kRuleLength / 2 + 2 * (kChainGap / 2 + 1), true));  // the bridging grew both ends
    if (!chains) return nullptr;
    PixPtr reach(along(chains.get(), kPieceLength / 2, false));
    if (!reach) return nullptr;
    pixAnd(reach.get(), reach.get(), thick.get());
    pixAnd(reach.get(), reach.get(), half);
    return reach;
}

// Least-squares line through the column centres of a rule component
// (vertical: row centres): centre = intercept + slope * i.
bool centreLine(PIX* comp, bool vertical, double& slope, double& intercept, double& columns)
{
    const int w = pixGetWidth(comp), h = pixGetHeight(comp);
    const l_uint32* data = pixGetData(comp);
    const int wpl = pixGetWpl(comp);
    const int along = vertical ? h : w;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < along; ++i) {
        double sum = 0;
        int count = 0;
        const int across = vertical ? w : h;
        for (int j = 0; j < across; ++j) {
            const int x = vertical ? j : i, y = vertical ? i : j;
            if (GET_DATA_BIT(data + static_cast<size_t>(y) * wpl, x)) {
                sum += j;
                ++count;
            }
        }
        if (count == 0) continue;
        const double c = sum / count;
        n += 1;
        sx += i;
        sy += c;
        sxx += static_cast<double>(i) * i;
        sxy += i * c;
    }
    const double den = n * sxx - sx * sx;
    if (den <= 0) return false;
    slope = (n * sxy - sx * sy) / den;
    intercept = (sy - slope * sx) / n;
    columns = n;
    return true;
}

// Keeps the rules that are solid lines at full resolution: ink in at least
// 85 columns (rows) of every 100 along their box and as many within
// kLineReach of their centre line; and, over the components of one line, at
// most every other column's ink on the line running on past the box.
void keepSolidRules(PIX* rules, bool vertical, uint8_t* const* rows, int w, int h)
{
    PIXA* comps = nullptr;
    BOXA* boxes = pixConnComp(rules, &comps, 8);
    if (!boxes) return;
    auto ink = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && ((rows[y][x >> 3] >> (7 - (x & 7))) & 1); };
    const int n = boxaGetCount(boxes);
    std::vector<int> kept(static_cast<size_t>(n), 0), onLine(static_cast<size_t>(n), 0), through(static_cast<size_t>(n), 0);
    std::vector<std::array<int, 4>> box(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        l_int32 bx, by, bw, bh;
        boxaGetBoxGeometry(boxes, i, &bx, &by, &bw, &bh);
        box[static_cast<size_t>(i)] = {bx, by, bx + bw, by + bh};
        const int a0 = vertical ? 2 * by : 2 * bx, a1 = vertical ? 2 * (by + bh) : 2 * (bx + bw);
        const int c0 = vertical ? 2 * bx : 2 * by, c1 = vertical ? 2 * (bx + bw) : 2 * (by + bh);
        int covered = 0;
        for (int a = a0; a < a1; ++a) {
            bool any = false;
            for (int c = c0; c < c1 && !any; ++c) any = vertical ? ink(c, a) : ink(a, c);
            covered += any;
        }
        if (covered * 100 < (a1 - a0) * 85) continue;
        PIX* comp = pixaGetPix(comps, i, L_CLONE);
        double slope = 0, intercept = 0, columns = 0;
        const bool fitted = comp && centreLine(comp, vertical, slope, intercept, columns);
        pixDestroy(&comp);
        if (!fitted) {
            kept[static_cast<size_t>(i)] = 1;
            continue;
        }
        const int across = vertical ? w : h;
        auto at = [&](int a, int c) { return vertical ? ink(c, a) : ink(a, c); };
        int on = 0, runs = 0;
        for (int a = a0; a < std::min(a1, vertical ? h : w); ++a) {
            const double centre = intercept + slope * (a / 2 - (vertical ? by : bx));
            const int c = static_cast<int>(std::floor(2 * ((vertical ? bx : by) + centre) + 0.5));
            int found = -1;
            for (int d = 0; d <= kLineReach && found < 0; ++d) {
                if (c - d >= 0 && c - d < across && at(a, c - d)) found = c - d;
                else if (c + d >= 0 && c + d < across && at(a, c + d)) found = c + d;
            }
            if (found < 0) continue;
            ++on;
            int lo = found, hi = found;
            while (lo - 1 >= 0 && lo >= c0 - kPastBox && at(a, lo - 1)) --lo;
            while (hi + 1 < across && hi <= c1 + kPastBox && at(a, hi + 1)) ++hi;
            runs += lo < c0 - kPastBox || hi > c1 + kPastBox;
        }
        onLine[static_cast<size_t>(i)] = on;
        through[static_cast<size_t>(i)] = runs;
        kept[static_cast<size_t>(i)] = on * 100 >= (a1 - a0) * 85;
    }
    // Lines: kept components whose across-spans overlap and whose along gap
    // is within the chains' reach.
    std::vector<int> group(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) group[static_cast<size_t>(i)] = i;
    auto root = [&](int g) {
        while (group[static_cast<size_t>(g)] != g) g = group[static_cast<size_t>(g)];
        return g;
    };
    const int reach = kPieceLength / 2 / 2;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (!kept[static_cast<size_t>(i)] || !kept[static_cast<size_t>(j)]) continue;
            const auto& p = box[static_cast<size_t>(i)];
            const auto& q = box[static_cast<size_t>(j)];
            const int pa0 = vertical ? p[1] : p[0], pa1 = vertical ? p[3] : p[2], pc0 = vertical ? p[0] : p[1], pc1 = vertical ? p[2] : p[3];
            const int qa0 = vertical ? q[1] : q[0], qa1 = vertical ? q[3] : q[2], qc0 = vertical ? q[0] : q[1], qc1 = vertical ? q[2] : q[3];
            if (pc0 >= qc1 || qc0 >= pc1 || qa0 > pa1 + 2 * reach || pa0 > qa1 + 2 * reach) continue;
            const int a = root(i), b = root(j);
            if (a != b) group[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
        }
    std::vector<int> groupOn(static_cast<size_t>(n), 0), groupThrough(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        if (kept[static_cast<size_t>(i)]) {
            groupOn[static_cast<size_t>(root(i))] += onLine[static_cast<size_t>(i)];
            groupThrough[static_cast<size_t>(root(i))] += through[static_cast<size_t>(i)];
        }
    for (int i = 0; i < n; ++i) {
        const size_t g = static_cast<size_t>(root(i));
        if (kept[static_cast<size_t>(i)] && groupThrough[g] * 2 <= groupOn[g]) continue;
        PIX* comp = pixaGetPix(comps, i, L_CLONE);
        const auto& b = box[static_cast<size_t>(i)];
        if (comp) pixRasterop(rules, b[0], b[1], b[2] - b[0], b[3] - b[1], PIX_DST & PIX_NOT(PIX_SRC), comp, 0, 0);
        pixDestroy(&comp);
    }
    boxaDestroy(&boxes);
    pixaDestroy(&comps);
}

struct Fit {
    double slope;
    double weight;
};

// The centre line of a rule component long enough to measure the skew on.
bool fitRule(PIX* comp, bool vertical, Fit& out)
{
    double slope = 0, intercept = 0, columns = 0;
    if (!centreLine(comp, vertical, slope, intercept, columns) || columns < kMinFitLength / 4) return false;
    out.slope = slope;
    out.weight = columns;
    return true;
}

void collectFits(PIX* rules, bool vertical, std::vector<Fit>& fits, int& count)
{
    PIXA* comps = nullptr;
    BOXA* boxes = pixConnComp(rules, &comps, 8);
    if (!boxes) return;
    const int n = boxaGetCount(boxes);
    for (int i = 0; i < n; ++i) {
        l_int32 bx, by, bw, bh;
        boxaGetBoxGeometry(boxes, i, &bx, &by, &bw, &bh);
        const int len = vertical ? bh : bw, thick = vertical ? bw : bh;
        if (len < kPieceLength / 2) continue;  // half resolution
        ++count;
        if (len < kMinFitLength / 2 || len < 4 * thick) continue;
        PIX* comp = pixaGetPix(comps, i, L_CLONE);
        Fit f{};
        if (comp && fitRule(comp, vertical, f)) fits.push_back(f);
        pixDestroy(&comp);
    }
    boxaDestroy(&boxes);
    pixaDestroy(&comps);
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

} // namespace

int EraseLineReference(uint8_t** rows, int* width, int* height, int32_t* ruleCount, float* slope)
{
    if (slope) *slope = 0.f;
    if (ruleCount) *ruleCount = 0;
    if (!rows || !width || !height) return 0;
    const int w = *width, h = *height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return 0;
    for (int y = 0; y < h; ++y)
        if (!rows[y]) return 0;

    // Rules are found at half resolution, where the long openings cost a
    // sixteenth; only the pixels under them are touched at full resolution.
    PixPtr half = halfPage(rows, w, h);
    if (!half) return 0;
    // A thin rule on a skewed page is a staircase of short runs, and its last
    // step may be shorter than the opening. Thickening the page across the
    // rules first joins three steps into one run; the ink under the opened
    // band is the rule.
    PixPtr hRules = openRules(half.get(), false);
    PixPtr vRules = openRules(half.get(), true);
    if (!hRules || !vRules) return 0;
    keepSolidRules(hRules.get(), false, rows, w, h);
    keepSolidRules(vRules.get(), true, rows, w, h);

    // Skew from the horizontal rules, from the vertical ones when there are
    // none (a slope does not change with the scale).
    std::vector<Fit> hFits, vFits;
    int count = 0;
    collectFits(hRules.get(), false, hFits, count);
    collectFits(vRules.get(), true, vFits, count);
    double s = 0;
    if (!combine(hFits, s) && combine(vFits, s)) s = -s;  // a rule turned by +a leans left going down

    // Masks with a fringe: one half-resolution pixel around each rule.
    PixPtr hMask(pixDilateBrick(nullptr, hRules.get(), 3, 3));
    PixPtr vMask(pixDilateBrick(nullptr, vRules.get(), 3, 3));
    if (!hMask || !vMask) return 0;

    // Cut the masked ink out of the rows, keeping what was cut.
    const int bytes = (w + 7) / 8;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - (w & 7)) & 7));
    struct CutRow {
        int y;
        std::vector<uint8_t> h, v;
    };
    std::vector<CutRow> cuts;
    std::vector<uint8_t> hm(bytes), vm(bytes);
    // Most rows cross no rule: their mask rows are blank at half resolution.
    auto blank = [](PIX* mask, int y) {
        const int wpl = pixGetWpl(mask);
        const l_uint32* r = pixGetData(mask) + static_cast<size_t>(y / 2) * wpl;
        return std::all_of(r, r + wpl, [](l_uint32 word) { return word == 0; });
    };
    for (int y = 0; y < h; ++y) {
        if (blank(hMask.get(), y) && blank(vMask.get(), y)) continue;
        expandRow(hMask.get(), y, bytes, hm.data());
        expandRow(vMask.get(), y, bytes, vm.data());
        hm[bytes - 1] &= tailMask;
        vm[bytes - 1] &= tailMask;
        uint8_t* row = rows[y];
        bool any = false;
        for (int i = 0; i < bytes && !any; ++i) any = (row[i] & (hm[i] | vm[i])) != 0;
        if (!any) continue;
        CutRow c{y, std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
        for (int i = 0; i < bytes; ++i) {
            c.h[i] = row[i] & hm[i];
            c.v[i] = row[i] & vm[i] & static_cast<uint8_t>(~hm[i]);
            row[i] &= static_cast<uint8_t>(~(hm[i] | vm[i]));
        }
        cuts.push_back(std::move(c));
    }

    // Put back cut pixels of strokes that crossed a rule: a cut pixel returns
    // when the cleaned page has ink within kRepairGap pixels on both sides of
    // it across the rule. Decided on the cleaned page, applied afterwards.
    auto bit = [&](int x, int y) { return (rows[y][x >> 3] >> (7 - (x & 7))) & 1; };
    std::vector<std::pair<int, std::vector<uint8_t>>> restore;
    for (const CutRow& c : cuts) {
        std::vector<uint8_t> back(bytes, 0);
        bool any = false;
        for (int i = 0; i < bytes; ++i) {
            if (c.h[i]) {
                uint8_t above = 0, below = 0;
                for (int d = 1; d <= kRepairGap; ++d) {
                    if (c.y - d >= 0) above |= rows[c.y - d][i];
                    if (c.y + d < h) below |= rows[c.y + d][i];
                }
                back[i] |= c.h[i] & above & below;
            }
            if (c.v[i]) {
                for (int b = 0; b < 8; ++b) {
                    if (!(c.v[i] & (0x80 >> b))) continue;
                    const int x = i * 8 + b;
                    bool left = false, right = false;
                    for (int d = 1; d <= kRepairGap && !(left && right); ++d) {
                        if (!left && x - d >= 0) left = bit(x - d, c.y);
                        if (!right && x + d < w) right = bit(x + d, c.y);
                    }
                    if (left && right) back[i] |= static_cast<uint8_t>(0x80 >> b);
                }
            }
            any = any || back[i];
        }
        if (any) restore.push_back({c.y, std::move(back)});
    }
    for (const auto& [y, back] : restore)
        for (int i = 0; i < bytes; ++i) rows[y][i] |= back[i];

    if (slope) *slope = static_cast<float>(s);
    if (ruleCount) *ruleCount = count;
    return 1;
}
