#include "twrecbill.h"

#include "classifier/bitbox.h"
#include "classifier/classifier.h"
#include "classifier/component.h"
#include "platform/message.h"

#include <cmath>
#include <cstring>
#include <string>

#include "cboundary/cboundary.h"

namespace {

glyph::Model g_model;
bool g_ready = false;

// Margin of the best over the second candidate, as the ratio of their
// distances: from kSure254 on a reading is sure (254), from kSure255 near
// certain (255); below, the score rises with the logarithm of the ratio up to
// 253. A best distance above kFarBest (a shape unlike every prototype) is
// never sure.
constexpr float kSure254 = 2.2f;
constexpr float kSure255 = 2.8f;
constexpr float kFarBest = 3.0f;

float strictness(int mode)
{
    return mode == 20000 ? 1.f : 1.15f;
}

uint8_t scoreOf(const glyph::Candidate* c, int n, int mode)
{
    if (n <= 0) return 0;
    if (n == 1) return 255;  // the class has a single character
    const float best = std::max(c[0].distance, 1e-6f);
    const float ratio = c[1].distance / best;
    const float k = strictness(mode);
    if (best <= kFarBest) {
        if (ratio >= kSure255 * k) return 255;
        if (ratio >= kSure254 * k) return 254;
    }
    const float s = 253.f * std::log(std::max(ratio, 1.f)) / std::log(kSure254 * k);
    return static_cast<uint8_t>(std::min(253.f, std::floor(s)));
}

} // namespace

TARVIK_EXPORT int OffhandAllocMem(const char* folder)
{
    const std::string path = glyph::folderPath(folder) + "twrecbill.dat";
    std::string error;
    glyph::Model m;
    if (!glyph::Model::load(path, m, error) || m.kind() == glyph::FeatureKind::Direction) {
        if (error.empty()) error = path + " holds models of the wrong kind";
        plat::showMessage("twrecbill.dll: the recogniser's data cannot be loaded: " + error, "Error",
                          plat::MsgIcon::Error);
        g_ready = false;
        return 0;
    }
    g_model = std::move(m);
    g_ready = true;
    return 1;
}

TARVIK_EXPORT int OffhandFreeMem()
{
    g_model = glyph::Model();
    g_ready = false;
    return 1;
}

TARVIK_EXPORT int OffhandRecog(const uint8_t* bitmap, uint8_t* result, int charClass, int mode)
{
    if (!result) return 0;
    std::memset(result, 0, 12);
    if (!g_ready || !bitmap || charClass < 0 || charClass > 31) return 0;
    const glyph::InkImage img = glyph::inkFromBitBox(bitmap);
    float f[glyph::kMaxFeatureDim];
    if (!glyph::extractFeatures(img, g_model.kind(), f)) return 0;
    const glyph::Model* models[1] = {&g_model};
    glyph::Candidate c[5];
    const int n = glyph::classify(f, models, 1, glyph::codeSetOfMask(1u << charClass), c, 5);
    for (int i = 0; i < n; ++i) {
        result[2 * i] = static_cast<uint8_t>(c[i].code);
        result[2 * i + 1] = static_cast<uint8_t>(c[i].code >> 8);
    }
    result[10] = scoreOf(c, n, mode);
    return n;
}
