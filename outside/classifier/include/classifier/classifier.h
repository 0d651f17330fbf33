// Prototype glyph classifier shared by the recognition components: glyph
// images, feature vectors, nearest-prototype models with candidate lists, the
// model file format and k-means training.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glyph {

// Ink image of one box: values 0 (paper) to 1 (ink), row-major.
struct InkImage {
    int width = 0;
    int height = 0;
    std::vector<float> ink;

    float at(int x, int y) const { return ink[static_cast<size_t>(y) * width + x]; }
};

// 8-bit grey pixels, dark ink on light paper, rows packed. The paper and ink
// levels are taken from the crop's own histogram; a crop without contrast
// gives an empty image (all paper).
InkImage inkFromGrey(const uint8_t* pixels, int width, int height);
// 1 bit a pixel, most significant bit first, 1 = ink, `stride` bytes a row.
InkImage inkFromBits(const uint8_t* bits, int stride, int width, int height);

enum class FeatureKind : uint16_t {
    Density = 1,    // ink density on a 12 x 12 grid plus shape values
    Direction = 2,  // stroke direction histograms on a 6 x 6 grid plus shape values
    Hybrid = 3,     // the density values plus stroke directions on a 4 x 4 grid
};

// Vector length of a kind, a multiple of 8, at most kMaxFeatureDim.
constexpr int kMaxFeatureDim = 256;
int featureDim(FeatureKind kind);
bool knownKind(uint16_t kind);

// Writes featureDim(kind) values. Returns false for an image without ink;
// the vector is then all zero.
bool extractFeatures(const InkImage& img, FeatureKind kind, float* out);

// Set of character codes (8-bit).
using CodeSet = std::array<bool, 256>;
CodeSet codeSetOf(const char* chars);
CodeSet allCodes();

// Character set of a recognition class: "1234567890+-*/<>" for class 0 and so
// on; null for a class without a set of its own.
const char* classCharset(int cls);
// Union of the sets of the classes in a mask (bit n = class n); every code the
// components know when no class in the mask has a set.
CodeSet codeSetOfMask(uint32_t mask);
// Every code the components know: the union of all class sets.
const char* fullAlphabet();

struct Candidate {
    uint16_t code = 0;
    float distance = 0;  // Euclidean feature distance to the nearest prototype
};

// Prototypes grouped by code, optionally with a learned linear map: the
// prototypes then live in the mapped space and every feature is mapped before
// it is compared. Immutable after load.
class Model {
public:
    struct Group {
        uint16_t code;
        uint32_t first;
        uint32_t count;
    };

    Model() = default;
    Model(FeatureKind kind, std::vector<Group> groups, std::vector<float> protos);
    // `map` holds featureDim(kind) rows of outDim coefficients (a multiple of
    // 8): mapped[r] = sum over j of feature[j] * map[j * outDim + r]. An empty
    // map leaves the features as they are.
    Model(FeatureKind kind, std::vector<Group> groups, std::vector<float> protos, std::vector<float> map, int outDim);

    FeatureKind kind() const { return kind_; }
    // Length of a prototype: the mapped length when there is a map.
    int dim() const { return dim_; }
    int inputDim() const { return featureDim(kind_); }
    bool mapped() const { return !map_.empty(); }
    const std::vector<float>& map() const { return map_; }
    // Writes dim() values: the feature in the space of the prototypes.
    void project(const float* feature, float* out) const;
    // 0 without a map; models with equal keys share the same map (64-bit
    // hash of its length and coefficients).
    uint64_t mapKey() const { return mapKey_; }
    const std::vector<Group>& groups() const { return groups_; }
    size_t prototypeCount() const { return dim_ ? protos_.size() / dim_ : 0; }
    const float* prototype(size_t i) const { return protos_.data() + i * dim_; }
    bool empty() const { return groups_.empty(); }

    // Nearest prototype of every allowed code; lowers best[code] (squared
    // distances) where this model has a closer one.
    void nearestPerCode(const float* feature, const CodeSet& allowed, std::array<float, 256>& best) const;

    // File form; parse() checks the header, size, version and checksum and
    // reports a readable reason on failure.
    std::vector<uint8_t> serialize() const;
    static bool parse(const uint8_t* data, size_t size, Model& out, std::string& error);
    // Size that the header at data declares (needs kHeaderBytes); 0 when the
    // header is not one of ours.
    static size_t declaredSize(const uint8_t* data);
    static bool load(const std::string& path, Model& out, std::string& error);
    bool save(const std::string& path, std::string& error) const;

    static constexpr size_t kHeaderBytes = 32;
    // Version 2 adds the map; files of version 1 (no map) are still read.
    static constexpr uint32_t kVersion = 2;

private:
    FeatureKind kind_ = FeatureKind::Density;
    int dim_ = 0;
    std::vector<Group> groups_;
    std::vector<float> protos_;
    std::vector<float> map_;
    uint64_t mapKey_ = 0;
};

// Candidates over several models of the same kind, best first, distinct
// codes, at most maxCount. Returns the number written. The feature is mapped
// once for each different map among the models.
int classify(const float* feature, const Model* const* models, int modelCount, const CodeSet& allowed,
             Candidate* out, int maxCount);

// The nearest prototype of an allowed code: the first candidate classify()
// gives, found faster (distances past the best so far are not finished).
bool nearestPrototype(const float* feature, const Model& model, const CodeSet& allowed, Candidate& out);

// Squared Euclidean distance, dim a multiple of 8; the same sum order at any
// optimisation level.
float squaredDistance(const float* a, const float* b, int dim);

// k-means (k-means++ seeding from a fixed seed, Lloyd iterations) over n
// vectors of dim values; returns k centres (fewer when n < k).
std::vector<float> kMeans(const float* data, size_t n, int dim, int k, uint64_t seed, int iterations);

uint32_t crc32(const uint8_t* data, size_t size);

} // namespace glyph
