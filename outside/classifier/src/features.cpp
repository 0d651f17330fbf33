#include "classifier/classifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glyph {

namespace {

constexpr int kDensityGrid = 12;
constexpr int kDirectionMap = 24;   // ink map the directions are taken on
constexpr int kDirectionZones = 6;  // zones a side
constexpr int kDims = 152;          // 144 grid values, shape values, padding
constexpr int kHybridMap = 16;
constexpr int kHybridZones = 4;
constexpr int kHybridDims = 216;    // 144 grid values, shape values, 64 directions, padding
constexpr float kHybridDirectionSum = 32.f;  // weight of the directions beside the grid
constexpr float kAspectWeight = 1.5f;
constexpr float kDensityNorm = 5.f;

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Ink box of the image: the extent of ink above half strength, with edge rows
// and columns that carry at most one pixel's worth of ink trimmed off (specks).
Box inkBox(const InkImage& img)
{
    Box b;
    if (img.width <= 0 || img.height <= 0) return b;
    std::vector<float> rows(img.height, 0.f), cols(img.width, 0.f);
    bool any = false;
    for (int y = 0; y < img.height; ++y) {
        const float* r = img.ink.data() + static_cast<size_t>(y) * img.width;
        for (int x = 0; x < img.width; ++x) {
            if (r[x] >= 0.5f) {
                rows[y] += r[x];
                cols[x] += r[x];
                any = true;
            }
        }
    }
    if (!any) return b;
    b.x0 = 0;
    b.x1 = img.width;
    b.y0 = 0;
    b.y1 = img.height;
    while (b.x0 < b.x1 && cols[b.x0] == 0.f) ++b.x0;
    while (b.x1 > b.x0 && cols[b.x1 - 1] == 0.f) --b.x1;
    while (b.y0 < b.y1 && rows[b.y0] == 0.f) ++b.y0;
    while (b.y1 > b.y0 && rows[b.y1 - 1] == 0.f) --b.y1;
    // Trim light edges twice at most, and only while something substantial stays.
    for (int pass = 0; pass < 2; ++pass) {
        if (b.x1 - b.x0 > 3 && cols[b.x0] <= 1.f) ++b.x0;
        if (b.x1 - b.x0 > 3 && cols[b.x1 - 1] <= 1.f) --b.x1;
        if (b.y1 - b.y0 > 3 && rows[b.y0] <= 1.f) ++b.y0;
        if (b.y1 - b.y0 > 3 && rows[b.y1 - 1] <= 1.f) --b.y1;
    }
    return b;
}

// Overlaps of source cells [i, i+1) mapped by scale s from offset o with the
// target cells [c, c+1) of 0..n-1. Calls f(i, c, overlap).
template <typename F>
void forOverlaps(int count, float o, float s, int n, F f)
{
    for (int i = 0; i < count; ++i) {
        const float a = o + i * s;
        const float b = a + s;
        int c0 = std::max(0, static_cast<int>(std::floor(a)));
        const int c1 = std::min(n - 1, static_cast<int>(std::ceil(b)) - 1);
        for (int c = c0; c <= c1; ++c) {
            const float ov = std::min(b, c + 1.f) - std::max(a, static_cast<float>(c));
            if (ov > 0.f) f(i, c, ov);
        }
    }
}

// Area resampling of the ink box onto an n x n map. The box keeps a softened
// aspect (square root of its ratio) and is centred.
void resample(const InkImage& img, const Box& b, int n, float* map)
{
    std::fill(map, map + n * n, 0.f);
    const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    const float r = static_cast<float>(bw) / static_cast<float>(bh);
    float tw = static_cast<float>(n), th = static_cast<float>(n);
    if (r < 1.f) tw = std::max(1.f, n * std::sqrt(r));
    else th = std::max(1.f, n / std::sqrt(r));
    const float ox = (n - tw) * 0.5f, oy = (n - th) * 0.5f;
    const float sx = tw / bw, sy = th / bh;

    // Column overlaps are the same for every row: listed once, then each row
    // is spread over them (same terms in the same order as cell by cell).
    struct Span {
        int cell;
        float overlap;
    };
    thread_local std::vector<Span> spans;  // reused: no allocation per box
    thread_local std::vector<int> firstSpan;
    thread_local std::vector<float> tmp;
    spans.clear();
    firstSpan.assign(static_cast<size_t>(bw) + 1, 0);
    forOverlaps(bw, ox, sx, n, [&](int x, int c, float ov) {
        spans.push_back({c, ov});
        firstSpan[x + 1] = static_cast<int>(spans.size());
    });
    for (int x = 1; x <= bw; ++x) firstSpan[x] = std::max(firstSpan[x], firstSpan[x - 1]);
    tmp.assign(static_cast<size_t>(bh) * n, 0.f);
    for (int y = 0; y < bh; ++y) {
        const float* row = img.ink.data() + static_cast<size_t>(b.y0 + y) * img.width + b.x0;
        float* t = tmp.data() + static_cast<size_t>(y) * n;
        for (int x = 0; x < bw; ++x) {
            const float v = row[x];
            if (v == 0.f) continue;  // paper adds nothing
            for (int k = firstSpan[x]; k < firstSpan[x + 1]; ++k) t[spans[k].cell] += v * spans[k].overlap;
        }
    }
    forOverlaps(bh, oy, sy, n, [&](int y, int c, float ov) {
        const float* t = tmp.data() + static_cast<size_t>(y) * n;
        float* m = map + static_cast<size_t>(c) * n;
        for (int x = 0; x < n; ++x) m[x] += t[x] * ov;
    });
}

// Boxes under 16 pixels high ("." and "-") also tell their smallness.
float smallnessValue(const Box& b)
{
    const float h = static_cast<float>(b.y1 - b.y0);
    return h >= 16.f ? 0.f : std::min(3.f, std::log2(16.f / h)) * 2.f;
}

float aspectValue(const Box& b)
{
    const float r = static_cast<float>(b.x1 - b.x0) / static_cast<float>(b.y1 - b.y0);
    return std::clamp(std::log2(r), -3.f, 3.f) * kAspectWeight;
}

// [1 2 1] / 4 smoothing in both directions: steadies the grid against where
// dots and stroke edges fall on the cell borders.
void smooth(float* g, int n)
{
    float t[kDensityGrid * kDensityGrid];
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float* r = g + y * n;
            t[y * n + x] = 0.5f * r[x] + 0.25f * ((x > 0 ? r[x - 1] : 0.f) + (x + 1 < n ? r[x + 1] : 0.f));
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            g[y * n + x] = 0.5f * t[y * n + x] +
                           0.25f * ((y > 0 ? t[(y - 1) * n + x] : 0.f) + (y + 1 < n ? t[(y + 1) * n + x] : 0.f));
}

void densityFeatures(const InkImage& img, const Box& b, float* out)
{
    resample(img, b, kDensityGrid, out);
    smooth(out, kDensityGrid);
    // Fixed norm: thin and heavy print of one shape come closer together.
    constexpr int cells = kDensityGrid * kDensityGrid;
    float sum = 0.f;
    for (int i = 0; i < cells; ++i) sum += out[i] * out[i];
    if (sum > 0.f) {
        const float k = kDensityNorm / std::sqrt(sum);
        for (int i = 0; i < cells; ++i) out[i] *= k;
    }
    out[kDensityGrid * kDensityGrid] = aspectValue(b);
    out[kDensityGrid * kDensityGrid + 1] = smallnessValue(b);
}

// Gradient orientation (mod 180 degrees) in four soft bins, weighted by the
// magnitude, summed over zones x zones areas of an n x n map (n at most 24);
// the 4 * zones * zones values sum to `sum`.
void directionBlock(const InkImage& img, const Box& b, int n, int zones, float sum, float* out)
{
    const int p = n + 2;  // one cell of paper around
    float map[kDirectionMap * kDirectionMap];
    resample(img, b, n, map);
    float pad[(kDirectionMap + 2) * (kDirectionMap + 2)];
    std::fill(pad, pad + p * p, 0.f);
    for (int y = 0; y < n; ++y)
        std::memcpy(pad + (y + 1) * p + 1, map + y * n, n * sizeof(float));

    const int zone = n / zones;
    std::fill(out, out + zones * zones * 4, 0.f);
    float total = 0.f;
    // A row at a time: gradients and their orientation parts in straight
    // loops over the row (vectorised), then summed into the zones in order.
    float gxs[kDirectionMap], gys[kDirectionMap], mags[kDirectionMap], css[kDirectionMap], sns[kDirectionMap];
    for (int y = 0; y < n; ++y) {
        const float* up = pad + y * p + 1;
        const float* mid = up + p;
        const float* down = mid + p;
        for (int x = 0; x < n; ++x) {
            gxs[x] = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
            gys[x] = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
        }
        for (int x = 0; x < n; ++x) {
            const float gx = gxs[x], gy = gys[x];
            const float m2 = gx * gx + gy * gy;
            // No gradient: every part 0, which adds nothing below.
            const float keep = static_cast<float>(m2 >= 1e-8f);
            const float inv = keep / std::sqrt(std::max(m2, 1e-8f));
            mags[x] = m2 * inv;
            // Orientation by the doubled angle: (cos 2a, sin 2a) times the
            // magnitude, split into its four half-axes (0, 45, 90, 135 degrees).
            css[x] = (gx * gx - gy * gy) * inv;
            sns[x] = 2.f * gx * gy * inv;
        }
        float* zrow = out + (y / zone) * zones * 4;
        for (int x = 0; x < n; ++x) {
            float* z = zrow + (x / zone) * 4;
            z[0] += std::max(css[x], 0.f);
            z[1] += std::max(sns[x], 0.f);
            z[2] += std::max(-css[x], 0.f);
            z[3] += std::max(-sns[x], 0.f);
            total += mags[x];
        }
    }
    if (total > 0.f) {
        const float scale = sum / total;
        for (int i = 0; i < zones * zones * 4; ++i) out[i] *= scale;
    }
}

// Stroke directions on 6 x 6 zones of a 24 x 24 map plus shape values, scaled
// so that a typical glyph's values span about the range of the density
// features.
void directionFeatures(const InkImage& img, const Box& b, float* out)
{
    directionBlock(img, b, kDirectionMap, kDirectionZones, 36.f, out);
    out[kDirectionZones * kDirectionZones * 4] = aspectValue(b);
    out[kDirectionZones * kDirectionZones * 4 + 1] = smallnessValue(b);
}

// Density grid and shape values followed by a coarse direction block (4 x 4
// zones of a 16 x 16 map): the directions tell apart shapes whose ink falls
// on the same cells (a serif "1" and a "4", a dotted "0" and a "D").
void hybridFeatures(const InkImage& img, const Box& b, float* out)
{
    densityFeatures(img, b, out);
    directionBlock(img, b, kHybridMap, kHybridZones, kHybridDirectionSum, out + kDensityGrid * kDensityGrid + 2);
}

} // namespace

InkImage inkFromGrey(const uint8_t* pixels, int width, int height)
{
    InkImage img;
    if (!pixels || width <= 0 || height <= 0) return img;
    img.width = width;
    img.height = height;
    const size_t n = static_cast<size_t>(width) * height;
    img.ink.assign(n, 0.f);
    uint32_t hist[256] = {};
    for (size_t i = 0; i < n; ++i) ++hist[pixels[i]];
    // Ink and paper levels at the 1st and 99th percentiles.
    const size_t lowCount = n / 100, highCount = n - n / 100;
    int black = 0, white = 255;
    size_t acc = 0;
    bool haveBlack = false;
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        if (!haveBlack && acc > lowCount) {
            black = v;
            haveBlack = true;
        }
        if (acc >= highCount) {
            white = v;
            break;
        }
    }
    if (white - black < 40) return img;  // no contrast: blank
    const float inv = 1.f / static_cast<float>(white - black);
    for (size_t i = 0; i < n; ++i) {
        const float v = (static_cast<float>(white) - pixels[i]) * inv;
        img.ink[i] = std::clamp((v - 0.1f) * 1.25f, 0.f, 1.f);
    }
    return img;
}

InkImage inkFromBits(const uint8_t* bits, int stride, int width, int height)
{
    InkImage img;
    if (!bits || width <= 0 || height <= 0 || stride * 8 < width) return img;
    img.width = width;
    img.height = height;
    img.ink.assign(static_cast<size_t>(width) * height, 0.f);
    for (int y = 0; y < height; ++y) {
        const uint8_t* r = bits + static_cast<size_t>(y) * stride;
        float* o = img.ink.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x)
            if (r[x >> 3] & (0x80 >> (x & 7))) o[x] = 1.f;
    }
    return img;
}

int featureDim(FeatureKind kind)
{
    return kind == FeatureKind::Hybrid ? kHybridDims : kDims;
}

bool knownKind(uint16_t kind)
{
    return kind == static_cast<uint16_t>(FeatureKind::Density) || kind == static_cast<uint16_t>(FeatureKind::Direction) ||
           kind == static_cast<uint16_t>(FeatureKind::Hybrid);
}

bool extractFeatures(const InkImage& img, FeatureKind kind, float* out)
{
    std::fill(out, out + featureDim(kind), 0.f);
    const Box b = inkBox(img);
    if (b.empty()) return false;
    if (kind == FeatureKind::Density) densityFeatures(img, b, out);
    else if (kind == FeatureKind::Direction) directionFeatures(img, b, out);
    else hybridFeatures(img, b, out);
    return true;
}

} // namespace glyph
