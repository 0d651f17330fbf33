// glyphtrain: renders the glyphs of every recognition class from the installed
// fonts and writes the recognition components' data files:
//   qzpenpda.lib   engine dictionary (grey crops, density and direction features; digits and signs)
//   twrece.dat     English letter models of the engine ("X", "Y", "M", "D")
//   twrecbill.dat  first single-character recogniser (1-bit crops, density and direction features)
//   twrech.dat     second single-character recogniser (1-bit crops, direction features)
// One font family is kept out of training for the evaluation (--holdout).

#include "classifier/classifier.h"
#include "render.h"

#include <chrono>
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
    double dots = 0.5;    // dot-matrix samples per printed sample
    bool quiet = false;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: glyphtrain --out FOLDER [--holdout FAMILY|none] [--samples N] [--seed N]\n"
                 "                  [--protos N] [--dotprotos N] [--lvq PASSES] [--lvqrate R] [--printer SHARE]\n"
                 "                  [--quiet]\n");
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
            if (own == np || other == np || dOther > kWindow * dOwn) continue;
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

glyph::Model buildModel(const std::map<std::pair<uint16_t, int>, GroupData>& groups, glyph::FeatureKind kind,
                        std::vector<float> GroupData::*field, const std::string& codes, uint64_t seed,
                        bool compact = false)
{
    const int dim = glyph::featureDim(kind);
    std::vector<glyph::Model::Group> out;
    std::vector<float> protos;
    std::vector<uint16_t> labels;
    std::vector<std::pair<const float*, uint16_t>> samples;
    for (const auto& [key, data] : groups) {
        if (codes.find(static_cast<char>(key.first)) == std::string::npos || data.count == 0) continue;
        const std::vector<float>& v = data.*field;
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
    return glyph::Model(kind, std::move(out), std::move(protos));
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
        if (face.family == opt.holdout) continue;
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
    Output outputs[] = {
        {"qzpenpda.lib", buildModel(groups, mainKind, &GroupData::greyDensity, engineCodes, opt.seed + 1)},
        {"twrece.dat", buildModel(groups, mainKind, &GroupData::greyDensity, letters, opt.seed + 1)},
        {"twrecbill.dat", buildModel(groups, mainKind, &GroupData::bitDensity, codes, opt.seed + 2)},
        {"twrech.dat", buildModel(groups, glyph::FeatureKind::Direction, &GroupData::bitDirection, codes, opt.seed + 3, true)},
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
