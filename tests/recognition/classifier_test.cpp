#include "classifier/classifier.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

glyph::Model smallModel()
{
    const int dim = glyph::featureDim(glyph::FeatureKind::Density);
    std::vector<float> protos(3 * dim, 0.f);
    protos[0] = 1.f;             // 'A' prototype 0
    protos[dim + 1] = 1.f;       // 'A' prototype 1
    protos[2 * dim + 2] = 1.f;   // 'B'
    return glyph::Model(glyph::FeatureKind::Density, {{'A', 0, 2}, {'B', 2, 1}}, protos);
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
    ASSERT_EQ(glyph::classify(f.data(), models, 1, glyph::codeSetOf("AB"), c, 4), 2);
    EXPECT_EQ(c[0].code, 'A');
    EXPECT_EQ(c[1].code, 'B');
    EXPECT_NEAR(c[0].distance, 0.1f, 1e-5);
    EXPECT_LE(c[0].distance, c[1].distance);
    ASSERT_EQ(glyph::classify(f.data(), models, 1, glyph::codeSetOf("B"), c, 4), 1);
    EXPECT_EQ(c[0].code, 'B');
}

TEST(Classifier, ClassMasksSelectTheCharacterSets)
{
    const glyph::CodeSet cipher = glyph::codeSetOfMask(1u << 0);
    EXPECT_TRUE(cipher['<'] && cipher['/'] && cipher['7']);
    EXPECT_FALSE(cipher['X'] || cipher['.']);
    const glyph::CodeSet date = glyph::codeSetOfMask(1u << 2);
    EXPECT_TRUE(date['Y'] && date['M'] && date['D']);
    const glyph::CodeSet both = glyph::codeSetOfMask((1u << 4) | (1u << 5));
    EXPECT_TRUE(both['X'] && both['$'] && both['.']);
    // A class without a set of its own allows every known character.
    EXPECT_EQ(glyph::codeSetOfMask(1u << 3), glyph::allCodes());
}

TEST(Classifier, BlankImagesHaveNoFeatures)
{
    std::vector<uint8_t> grey(20 * 30, 200);
    std::vector<float> f(glyph::featureDim(glyph::FeatureKind::Density));
    EXPECT_FALSE(glyph::extractFeatures(glyph::inkFromGrey(grey.data(), 20, 30), glyph::FeatureKind::Density, f.data()));
    std::vector<uint8_t> bits(4 * 30, 0);
    EXPECT_FALSE(
        glyph::extractFeatures(glyph::inkFromBits(bits.data(), 4, 30, 30), glyph::FeatureKind::Direction, f.data()));
}

} // namespace
