#include "form.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#define RECO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kRuleLength = 51;    // shortest run kept as a rule
constexpr int kMinFitLength = 200; // shortest rule the skew is measured on
constexpr int kRepairGap = 9;      // widest cut bridged again
constexpr int kMaxSide = 30000;

struct PixDeleter {
    void operator()(PIX* p) const
    {
        pixDestroy(&p);
    }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

PixPtr fromRows(uint8_t* const* rows, int w, int h)
{
    PixPtr pix(pixCreate(w, h, 1));
    if (!pix) return nullptr;
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    const int bytes = (w + 7) / 8;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - (w & 7)) & 7));
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<uint8_t*>(data + static_cast<size_t>(y) * wpl);
        std::memcpy(dst, rows[y], bytes);
        dst[bytes - 1] &= tailMask;
    }
    pixEndianByteSwap(pix.get());
    return pix;
}

void toRows(PIX* pix, uint8_t* const* rows, int w, int h)
{
    pixEndianByteSwap(pix);
    const l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    const int bytes = (w + 7) / 8;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - (w & 7)) & 7));
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * wpl);
        const uint8_t keep = rows[y][bytes - 1] & static_cast<uint8_t>(~tailMask);
        std::memcpy(rows[y], src, bytes);
        rows[y][bytes - 1] = static_cast<uint8_t>((rows[y][bytes - 1] & tailMask) | keep);
    }
}

struct Fit {
    double slope;
    double weight;
};

// Least-squares line through the column centres of a rule component
// (vertical: row centres, giving columns per row).
bool fitRule(PIX* comp, bool vertical, Fit& out)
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
    if (n < kMinFitLength / 2 || den <= 0) return false;
    out.slope = (n * sxy - sx * sy) / den;
    out.weight = n;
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
        if (len < kRuleLength) continue;
        ++count;
        if (len < kMinFitLength || len < 4 * thick) continue;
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

RECO_EXPORT int EraseLine(uint8_t** rows, int* width, int* height, int32_t* ruleCount, float* slope)
{
    if (slope) *slope = 0.f;
    if (ruleCount) *ruleCount = 0;
    if (!rows || !width || !height) return 0;
    const int w = *width, h = *height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return 0;
    for (int y = 0; y < h; ++y)
        if (!rows[y]) return 0;

    PixPtr page = fromRows(rows, w, h);
    if (!page) return 0;
    PixPtr hRules(pixOpenCompBrick(nullptr, page.get(), kRuleLength, 1));
    PixPtr vRules(pixOpenCompBrick(nullptr, page.get(), 1, kRuleLength));
    if (!hRules || !vRules) return 0;

    // Skew from the horizontal rules, from the vertical ones when there are none.
    std::vector<Fit> hFits, vFits;
    int count = 0;
    collectFits(hRules.get(), false, hFits, count);
    collectFits(vRules.get(), true, vFits, count);
    double s = 0;
    if (!combine(hFits, s) && combine(vFits, s)) s = -s;  // a rule turned by +a leans left going down

    // Erase the rules with a one-pixel fringe, then bridge the strokes they cut.
    PixPtr hMask(pixDilateBrick(nullptr, hRules.get(), 3, 3));
    PixPtr vMask(pixDilateBrick(nullptr, vRules.get(), 3, 3));
    if (!hMask || !vMask) return 0;
    PixPtr clean(pixSubtract(nullptr, page.get(), hMask.get()));
    pixSubtract(clean.get(), clean.get(), vMask.get());
    PixPtr hCut(pixAnd(nullptr, page.get(), hMask.get()));
    PixPtr vCut(pixAnd(nullptr, page.get(), vMask.get()));
    PixPtr bridgedV(pixCloseSafeCompBrick(nullptr, clean.get(), 1, kRepairGap));
    PixPtr bridgedH(pixCloseSafeCompBrick(nullptr, clean.get(), kRepairGap, 1));
    if (!clean || !hCut || !vCut || !bridgedV || !bridgedH) return 0;
    pixAnd(bridgedV.get(), bridgedV.get(), hCut.get());
    pixAnd(bridgedH.get(), bridgedH.get(), vCut.get());
    pixOr(clean.get(), clean.get(), bridgedV.get());
    pixOr(clean.get(), clean.get(), bridgedH.get());

    toRows(clean.get(), rows, w, h);
    if (slope) *slope = static_cast<float>(s);
    if (ruleCount) *ruleCount = count;
    return 1;
}
