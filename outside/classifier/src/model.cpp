/*
 * Holds labelled prototype vectors, finds those nearest to a feature vector, reads and writes them
 * as a checked binary file, and clusters sample vectors into centres. A model may carry a linear
 * map; a raw feature then has to go through it before any distance is taken, which the search
 * functions do themselves. Loading passes the whole file to the parser, which fills the output
 * model only after every check has passed. The distance kernels are picked once at start-up and
 * step through eight floats at a time, so vector lengths have to be multiples of 8.
 */
#include "classifier/classifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace glyph {

namespace {

constexpr char kMagic[8] = {'T', 'V', 'K', 'G', 'L', 'Y', 'P', 'H'};
constexpr size_t kGroupBytes = 12;

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12. get16 and get32 read
// the same order back.
void put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// splitmix64: a small, fully specified generator for reproducible seeding.
uint64_t nextRandom(uint64_t& s)
{
    // The state only steps by a constant and the mixing works on a copy, so the sequence depends
    // on nothing but the seed and the number of calls.
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
double uniform01(uint64_t& s)
{
    // The top 53 bits times 2^-53, which a double holds exactly: the result runs from 0 up to, but
    // not including, 1.
    return static_cast<double>(nextRandom(s) >> 11) * (1.0 / 9007199254740992.0);
}

} // namespace

namespace {

// Eight independent lanes, summed in a fixed order at the end: vectorises
// without reassociation, so every build and every processor gives the same bits.
inline __attribute__((always_inline)) float combine(const float* lane)
{
    // Float addition is not associative, so the full and the bounded distance both finish here;
    // another grouping in one of them would break their bit-for-bit match.
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// The integer is not used in the body. It gives each caller an instantiation of its own, which is
// inlined there and compiled for that caller's instruction set.
template <int>
inline __attribute__((always_inline)) float laneDistance(const float* a, const float* b, int dim)
{
    float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Reads eight values a step, so a dim that is no multiple of 8 would run past both vectors. A
    // length of 152 takes 19 steps.
    for (int i = 0; i < dim; i += 8) {
        for (int j = 0; j < 8; ++j) {
            const float d = a[i + j] - b[i + j];
            lane[j] += d * d;
        }
    }
    return combine(lane);
}

// The target names avx2 but not fma: a fused multiply-add rounds once instead of twice and would
// change the low bits against the plain version.
__attribute__((target("avx2"))) float distanceAvx2(const float* a, const float* b, int dim)
{
    return laneDistance<2>(a, b, dim);
}

float distancePlain(const float* a, const float* b, int dim)
{
    return laneDistance<1>(a, b, dim);
}

// The same lanes as laneDistance, given up once their sum reaches `bound`:
// the lanes only grow, so the full sum could not come out below it. The result
// is then some value >= bound; below the bound it is laneDistance's, bit for bit.
typedef float Lanes __attribute__((vector_size(32)));

template <int>
inline __attribute__((always_inline)) float laneDistanceBounded(const float* a, const float* b, int dim, float bound)
{
    constexpr int kCheck = 72;  // values between two looks at the sum
    Lanes acc = {0, 0, 0, 0, 0, 0, 0, 0};
    float lane[8];
    for (int i = 0; i < dim;) {
        const int end = std::min(dim, i + kCheck);
        for (; i < end; i += 8) {
            Lanes x, y;
            // Copied rather than read through a Lanes pointer, because the floats need not lie on
            // the 32-byte boundary that type expects.
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            const Lanes d = x - y;
            acc += d * d;
        }
        std::memcpy(lane, &acc, sizeof lane);
        // For 152 values the sum is looked at after 72 and 144, and the last 8 are then simply
        // added. Once i reaches dim the sum is complete and is returned below whatever the bound.
        if (i < dim && combine(lane) >= bound) return combine(lane);
    }
    std::memcpy(lane, &acc, sizeof lane);
    return combine(lane);
}

__attribute__((target("avx2"))) float boundedAvx2(const float* a, const float* b, int dim, float bound)
{
    return laneDistanceBounded<2>(a, b, dim, bound);
}

float boundedPlain(const float* a, const float* b, int dim, float bound)
{
    return laneDistanceBounded<1>(a, b, dim, bound);
}

using BoundedFn = float (*)(const float*, const float*, int, float);
// Set during static initialisation, where the processor data has to be filled in by
// __builtin_cpu_init before it is queried. Until then the pointer is null, so static initialisers
// elsewhere must not start a search.
const BoundedFn g_bounded = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? boundedAvx2 : boundedPlain;
}();

using DistanceFn = float (*)(const float*, const float*, int);
const bool g_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
// Has to stay below g_avx2: variables of one source file are initialised in the order of their
// definitions, and placed earlier this would read false and choose the plain version.
const DistanceFn g_distance = g_avx2 ? distanceAvx2 : distancePlain;

} // namespace

float squaredDistance(const float* a, const float* b, int dim)
{
    return g_distance(a, b, dim);
}

Model::Model(FeatureKind kind, std::vector<Group> groups, std::vector<float> protos)
    : kind_(kind), dim_(featureDim(kind)), groups_(std::move(groups)), protos_(std::move(protos))
{
}

// With an empty map, outDim is ignored and the feature length counts. dim_ looks at the parameter
// map, so it has to be initialised before map is moved into map_; the order of declaration in the
// class decides that, not the order written here.
Model::Model(FeatureKind kind, std::vector<Group> groups, std::vector<float> protos, std::vector<float> map,
             int outDim)
    : kind_(kind), dim_(map.empty() ? featureDim(kind) : outDim), groups_(std::move(groups)),
      protos_(std::move(protos)), map_(std::move(map))
{
    if (!map_.empty()) {
        // Two independent 32-bit hashes of the coefficients and the length.
        const auto* bytes = reinterpret_cast<const uint8_t*>(map_.data());
        const size_t size = map_.size() * sizeof(float);
        // FNV-1a over the bytes of the map, with the CRC mixed into the upper half. classify()
        // takes equal keys to mean equal maps and then reuses a projected feature.
        uint64_t fnv = 0xCBF29CE484222325ULL;
        for (size_t i = 0; i < size; ++i) fnv = (fnv ^ bytes[i]) * 0x100000001B3ULL;
        mapKey_ = (static_cast<uint64_t>(crc32(bytes, size)) << 32) ^ fnv ^ static_cast<uint64_t>(dim_);
        if (mapKey_ == 0) mapKey_ = 1;  // 0 is no map
    }
}

namespace {

// Every output summed over the inputs in their order: vectorises across the
// outputs, so the result is the same bits at any optimisation level.
template <int>
inline __attribute__((always_inline)) void mapLanes(const float* map, int in, int out, const float* x, float* y)
{
    for (int r = 0; r < out; ++r) y[r] = 0.f;
    for (int j = 0; j < in; ++j) {
        const float xj = x[j];
        // Leaves the sums unchanged as long as the coefficients are finite, which parse() makes
        // sure of for loaded models; zero times infinity would give NaN.
        if (xj == 0.f) continue;
        // The coefficients of one input lie together: with 64 outputs, input 3 and output 5 meet
        // at index 3 * 64 + 5 = 197.
        const float* m = map + static_cast<size_t>(j) * out;
        for (int r = 0; r < out; ++r) y[r] += xj * m[r];
    }
}

__attribute__((target("avx2"))) void mapAvx2(const float* map, int in, int out, const float* x, float* y)
{
    mapLanes<2>(map, in, out, x, y);
}

void mapPlain(const float* map, int in, int out, const float* x, float* y)
{
    mapLanes<1>(map, in, out, x, y);
}

// The feature must already be in the model's own space. Squared distances in best are only ever
// lowered, so results add up over several groups of one code and over several models.
void nearestMapped(const Model& model, const float* feature, const CodeSet& allowed, std::array<float, 256>& best)
{
    const int dim = model.dim();
    for (const Model::Group& g : model.groups()) {
        if (g.code > 255 || !allowed[g.code]) continue;
        float m = best[g.code];
        const float* p = model.prototype(g.first);
        for (uint32_t i = 0; i < g.count; ++i, p += dim) m = std::min(m, g_distance(feature, p, dim));
        best[g.code] = m;
    }
}

} // namespace

// Writes dim() values to out. The feature needs the full length of its kind, and out must not
// overlap it when there is a map, because the outputs are zeroed before the inputs are read.
void Model::project(const float* feature, float* out) const
{
    if (map_.empty()) {
        std::copy(feature, feature + dim_, out);
        return;
    }
    (g_avx2 ? mapAvx2 : mapPlain)(map_.data(), featureDim(kind_), dim_, feature, out);
}

// best is not reset here: the caller fills it with infinity before the first model and may then
// pass it through several models to get the smallest squared distance per code.
void Model::nearestPerCode(const float* feature, const CodeSet& allowed, std::array<float, 256>& best) const
{
    float mappedFeature[kMaxFeatureDim];
    const float* f = feature;
    if (!map_.empty()) {
        project(feature, mappedFeature);
        f = mappedFeature;
    }
    nearestMapped(*this, f, allowed, best);
}

// Merges all models into one smallest distance per code, then picks codes in rising order of
// distance. Returns how many were written to out, at most maxCount and fewer when fewer codes were
// reached; null models are skipped.
int classify(const float* feature, const Model* const* models, int modelCount, const CodeSet& allowed,
             Candidate* out, int maxCount)
{
    std::array<float, 256> best;
    best.fill(std::numeric_limits<float>::infinity());
    float mappedFeature[kMaxFeatureDim];
    const Model* last = nullptr;  // the model whose map mappedFeature holds
    for (int i = 0; i < modelCount; ++i) {
        const Model* m = models[i];
        if (!m) continue;
        if (!m->mapped()) {
            nearestMapped(*m, feature, allowed, best);
            continue;
        }
        // Projecting is repeated only when the map differs from the last one used: maps A, A,
        // none, A project once, while A, B, A project three times.
        if (!last || last->mapKey() != m->mapKey()) {
            m->project(feature, mappedFeature);
            last = m;
        }
        nearestMapped(*m, mappedFeature, allowed, best);
    }
    int n = 0;
    // Each round takes the smallest value left and then sets it to infinity, which also marks
    // codes without a prototype. Squared distances of 4 for "1" and 9 for "7" come out as 2 and 3,
    // and the third round stops. The strict comparison gives ties to the lower code.
    for (int round = 0; round < maxCount; ++round) {
        int pick = -1;
        for (int c = 0; c < 256; ++c)
            if (std::isfinite(best[c]) && (pick < 0 || best[c] < best[pick])) pick = c;
        if (pick < 0) break;
        out[n].code = static_cast<uint16_t>(pick);
        out[n].distance = std::sqrt(best[pick]);
        best[pick] = std::numeric_limits<float>::infinity();
        ++n;
    }
    return n;
}

// Finds the single nearest prototype rather than a ranking, which lets the running best cut
// distances short. Returns false and leaves out untouched when no allowed code has a prototype at
// a finite distance.
bool nearestPrototype(const float* feature, const Model& model, const CodeSet& allowed, Candidate& out)
{
    float best = std::numeric_limits<float>::infinity();
    int code = -1;
    const int dim = model.dim();
    float mappedFeature[kMaxFeatureDim];
    if (model.mapped()) {
        model.project(feature, mappedFeature);
        feature = mappedFeature;
    }
    for (const Model::Group& g : model.groups()) {
        if (g.code > 255 || !allowed[g.code]) continue;
        for (uint32_t i = 0; i < g.count; ++i) {
            const float* p = model.prototype(g.first + i);
            // The bound tightens as better prototypes turn up: with a best of 9, a partial sum of
            // 9.5 after 72 values is returned at once and fails both tests below.
            const float d = g_bounded(feature, p, dim, best);
            // Ties go to the lower code, as in classify(); a sum given up at
            // the bound is no tie until it is finished.
            if (d < best || (d == best && g.code < code && g_distance(feature, p, dim) == best)) {
                best = d;
                code = g.code;
            }
        }
    }
    if (code < 0) return false;
    out.code = static_cast<uint16_t>(code);
    out.distance = std::sqrt(best);
    return true;
}

std::vector<uint8_t> Model::serialize() const
{
    std::vector<uint8_t> v;
    // For two groups and ten prototypes of 152 values without a map, a 32-byte header gives 32 +
    // 24 + 4 + 6080 = 6140 bytes. parse() insists on this exact size, so a new field has to be
    // counted here too.
    const size_t total =
        kHeaderBytes + groups_.size() * kGroupBytes + 4 + (map_.size() + protos_.size()) * sizeof(float);
    v.reserve(total);
    v.resize(8);
    std::memcpy(v.data(), kMagic, 8);
    put32(v, kVersion);
    put32(v, static_cast<uint32_t>(total));
    put32(v, 0);  // checksum, filled below
    put16(v, static_cast<uint16_t>(kind_));
    put16(v, static_cast<uint16_t>(dim_));
    put32(v, static_cast<uint32_t>(prototypeCount()));
    put32(v, static_cast<uint32_t>(groups_.size()));
    for (const Group& g : groups_) {
        put16(v, g.code);
        // Padding that puts first and count at offsets 4 and 8 of the 12-byte record; parse() does
        // not read it.
        put16(v, 0);
        put32(v, g.first);
        put32(v, g.count);
    }
    // Written even without a map, since parse() expects this word after the groups from version 2
    // on.
    put32(v, map_.empty() ? 0u : static_cast<uint32_t>(dim_));
    for (float f : map_) {
        uint32_t bits;
        // Copying the bits keeps each float exact, and put32 then fixes their byte order in the
        // file.
        std::memcpy(&bits, &f, 4);
        put32(v, bits);
    }
    for (float f : protos_) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(v, bits);
    }
    // Taken over the bytes after the header only, so storing it at offset 16 does not change it.
    // parse() has to use the same range.
    const uint32_t crc = crc32(v.data() + kHeaderBytes, v.size() - kHeaderBytes);
    for (int i = 0; i < 4; ++i) v[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return v;
}

// Takes no length, so the caller must have at least 16 readable bytes at data. The value is the
// header's claim and is not compared with anything here; 0 means the magic does not match.
size_t Model::declaredSize(const uint8_t* data)
{
    if (!data || std::memcmp(data, kMagic, 8) != 0) return 0;
    return get32(data + 12);
}

// The checks build on one another: the length comes before any header read, the kind before its
// feature length, and the layout before the vectors are allocated. On failure error is set and out
// keeps its old contents.
bool Model::parse(const uint8_t* data, size_t size, Model& out, std::string& error)
{
    if (!data || size < kHeaderBytes || std::memcmp(data, kMagic, 8) != 0) {
        error = "not a glyph model file";
        return false;
    }
    const uint32_t version = get32(data + 8);
    if (version != kVersion && version != 1) {
        error = "unsupported glyph model version " + std::to_string(version) + " (expected " +
                std::to_string(kVersion) + ")";
        return false;
    }
    const uint32_t total = get32(data + 12);
    if (total != size) {
        error = "glyph model size " + std::to_string(size) + " bytes does not match its header (" +
                std::to_string(total) + " bytes): the file is truncated or damaged";
        return false;
    }
    if (crc32(data + kHeaderBytes, size - kHeaderBytes) != get32(data + 16)) {
        error = "glyph model checksum mismatch: the file is damaged";
        return false;
    }
    const uint16_t kind = get16(data + 20);
    const uint16_t dim = get16(data + 22);
    const uint32_t protoCount = get32(data + 24);
    const uint32_t groupCount = get32(data + 28);
    if (!knownKind(kind)) {
        error = "glyph model has an unknown feature kind";
        return false;
    }
    const int inDim = featureDim(static_cast<FeatureKind>(kind));
    // Version 1 has no map; version 2 gives the map's output length (0: none)
    // after the groups.
    const uint64_t groupEnd = kHeaderBytes + static_cast<uint64_t>(groupCount) * kGroupBytes;
    uint32_t mapOut = 0;
    if (version >= 2) {
        // groupCount comes from the file, so the end of the groups has to lie inside the data
        // before the word behind them is read.
        if (groupEnd + 4 > size) {
            error = "glyph model layout does not match its size";
            return false;
        }
        mapOut = get32(data + groupEnd);
    }
    // Without a map, dim must be the feature length. With one it must be the map's output length,
    // which has to suit the eight-float loops and fit the searches' stack buffers; an output
    // length of 60 is refused.
    if (mapOut == 0 ? dim != inDim : (dim != mapOut || mapOut % 8 != 0 || mapOut > kMaxFeatureDim)) {
        error = "glyph model has an unknown feature kind or map length";
        return false;
    }
    // Counted in 64 bits so that large counts cannot wrap round to a matching size. The comparison
    // below also limits the allocations that follow to what the file really holds.
    const uint64_t need = groupEnd + (version >= 2 ? 4 : 0) +
                          (static_cast<uint64_t>(mapOut) * inDim + static_cast<uint64_t>(protoCount) * dim) *
                              sizeof(float);
    if (need != size || groupCount == 0) {
        error = "glyph model layout does not match its size";
        return false;
    }
    std::vector<Group> groups(groupCount);
    const uint8_t* p = data + kHeaderBytes;
    uint64_t covered = 0;
    for (uint32_t i = 0; i < groupCount; ++i, p += kGroupBytes) {
        groups[i] = Group{get16(p), get32(p + 4), get32(p + 8)};
        if (groups[i].code > 255 || static_cast<uint64_t>(groups[i].first) + groups[i].count > protoCount) {
            error = "glyph model has a bad prototype group";
            return false;
        }
        covered += groups[i].count;
    }
    // For ten prototypes, groups of 6 and 4 pass, while 6 and 3 are refused.
    if (covered != protoCount) {
        error = "glyph model groups do not cover its prototypes";
        return false;
    }
    // p stands at the end of the groups here; newer versions have the map length there, which was
    // already read above.
    if (version >= 2) p += 4;
    // Moves the shared p along, so the map has to be read before the prototypes, as in the file.
    // NaN and infinity are refused; the searches use infinity to mean that nothing was found.
    auto readFloats = [&p](std::vector<float>& v) {
        for (size_t i = 0; i < v.size(); ++i, p += 4) {
            const uint32_t bits = get32(p);
            std::memcpy(&v[i], &bits, 4);
            if (!std::isfinite(v[i])) return false;
        }
        return true;
    };
    std::vector<float> map(static_cast<size_t>(mapOut) * inDim);
    std::vector<float> protos(static_cast<size_t>(protoCount) * dim);
    if (!readFloats(map) || !readFloats(protos)) {
        error = "glyph model holds an invalid value";
        return false;
    }
    out = Model(static_cast<FeatureKind>(kind), std::move(groups), std::move(protos), std::move(map), dim);
    return true;
}

// An empty file opens without trouble and is then refused by parse() as too short. Messages from
// parse() get the path put in front.
bool Model::load(const std::string& path, Model& out, std::string& error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) {
        error = "cannot read " + path;
        return false;
    }
    std::string why;
    if (!parse(data.data(), data.size(), out, why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

bool Model::save(const std::string& path, std::string& error) const
{
    const std::vector<uint8_t> bytes = serialize();
    // Written beside the target and then renamed over it, so an error reported by the write leaves
    // the file at path as it was.
    const std::string tmp = path + ".tmp";
    {
        // The block ends the stream's life, which flushes and closes the file before it is
        // renamed.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + tmp + " to " + path;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Returns the centres one after another, dim values each. The same data, seed and iteration limit
// give the same centres, as all random choices come from the seed.
std::vector<float> kMeans(const float* data, size_t n, int dim, int k, uint64_t seed, int iterations)
{
    if (n == 0 || k <= 0) return {};
    // No more points than centres: each point is its own centre, so five points with k = 8 give
    // five rows, and callers should take the count from the size of the result.
    if (static_cast<size_t>(k) >= n) return std::vector<float>(data, data + n * dim);
    std::vector<float> centres(static_cast<size_t>(k) * dim);
    uint64_t rng = seed;
    // k-means++ seeding.
    std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
    size_t first = static_cast<size_t>(nextRandom(rng) % n);
    std::copy(data + first * dim, data + (first + 1) * dim, centres.begin());
    for (int c = 1; c < k; ++c) {
        const float* prev = centres.data() + static_cast<size_t>(c - 1) * dim;
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            // Keeps each point's squared distance to its closest centre so far, so a round needs
            // to compare only with the newest centre.
            nearest[i] = std::min(nearest[i], static_cast<double>(squaredDistance(data + i * dim, prev, dim)));
            sum += nearest[i];
        }
        // Stays in force when rounding leaves target slightly above zero after the last point.
        size_t pick = n - 1;
        if (sum > 0) {
            // Picks a point with a chance proportional to its squared distance. With distances 0,
            // 1, 3 and a draw of 0.5, target starts at 2, falls to 2, 1 and then -1 or below, and
            // the third point is taken.
            double target = uniform01(rng) * sum;
            for (size_t i = 0; i < n; ++i) {
                target -= nearest[i];
                if (target <= 0) {
                    pick = i;
                    break;
                }
            }
        } else {
            // Every point coincides with a chosen centre, so a duplicate is unavoidable. It gets
            // no points later, because ties go to the lower index, and so stays where it is.
            pick = static_cast<size_t>(nextRandom(rng) % n);
        }
        std::copy(data + pick * dim, data + (pick + 1) * dim, centres.begin() + static_cast<size_t>(c) * dim);
    }
    // Lloyd iterations.
    std::vector<int> assign(n, -1);
    // Summed in double, so that adding many floats loses little before the mean is rounded back to
    // float.
    std::vector<double> sums(static_cast<size_t>(k) * dim);
    std::vector<size_t> counts(k);
    // Assignments start at -1, so the first round always counts as a change. Once no point changes
    // its centre the means would come out the same, and the loop ends early.
    for (int it = 0; it < iterations; ++it) {
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            int bestC = 0;
            float bestD = std::numeric_limits<float>::infinity();
            for (int c = 0; c < k; ++c) {
                const float d = squaredDistance(data + i * dim, centres.data() + static_cast<size_t>(c) * dim, dim);
                if (d < bestD) {
                    bestD = d;
                    bestC = c;
                }
            }
            if (assign[i] != bestC) {
                assign[i] = bestC;
                changed = true;
            }
        }
        if (!changed) break;
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t i = 0; i < n; ++i) {
            double* s = sums.data() + static_cast<size_t>(assign[i]) * dim;
            const float* x = data + i * dim;
            for (int j = 0; j < dim; ++j) s[j] += x[j];
            ++counts[assign[i]];
        }
        for (int c = 0; c < k; ++c) {
            if (counts[c] == 0) continue;  // keeps its old place
            float* ctr = centres.data() + static_cast<size_t>(c) * dim;
            const double* s = sums.data() + static_cast<size_t>(c) * dim;
            for (int j = 0; j < dim; ++j) ctr[j] = static_cast<float>(s[j] / static_cast<double>(counts[c]));
        }
    }
    return centres;
}

// The common CRC-32 with reflected polynomial, as in zip files: "123456789" gives 0xCBF43926 and
// empty input gives 0. The tables are built on the first call.
uint32_t crc32(const uint8_t* data, size_t size)
{
    // Eight bytes a step (slicing by 8): t[k][b] is the remainder of byte b
    // followed by k zero bytes.
    static const auto t = [] {
        std::array<std::array<uint32_t, 256>, 8> tables{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int j = 0; j < 8; ++j) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            tables[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) tables[k][i] = tables[0][tables[k - 1][i] & 0xFF] ^ (tables[k - 1][i] >> 8);
        return tables;
    }();
    uint32_t c = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        // The running value is folded into the first four bytes. Byte 0 is followed by seven more
        // and so uses t[7], while the last byte uses t[0].
        const uint32_t lo = c ^ (data[i] | data[i + 1] << 8 | data[i + 2] << 16 | static_cast<uint32_t>(data[i + 3]) << 24);
        const uint32_t hi = data[i + 4] | data[i + 5] << 8 | data[i + 6] << 16 | static_cast<uint32_t>(data[i + 7]) << 24;
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    // The remaining zero to seven bytes: 21 bytes take two steps of eight above and five single
    // ones here.
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Character sets of the recognition classes.
const char* classCharset(int cls)
{
    // Numbers without a set, such as 3 or 7, give null, which codeSetOfMask() skips.
    switch (cls) {
    case 0: return "1234567890+-*/<>";
    case 1: return "1234567890";
    case 2: return "1234567890YMD";
    case 4: return "1234567890X+";
    case 5:
    case 6:
    case 8: return "1234567890.$-";
    case 10: return "1234567890X";
    default: return nullptr;
    }
}

const char* fullAlphabet()
{
    // The union of the sets above; a character added to one of them has to be added here as well,
    // or allCodes() will lack it.
    return "1234567890+-*/<>YMDX.$";
}

CodeSet codeSetOf(const char* chars)
{
    CodeSet s{};
    // The cast matters where char is signed, as a negative value would index outside the set. Null
    // gives an empty set.
    for (const char* p = chars; p && *p; ++p) s[static_cast<uint8_t>(*p)] = true;
    return s;
}

CodeSet allCodes()
{
    return codeSetOf(fullAlphabet());
}

// Bit n selects class n and the sets are united: 0x404 takes classes 2 and 10, so digits, Y, M, D
// and X. A mask that selects no class with a set, such as 0 or 0x8, allows the whole alphabet.
CodeSet codeSetOfMask(uint32_t mask)
{
    CodeSet s{};
    bool any = false;
    for (int cls = 0; cls < 32; ++cls) {
        if (!(mask & (1u << cls))) continue;
        if (const char* set = classCharset(cls)) {
            for (const char* p = set; *p; ++p) s[static_cast<uint8_t>(*p)] = true;
            any = true;
        }
    }
    return any ? s : allCodes();
}

} // namespace glyph
