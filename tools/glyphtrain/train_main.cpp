// glyphtrain: renders the glyphs of every recognition class from the installed
// fonts and writes the recognition components' data files:
//   qzpenpda.lib   engine dictionary (grey crops, density and direction features; digits and signs)
//   twrece.dat     English letter models of the engine ("X", "Y", "M", "D")
//   twrecbill.dat  first single-character recogniser (1-bit crops, density and direction features)
//   twrech.dat     second single-character recogniser (1-bit crops, direction features)
// One font family is kept out of training for the evaluation (--holdout).
// Each file's prototypes live in a space of --metric values reached by a map
// learned from the samples, which the file carries (--metric 0: plain features).

#include "classifier/classifier.h"
#include "render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

struct GroupData {
    std::vector<float> greyDensity;
    std::vector<float> bitDensity;
    std::vector<float> bitDirection;
    size_t count = 0;
};

// Prototypes per group; the second recogniser, a quick second opinion, keeps
// fewer of the printed and dot-matrix shapes.
// Fewer than 32 and 20 read as well on the held-out faces and keep each
// model within a 1 MB cache.
int g_printProtos = 20, g_dotProtos = 12;  // --protos, --dotprotos
int prototypesFor(int variant, bool compact)
{
    switch (variant) {
    case 0: return compact ? 16 : g_printProtos;  // printed faces
    case 1: return compact ? 12 : g_dotProtos;  // dot matrix
    case 2: return 8;   // Chinese marks, full-width yuan sign
    default: return 6;  // yen sign
    }
}

struct Options {
    std::string out = ".";
    std::string holdout = "freefont";
    int samples = 80;  // per printed face and glyph
    uint64_t seed = 20240601;
    double printer = -1;  // share of cipher symbols at printer heights; < 0: the training default
    double trim = -1;     // share of boxes trimmed as the driver trims them; < 0: the training default
    double italic = -1;   // share of italic slants; < 0: the training default
    double dots = 1.0;    // dot-matrix samples per printed sample
    bool quiet = false;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: glyphtrain --out FOLDER [--holdout FAMILY|none] [--samples N] [--seed N]\n"
                 "                  [--protos N] [--dotprotos N] [--lvq PASSES] [--lvqrate R] [--printer SHARE]\n"
                 "                  [--metric DIM] [--metricreg R] [--metriclocal K] [--metricnear 0|1]\n"
                 "                  [--metricbill 0|1] [--metrich 0|1] [--quiet]\n");
    return 2;
}

// Learning-vector-quantisation passes over the training samples: where a
// sample lies nearer to another code's prototype than its own or close to
// the border between them, its own nearest prototype moves towards it and the
// other away. k-means places the prototypes of each code on its own; this
// sets the borders between codes where the samples need them.
int g_lvqPasses = 2;    // --lvq
float g_lvqRate = 0.03f;
void refine(std::vector<float>& protos, const std::vector<uint16_t>& labels, int dim,
            const std::vector<std::pair<const float*, uint16_t>>& samples, uint64_t seed)
{
    const size_t np = labels.size();
    if (np == 0 || samples.empty()) return;
    std::vector<size_t> order(samples.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    glyphgen::Rng rng(seed);
    constexpr float kWindow = 1.5f;  // squared-distance ratio that counts as near the border
    for (int pass = 0; pass < g_lvqPasses; ++pass) {
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(static_cast<int>(i))]);
        const float rate = g_lvqRate / (1 + pass);
        for (size_t idx : order) {
            const auto& [x, code] = samples[idx];
            float dOwn = std::numeric_limits<float>::infinity(), dOther = dOwn;
            size_t own = np, other = np;
            for (size_t p = 0; p < np; ++p) {
                const float d = glyph::squaredDistance(x, protos.data() + p * dim, dim);
                if (labels[p] == code) {
                    if (d < dOwn) { dOwn = d; own = p; }
                } else if (d < dOther) { dOther = d; other = p; }
            }
            // A sample that sits on both prototypes (equal vectors of two
            // codes, such as specks) gives no direction to move.
            if (own == np || other == np || dOther > kWindow * dOwn || dOther <= 0.f) continue;
            // Generalised LVQ step: weights from the relative distances.
            const float sum = dOwn + dOther;
            const float kOwn = rate * 2.f * dOther / sum, kOther = rate * 2.f * dOwn / sum;
            float* a = protos.data() + own * dim;
            float* b = protos.data() + other * dim;
            for (int j = 0; j < dim; ++j) {
                a[j] += kOwn * (x[j] - a[j]);
                b[j] -= kOther * (x[j] - b[j]);
            }
        }
    }
}

// Learned metric: a linear map under which samples of one shape lie close
// and different shapes far apart. Regularised discriminant analysis: with
// Sw the scatter of the samples around their group's local centres and Sb the
// scatter of every sample against the nearest centre of another code (of the
// group means around the overall mean with --metricnear 0), the map keeps the
// leading solutions of Sb v = e (Sw + l I) v.
int g_metricDim = 64;        // --metric (0: no map)
double g_metricReg = 0.5;    // --metricreg: l as a share of Sw's mean diagonal
bool g_metricBill = true;    // --metricbill 0|1
bool g_metricH = true;       // --metrich 0|1
int g_metricLocal = 12;      // --metriclocal K: scatter around K local centres a group
bool g_metricNear = true;    // --metricnear 0|1: between scatter from the nearest other code

// Eigenvalues (descending) and eigenvectors (columns of v) of the symmetric
// n x n matrix a, by cyclic Jacobi rotations.
void symmetricEigen(std::vector<double> a, int n, std::vector<double>& values, std::vector<double>& vectors)
{
    std::vector<double> v(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i) * n + i] = 1.0;
    auto at = [n](std::vector<double>& m, int r, int c) -> double& { return m[static_cast<size_t>(r) * n + c]; };
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0, diag = 0;
        for (int i = 0; i < n; ++i) {
            diag += at(a, i, i) * at(a, i, i);
            for (int j = i + 1; j < n; ++j) off += at(a, i, j) * at(a, i, j);
        }
        if (off <= 1e-22 * diag) break;
        for (int p = 0; p < n; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const double apq = at(a, p, q);
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (at(a, q, q) - at(a, p, p)) / (2 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = at(a, k, p), akq = at(a, k, q);
                    at(a, k, p) = c * akp - sn * akq;
                    at(a, k, q) = sn * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = at(a, p, k), aqk = at(a, q, k);
                    at(a, p, k) = c * apk - sn * aqk;
                    at(a, q, k) = sn * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = at(v, k, p), vkq = at(v, k, q);
                    at(v, k, p) = c * vkp - sn * vkq;
                    at(v, k, q) = sn * vkp + c * vkq;
                }
            }
        }
    }
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int x, int y) { return at(a, x, x) > at(a, y, y); });
    values.resize(n);
    vectors.assign(static_cast<size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) {
        values[k] = at(a, order[k], order[k]);
        for (int i = 0; i < n; ++i) vectors[static_cast<size_t>(i) * n + k] = at(v, i, order[k]);
    }
}

// The map (featureDim rows of outDim coefficients) for the samples of the
// given codes; empty when there is too little to learn from.
std::vector<float> learnMap(const std::map<std::pair<uint16_t, int>, GroupData>& groups,
                            std::vector<float> GroupData::*field, const std::string& codes, int n, int outDim)
{
    if (outDim <= 0 || outDim > n) return {};
    std::vector<double> sw(static_cast<size_t>(n) * n, 0.0), sb(sw.size(), 0.0);
    std::vector<double> total(n, 0.0);
    std::vector<std::vector<double>> means;
    std::vector<size_t> counts;
    std::vector<uint16_t> meanCodes;
    size_t all = 0;
    std::vector<double> d(n);
    for (const auto& [key, data] : groups) {
        if (codes.find(static_cast<char>(key.first)) == std::string::npos || data.count == 0) continue;
        const std::vector<float>& v = data.*field;
        // Local centres: the group split by k-means, each sample taken around
        // its nearest centre; otherwise around the group's mean.
        const int k = g_metricLocal > 0 ? std::min<int>(g_metricLocal, static_cast<int>(data.count)) : 1;
        std::vector<float> centres;
        if (k > 1) centres = glyph::kMeans(v.data(), data.count, n, k, 977u + key.first * 31u + key.second, 8);
        const int kc = k > 1 ? static_cast<int>(centres.size() / n) : 1;
        std::vector<std::vector<double>> mean(kc, std::vector<double>(n, 0.0));
        std::vector<size_t> count(kc, 0);
        std::vector<int> assign(data.count, 0);
        for (size_t i = 0; i < data.count; ++i) {
            int a = 0;
            if (kc > 1) {
                float bd = std::numeric_limits<float>::infinity();
                for (int c = 0; c < kc; ++c) {
                    const float dd = glyph::squaredDistance(v.data() + i * n, centres.data() + static_cast<size_t>(c) * n, n);
                    if (dd < bd) { bd = dd; a = c; }
                }
            }
            assign[i] = a;
            ++count[a];
            for (int j = 0; j < n; ++j) mean[a][j] += v[i * n + j];
        }
        for (int c = 0; c < kc; ++c)
            for (int j = 0; j < n; ++j) mean[c][j] /= static_cast<double>(std::max<size_t>(1, count[c]));
        for (size_t i = 0; i < data.count; ++i) {
            for (int j = 0; j < n; ++j) d[j] = v[i * n + j] - mean[assign[i]][j];
            for (int r = 0; r < n; ++r) {
                const double dr = d[r];
                if (dr == 0) continue;
                double* row = sw.data() + static_cast<size_t>(r) * n;
                for (int c = r; c < n; ++c) row[c] += dr * d[c];
            }
        }
        for (int c = 0; c < kc; ++c) {
            if (count[c] == 0) continue;
            for (int j = 0; j < n; ++j) total[j] += mean[c][j] * static_cast<double>(count[c]);
            all += count[c];
            means.push_back(std::move(mean[c]));
            counts.push_back(count[c]);
            meanCodes.push_back(key.first);
        }
    }
    if (means.size() < 2) return {};
    for (int j = 0; j < n; ++j) total[j] /= static_cast<double>(all);
    if (g_metricNear) {
        // Between scatter from where codes meet: every sample against the
        // nearest centre of another code.
        std::vector<float> centres(means.size() * n);
        for (size_t g = 0; g < means.size(); ++g)
            for (int j = 0; j < n; ++j) centres[g * n + j] = static_cast<float>(means[g][j]);
        for (const auto& [key, data] : groups) {
            if (codes.find(static_cast<char>(key.first)) == std::string::npos || data.count == 0) continue;
            const std::vector<float>& v = data.*field;
            for (size_t i = 0; i < data.count; ++i) {
                const float* x = v.data() + i * n;
                float bd = std::numeric_limits<float>::infinity();
                size_t other = means.size();
                for (size_t g = 0; g < means.size(); ++g) {
                    if (meanCodes[g] == key.first) continue;
                    const float dd = glyph::squaredDistance(x, centres.data() + g * n, n);
                    if (dd < bd) { bd = dd; other = g; }
                }
                if (other == means.size()) continue;
                for (int j = 0; j < n; ++j) d[j] = x[j] - means[other][j];
                for (int r = 0; r < n; ++r) {
                    const double dr = d[r];
                    double* row = sb.data() + static_cast<size_t>(r) * n;
                    for (int c = r; c < n; ++c) row[c] += dr * d[c];
                }
            }
        }
    } else {
        for (size_t g = 0; g < means.size(); ++g) {
            for (int j = 0; j < n; ++j) d[j] = means[g][j] - total[j];
            const double w = static_cast<double>(counts[g]);
            for (int r = 0; r < n; ++r)
                for (int c = r; c < n; ++c) sb[static_cast<size_t>(r) * n + c] += w * d[r] * d[c];
        }
    }
    double trace = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < r; ++c) {
            sw[static_cast<size_t>(r) * n + c] = sw[static_cast<size_t>(c) * n + r];
            sb[static_cast<size_t>(r) * n + c] = sb[static_cast<size_t>(c) * n + r];
        }
        trace += sw[static_cast<size_t>(r) * n + r];
    }
    if (trace <= 0) return {};
    // Cholesky factor L of Sw + l I.
    const double lambda = g_metricReg * trace / n;
    std::vector<double> l(sw.size(), 0.0);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c <= r; ++c) {
            double sum = sw[static_cast<size_t>(r) * n + c] + (r == c ? lambda : 0.0);
            for (int k = 0; k < c; ++k) sum -= l[static_cast<size_t>(r) * n + k] * l[static_cast<size_t>(c) * n + k];
            if (r == c) {
                if (sum <= 0) return {};
                l[static_cast<size_t>(r) * n + r] = std::sqrt(sum);
            } else {
                l[static_cast<size_t>(r) * n + c] = sum / l[static_cast<size_t>(c) * n + c];
            }
        }
    }
    // C = L^-1 Sb L^-T: solve L Y = Sb, then L C = Y^T.
    auto solveLower = [&](std::vector<double>& m) {  // m := L^-1 m, column by column
        for (int col = 0; col < n; ++col) {
            for (int r = 0; r < n; ++r) {
                double sum = m[static_cast<size_t>(r) * n + col];
                for (int k = 0; k < r; ++k) sum -= l[static_cast<size_t>(r) * n + k] * m[static_cast<size_t>(k) * n + col];
                m[static_cast<size_t>(r) * n + col] = sum / l[static_cast<size_t>(r) * n + r];
            }
        }
    };
    std::vector<double> y = sb;
    solveLower(y);
    std::vector<double> yt(y.size());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) yt[static_cast<size_t>(c) * n + r] = y[static_cast<size_t>(r) * n + c];
    solveLower(yt);
    for (int r = 0; r < n; ++r)  // symmetrise rounding
        for (int c = r + 1; c < n; ++c) {
            const double m = 0.5 * (yt[static_cast<size_t>(r) * n + c] + yt[static_cast<size_t>(c) * n + r]);
            yt[static_cast<size_t>(r) * n + c] = yt[static_cast<size_t>(c) * n + r] = m;
        }
    std::vector<double> values, u;
    symmetricEigen(std::move(yt), n, values, u);
    // v = L^-T u for the leading outDim eigenvectors.
    std::vector<double> v(static_cast<size_t>(n) * outDim);
    for (int k = 0; k < outDim; ++k) {
        for (int r = n - 1; r >= 0; --r) {
            double sum = u[static_cast<size_t>(r) * n + k];
            for (int i = r + 1; i < n; ++i) sum -= l[static_cast<size_t>(i) * n + r] * v[static_cast<size_t>(i) * outDim + k];
            v[static_cast<size_t>(r) * outDim + k] = sum / l[static_cast<size_t>(r) * n + r];
        }
    }
    // One overall scale keeps the spread of the samples around their group
    // means what it was without the map, so that distances keep their size.
    double mapped = 0;
    for (int k = 0; k < outDim; ++k)
        for (int r = 0; r < n; ++r) {
            double s = 0;
            for (int c = 0; c < n; ++c) s += sw[static_cast<size_t>(r) * n + c] * v[static_cast<size_t>(c) * outDim + k];
            mapped += v[static_cast<size_t>(r) * outDim + k] * s;
        }
    if (mapped <= 0) return {};
    const double scale = std::sqrt(trace / mapped);
    std::vector<float> map(v.size());
    for (size_t i = 0; i < v.size(); ++i) map[i] = static_cast<float>(v[i] * scale);
    return map;
}

glyph::Model buildModel(const std::map<std::pair<uint16_t, int>, GroupData>& groups, glyph::FeatureKind kind,
                        std::vector<float> GroupData::*field, const std::string& codes, uint64_t seed,
                        bool compact = false, const std::vector<float>& map = {}, int mapDim = 0)
{
    const int inDim = glyph::featureDim(kind);
    const int dim = map.empty() ? inDim : mapDim;
    const glyph::Model mapper(kind, {}, {}, map, mapDim);
    std::vector<glyph::Model::Group> out;
    std::vector<float> protos;
    std::vector<uint16_t> labels;
    std::vector<std::pair<const float*, uint16_t>> samples;
    std::map<std::pair<uint16_t, int>, std::vector<float>> mappedData;
    for (const auto& [key, data] : groups) {
        if (codes.find(static_cast<char>(key.first)) == std::string::npos || data.count == 0) continue;
        const std::vector<float>* src = &(data.*field);
        if (!map.empty()) {
            std::vector<float>& m = mappedData[key];
            m.resize(data.count * static_cast<size_t>(dim));
            for (size_t i = 0; i < data.count; ++i) mapper.project(src->data() + i * inDim, m.data() + i * dim);
            src = &m;
        }
        const std::vector<float>& v = *src;
        const std::vector<float> centres =
            glyph::kMeans(v.data(), data.count, dim, prototypesFor(key.second, compact),
                          seed ^ (key.first * 131u + key.second), 25);
        const uint32_t first = static_cast<uint32_t>(protos.size() / dim);
        protos.insert(protos.end(), centres.begin(), centres.end());
        labels.insert(labels.end(), centres.size() / dim, key.first);
        out.push_back(glyph::Model::Group{key.first, first, static_cast<uint32_t>(centres.size() / dim)});
        for (size_t i = 0; i < data.count; ++i) samples.push_back({v.data() + i * dim, key.first});
    }
    refine(protos, labels, dim, samples, seed * 7 + 1);
    return glyph::Model(kind, std::move(out), std::move(protos), map, mapDim);
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--out" && (v = value())) opt.out = v;
        else if (a == "--holdout" && (v = value())) opt.holdout = v;
        else if (a == "--samples" && (v = value())) opt.samples = std::max(1, std::atoi(v));
        else if (a == "--seed" && (v = value())) opt.seed = std::strtoull(v, nullptr, 10);
        else if (a == "--quiet") opt.quiet = true;
        else if (a == "--protos" && (v = value())) g_printProtos = std::atoi(v);
        else if (a == "--dotprotos" && (v = value())) g_dotProtos = std::atoi(v);
        else if (a == "--lvq" && (v = value())) g_lvqPasses = std::max(0, std::atoi(v));
        else if (a == "--lvqrate" && (v = value())) g_lvqRate = static_cast<float>(std::atof(v));
        else if (a == "--printer" && (v = value())) opt.printer = std::atof(v);
        else if (a == "--trim" && (v = value())) opt.trim = std::atof(v);
        else if (a == "--italic" && (v = value())) opt.italic = std::atof(v);
        else if (a == "--dots" && (v = value())) opt.dots = std::atof(v);
        else if (a == "--metric" && (v = value())) g_metricDim = std::max(0, std::atoi(v) / 8 * 8);
        else if (a == "--metricreg" && (v = value())) g_metricReg = std::atof(v);
        else if (a == "--metricbill" && (v = value())) g_metricBill = std::atoi(v) != 0;
        else if (a == "--metrich" && (v = value())) g_metricH = std::atoi(v) != 0;
        else if (a == "--metriclocal" && (v = value())) g_metricLocal = std::atoi(v);
        else if (a == "--metricnear" && (v = value())) g_metricNear = std::atoi(v) != 0;
        else return usage();
    }
    const auto start = std::chrono::steady_clock::now();

    std::vector<glyphgen::FontFace> faces;
    std::string error;
    if (!glyphgen::findFonts(faces, error)) {
        std::fprintf(stderr, "glyphtrain: %s\n", error.c_str());
        return 1;
    }
    glyphgen::Renderer renderer;
    if (!renderer.ok()) {
        std::fprintf(stderr, "glyphtrain: %s\n", renderer.error().c_str());
        return 1;
    }

    const std::string codes = glyph::fullAlphabet();
    glyphgen::Augment aug = glyphgen::trainingAugment();
    if (opt.printer >= 0) aug.printerHeightChance = opt.printer;
    if (opt.trim >= 0) aug.trimChance = opt.trim;
    if (opt.italic >= 0) aug.italicChance = opt.italic;
    // Engine, letters and first recogniser: density grid with directions.
    const glyph::FeatureKind mainKind = glyph::FeatureKind::Hybrid;
    const int dim = glyph::featureDim(mainKind);
    const int dirDim = glyph::featureDim(glyph::FeatureKind::Direction);
    std::map<std::pair<uint16_t, int>, GroupData> groups;
    std::vector<float> f(glyph::kMaxFeatureDim);
    glyphgen::Rng rng(opt.seed);
    size_t rendered = 0, missing = 0;

    auto addSamples = [&](const glyphgen::FontFace& face, glyphgen::Style style, const std::string& which, int n) {
        for (const glyphgen::GlyphSpec& g : glyphgen::glyphsFor(face, which, style)) {
            const int count = g.variant >= 2 ? n * 4 : n;  // few faces carry these: more samples each
            int made = 0, failed = 0;
            for (int i = 0; i < count; ++i) {
                glyphgen::Sample s;
                if (!renderer.render(face, g, style, aug, rng, s)) {
                    if (s.illegible) continue;
                    ++missing;
                    if (made == 0 && ++failed >= 8) break;  // the face lacks the glyph
                    continue;
                }
                ++made;
                GroupData& d = groups[{g.code, g.variant}];
                const glyph::InkImage grey = glyph::inkFromGrey(s.grey.data(), s.width, s.height);
                const glyph::InkImage bits = glyph::inkFromBits(s.bits.data(), s.stride(), s.width, s.height);
                if (!glyph::extractFeatures(grey, mainKind, f.data())) continue;
                d.greyDensity.insert(d.greyDensity.end(), f.begin(), f.begin() + dim);
                if (!glyph::extractFeatures(bits, mainKind, f.data())) {
                    d.greyDensity.resize(d.greyDensity.size() - dim);
                    continue;
                }
                d.bitDensity.insert(d.bitDensity.end(), f.begin(), f.begin() + dim);
                glyph::extractFeatures(bits, glyph::FeatureKind::Direction, f.data());
                d.bitDirection.insert(d.bitDirection.end(), f.begin(), f.begin() + dirDim);
                ++d.count;
                ++rendered;
            }
        }
    };

    int used = 0;
    for (const glyphgen::FontFace& face : faces) {
        if (face.family == opt.holdout || face.sealed) continue;
        ++used;
        addSamples(face, glyphgen::Style::Print, codes, opt.samples);
        // Dot-matrix print drawn after every face's shapes.
        addSamples(face, glyphgen::Style::DotMatrix, face.cjk ? std::string("YMD") : codes,
                   std::max(1, static_cast<int>(opt.samples * opt.dots)));
    }
    if (used == 0) {
        std::fprintf(stderr, "glyphtrain: no font left for training after holding out \"%s\"\n", opt.holdout.c_str());
        return 1;
    }
    for (const char c : codes) {
        bool have = false;
        for (const auto& [key, d] : groups) have = have || (key.first == static_cast<uint8_t>(c) && d.count > 0);
        if (!have) {
            std::fprintf(stderr, "glyphtrain: no font could render '%c'\n", c);
            return 1;
        }
    }

    const std::string letters = "XYMD";
    std::string engineCodes;
    for (char c : codes)
        if (letters.find(c) == std::string::npos) engineCodes += c;

    struct Output {
        const char* file;
        glyph::Model model;
    };
    // The engine and its letter models are searched together: one map for both.
    const int md = std::min(g_metricDim, dim);
    const std::vector<float> greyMap = learnMap(groups, &GroupData::greyDensity, codes, dim, md);
    const std::vector<float> bitMap =
        g_metricBill ? learnMap(groups, &GroupData::bitDensity, codes, dim, md) : std::vector<float>();
    const int hd = std::min(g_metricDim, dirDim);
    const std::vector<float> dirMap =
        g_metricH ? learnMap(groups, &GroupData::bitDirection, codes, dirDim, hd) : std::vector<float>();
    Output outputs[] = {
        {"qzpenpda.lib", buildModel(groups, mainKind, &GroupData::greyDensity, engineCodes, opt.seed + 1, false,
                                    greyMap, md)},
        {"twrece.dat", buildModel(groups, mainKind, &GroupData::greyDensity, letters, opt.seed + 1, false, greyMap, md)},
        {"twrecbill.dat", buildModel(groups, mainKind, &GroupData::bitDensity, codes, opt.seed + 2, false, bitMap, md)},
        {"twrech.dat", buildModel(groups, glyph::FeatureKind::Direction, &GroupData::bitDirection, codes, opt.seed + 3,
                                  true, dirMap, hd)},
    };
    for (const Output& o : outputs) {
        const std::string path = opt.out + "/" + o.file;
        if (!o.model.save(path, error)) {
            std::fprintf(stderr, "glyphtrain: %s\n", error.c_str());
            return 1;
        }
        if (!opt.quiet)
            std::printf("glyphtrain: %s: %zu prototypes\n", path.c_str(), o.model.prototypeCount());
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!opt.quiet)
        std::printf("glyphtrain: %zu samples from %d faces (held out: %s), %.1f s\n", rendered, used,
                    opt.holdout.c_str(), secs);
    (void)missing;
    return 0;
}
