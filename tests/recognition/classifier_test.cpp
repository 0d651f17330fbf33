/*
 * Checks the glyph classifier on tiny hand-made models whose distances can be worked out on paper.
 * smallModel compares directly in feature space, while mappedModel first takes the features
 * through a linear map to 8 values. The models go through serialize and parse to fix the file
 * layout and its refusals, then through classify to fix ranking, character sets and the mixing of
 * several models. The last tests cover the class masks and images without ink.
 */
#include "classifier/classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The prototypes lie one after another in a flat array, dim values each. A group gives its code,
// its first prototype and their count, so 'A' owns 0 and 1 and 'B' owns 2. Each prototype has a
// single 1 at an input of its own, which keeps the distances easy to work out.
glyph::Model smallModel()
{
    const int dim = glyph::featureDim(glyph::FeatureKind::Density);
    std::vector<float> protos(3 * dim, 0.f);
    protos[0] = 1.f;             // 'A' prototype 0
    protos[dim + 1] = 1.f;       // 'A' prototype 1
    protos[2 * dim + 2] = 1.f;   // 'B'
    return glyph::Model(glyph::FeatureKind::Density, {{'A', 0, 2}, {'B', 2, 1}}, protos);
}

// Model files of earlier builds carry the standard CRC-32: the check value,
// and every length and alignment against the plain bitwise form.
TEST(Classifier, ModelChecksumIsTheStandardCrc32)
{
    const char* check = "123456789";
    EXPECT_EQ(glyph::crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    std::vector<uint8_t> data(300);
    // 131 is odd, so the bytes run through all 256 values before they repeat.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return c ^ 0xFFFFFFFFu;
    };
    // Lengths grow by 7, which shares no factor with 8, so at each start offset they leave every
    // remainder by 8.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t n = 0; n + offset <= data.size(); n += 7)
            ASSERT_EQ(glyph::crc32(data.data() + offset, n), bitwise(data.data() + offset, n)) << offset << " " << n;
}

TEST(Classifier, ModelFileRoundTrip)
{
    const glyph::Model m = smallModel();
    const std::vector<uint8_t> bytes = m.serialize();
    glyph::Model back;
    std::string error;
    ASSERT_TRUE(glyph::Model::parse(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.prototypeCount(), 3u);
    EXPECT_EQ(back.serialize(), bytes);
    // declaredSize is given no length, so the caller must already hold the header.
    EXPECT_EQ(glyph::Model::declaredSize(bytes.data()), bytes.size());
}

TEST(Classifier, DamagedModelFilesAreRefusedWithAReason)
{
    const std::vector<uint8_t> good = smallModel().serialize();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    ASSERT_GT(good.size(), 16u);
    // Each copy gets one kind of damage, so the reason found points to one check. Byte 8 belongs
    // to the version, the third byte from the end lies under the checksum, and cutting 4 bytes
    // leaves the header's size larger than the data.
    std::vector<uint8_t> magic = good, version = good, flipped = good, truncated = good;
    magic[0] = 'X';
    version[8] = 7;
    flipped[flipped.size() - 3] ^= 0x40;
    truncated.resize(good.size() - 4);
    const Case cases[] = {
        {"magic", magic, "not a glyph model"},
        {"version", version, "version 7"},
        {"flipped", flipped, "checksum"},
        {"truncated", truncated, "truncated"},
        {"empty", {}, "not a glyph model"},
    };
    for (const Case& c : cases) {
        glyph::Model m;
        std::string error;
        EXPECT_FALSE(glyph::Model::parse(c.bytes.data(), c.bytes.size(), m, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    glyph::Model m;
    std::string error;
    EXPECT_FALSE(glyph::Model::load("/nonexistent/twrecbill.dat", m, error));
    EXPECT_NE(error.find("/nonexistent/twrecbill.dat"), std::string::npos);
}

TEST(Classifier, CandidatesAreDistinctSortedAndWithinTheSet)
{
    const glyph::Model m = smallModel();
    const int dim = glyph::featureDim(glyph::FeatureKind::Density);
    std::vector<float> f(dim, 0.f);
    f[1] = 0.9f;  // nearest: 'A' prototype 1
    const glyph::Model* models[] = {&m};
    glyph::Candidate c[4];
    // 'A' has two prototypes but takes one place, so room for four yields two candidates. The
    // distances are 1 - 0.9 = 0.1 to prototype 1 of 'A' and sqrt(0.81 + 1) = 1.345 to 'B'.
    ASSERT_EQ(glyph::classify(f.data(), models, 1, glyph::codeSetOf("AB"), c, 4), 2);
    EXPECT_EQ(c[0].code, 'A');
    EXPECT_EQ(c[1].code, 'B');
    EXPECT_NEAR(c[0].distance, 0.1f, 1e-5);
    EXPECT_LE(c[0].distance, c[1].distance);
    // 'A' is still nearer, but a code outside the set is not offered.
    ASSERT_EQ(glyph::classify(f.data(), models, 1, glyph::codeSetOf("B"), c, 4), 1);
    EXPECT_EQ(c[0].code, 'B');
}

// A model of 'A' and 'B' whose prototypes live in an 8-value space reached
// by a map from the Density features: output r reads inputs r and r + seed.
glyph::Model mappedModel(int seed, const std::vector<float>& protoA, const std::vector<float>& protoB)
{
    const int in = glyph::featureDim(glyph::FeatureKind::Density);
    // The weights are stored by input: the one from input i to output r is at i * 8 + r.
    std::vector<float> map(static_cast<size_t>(in) * 8, 0.f);
    for (int r = 0; r < 8; ++r) {
        map[static_cast<size_t>(r) * 8 + r] = 1.f;
        // Adding rather than assigning keeps both weights when seed is 0, where they share a cell
        // and make 1.5.
        map[static_cast<size_t>(r + seed) * 8 + r] += 0.5f;
    }
    std::vector<float> protos = protoA;
    protos.insert(protos.end(), protoB.begin(), protoB.end());
    return glyph::Model(glyph::FeatureKind::Density, {{'A', 0, 1}, {'B', 1, 1}}, protos, map, 8);
}

TEST(Classifier, MappedModelsRoundTripAndOldFilesStillLoad)
{
    const glyph::Model m = mappedModel(3, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(m.mapped());
    EXPECT_EQ(m.dim(), 8);
    const std::vector<uint8_t> bytes = m.serialize();
    glyph::Model back;
    std::string error;
    ASSERT_TRUE(glyph::Model::parse(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.serialize(), bytes);
    EXPECT_EQ(back.mapKey(), m.mapKey());

    // The earlier layout: no map length after the groups.
    std::vector<uint8_t> v1 = smallModel().serialize();
    // The two groups take 12 bytes each; the 4 bytes after them hold the map length, which the
    // earlier layout lacks.
    const size_t groupEnd = glyph::Model::kHeaderBytes + 2 * 12;
    v1.erase(v1.begin() + groupEnd, v1.begin() + groupEnd + 4);
    v1[8] = 1;
    // The size at byte 12 and the checksum at byte 16 must follow the edit, or parse would refuse
    // the file for them and never reach the older layout.
    const uint32_t size = static_cast<uint32_t>(v1.size());
    std::memcpy(v1.data() + 12, &size, 4);
    const uint32_t crc = glyph::crc32(v1.data() + glyph::Model::kHeaderBytes, v1.size() - glyph::Model::kHeaderBytes);
    std::memcpy(v1.data() + 16, &crc, 4);
    ASSERT_TRUE(glyph::Model::parse(v1.data(), v1.size(), back, error)) << error;
    EXPECT_FALSE(back.mapped());
    EXPECT_EQ(back.serialize(), smallModel().serialize());

    // A map whose length is no multiple of 8, or a map holding NaN.
    std::vector<uint8_t> badLength = bytes, nan = bytes;
    const uint32_t seven = 7;
    std::memcpy(badLength.data() + groupEnd, &seven, 4);
    std::memcpy(badLength.data() + 22, &seven, 2);
    const float bad = std::nanf("");
    // Past the 4-byte length and two floats, so the NaN becomes the third weight of the map.
    std::memcpy(nan.data() + groupEnd + 4 + 8, &bad, 4);
    for (std::vector<uint8_t>* damaged : {&badLength, &nan}) {
        // With the checksum made right again, the refusal has to come from the content.
        const uint32_t c = glyph::crc32(damaged->data() + glyph::Model::kHeaderBytes,
                                        damaged->size() - glyph::Model::kHeaderBytes);
        std::memcpy(damaged->data() + 16, &c, 4);
        EXPECT_FALSE(glyph::Model::parse(damaged->data(), damaged->size(), back, error));
    }
}

TEST(Classifier, EveryModelComparesInItsOwnMappedSpace)
{
    const int in = glyph::featureDim(glyph::FeatureKind::Density);
    std::vector<float> f(in, 0.f);
    f[0] = 1.f;
    f[5] = 0.8f;
    const std::vector<float> zero(8, 0.f);
    std::vector<float> nearB(8, 0.f), nearY(8, 0.f);
    // Under map 3 f becomes (1, 0, 0.4 [half of input 5], 0, 0, 0.8, 0, 0).
    nearB[0] = 1.f;
    nearB[2] = 0.3f;
    nearB[5] = 0.8f;
    // Under map 5 f becomes (1.4 [1 + 0.5 * 0.8], 0, 0, 0, 0, 0.8, 0, 0).
    nearY[0] = 1.4f;
    nearY[5] = 0.8f;
    const glyph::Model m3 = mappedModel(3, zero, nearB);
    glyph::Model m5 = mappedModel(5, zero, zero);
    {
        // Same map as m5 but other prototypes, coded 'X' and 'Y'.
        std::vector<float> protos = zero;
        protos.insert(protos.end(), nearY.begin(), nearY.end());
        m5 = glyph::Model(glyph::FeatureKind::Density, {{'X', 0, 1}, {'Y', 1, 1}}, protos, m5.map(), 8);
    }
    const glyph::Model m5b = mappedModel(5, zero, zero);
    // The key follows the map alone: these two models differ in codes and prototypes but share it.
    EXPECT_EQ(m5.mapKey(), m5b.mapKey());
    EXPECT_NE(m3.mapKey(), m5.mapKey());

    struct Case {
        const char* name;
        std::vector<const glyph::Model*> models;
        uint16_t best;
        float distance;
        uint16_t second;
        float secondDistance;
    };
    // Under map 3 the zero prototype of 'A' is sqrt(1 + 0.16 + 0.64) = sqrt(1.8) away, and 'B'
    // differs by 0.4 - 0.3 = 0.1. Under map 5 zero is sqrt(1.96 + 0.64) = sqrt(2.6) away. With the
    // shared map 'A', 'B' and 'X' tie at that distance and 'A' is expected second. A null model is
    // passed over.
    const Case cases[] = {
        {"one map", {&m3}, 'B', 0.1f, 'A', std::sqrt(1.8f)},
        {"two maps", {&m3, &m5}, 'Y', 0.f, 'B', 0.1f},
        {"two maps, other order", {&m5, &m3}, 'Y', 0.f, 'B', 0.1f},
        {"shared map", {&m5b, &m5}, 'Y', 0.f, 'A', std::sqrt(2.6f)},
        {"no model and a mapped one", {nullptr, &m3}, 'B', 0.1f, 'A', std::sqrt(1.8f)},
    };
    const glyph::CodeSet codes = glyph::codeSetOf("ABXY");
    for (const Case& c : cases) {
        glyph::Candidate out[4];
        const int n = glyph::classify(f.data(), c.models.data(), static_cast<int>(c.models.size()), codes, out, 4);
        ASSERT_GE(n, 2) << c.name;
        EXPECT_EQ(out[0].code, c.best) << c.name;
        EXPECT_NEAR(out[0].distance, c.distance, 1e-5) << c.name;
        EXPECT_EQ(out[1].code, c.second) << c.name;
        EXPECT_NEAR(out[1].distance, c.secondDistance, 1e-5) << c.name;
        if (c.models.size() == 1) {
            glyph::Candidate nearest;
            ASSERT_TRUE(glyph::nearestPrototype(f.data(), *c.models[0], codes, nearest)) << c.name;
            EXPECT_EQ(nearest.code, out[0].code) << c.name;
            // Compared exactly, not within a tolerance: both ways must arrive at the same float.
            EXPECT_EQ(nearest.distance, out[0].distance) << c.name;
        }
    }
}

TEST(Classifier, ClassMasksSelectTheCharacterSets)
{
    const glyph::CodeSet cipher = glyph::codeSetOfMask(1u << 0);
    EXPECT_TRUE(cipher['<'] && cipher['/'] && cipher['7']);
    EXPECT_FALSE(cipher['X'] || cipher['.']);
    const glyph::CodeSet date = glyph::codeSetOfMask(1u << 2);
    EXPECT_TRUE(date['Y'] && date['M'] && date['D']);
    // Bit n of the mask stands for class n, and several bits join their sets.
    const glyph::CodeSet both = glyph::codeSetOfMask((1u << 4) | (1u << 5));
    EXPECT_TRUE(both['X'] && both['$'] && both['.']);
    // A class without a set of its own allows every known character.
    EXPECT_EQ(glyph::codeSetOfMask(1u << 3), glyph::allCodes());
}

TEST(Classifier, BlankImagesHaveNoFeatures)
{
    // An even grey has no contrast that could pass for ink, so extraction has to report failure.
    std::vector<uint8_t> grey(20 * 30, 200);
    std::vector<float> f(glyph::featureDim(glyph::FeatureKind::Density));
    EXPECT_FALSE(glyph::extractFeatures(glyph::inkFromGrey(grey.data(), 20, 30), glyph::FeatureKind::Density, f.data()));
    std::vector<uint8_t> bits(4 * 30, 0);
    EXPECT_FALSE(
        glyph::extractFeatures(glyph::inkFromBits(bits.data(), 4, 30, 30), glyph::FeatureKind::Direction, f.data()));
}

} // namespace
