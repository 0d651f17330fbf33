/*
 * Wraps a glyph classifier as a C interface whose engine lives behind a state block owned by the
 * caller. LUMOCR_KernelInit checks and parses the dictionary, then stores a pointer to a new
 * Engine in that block; the other calls find it again through engineOf and report failure when it
 * is absent. LUMOCR_Recognize turns grey pixels into ink, ink into features, and compares these
 * with the dictionary and, where they fit, the TWRECE letter models. LUMOCR_KernelEnd must follow
 * a successful init, or the Engine is leaked.
 */
#include "recocore.h"

#include "classifier/classifier.h"
#include "classifier/component.h"
#include "platform/message.h"
#include "twrece.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cboundary/cboundary.h"

namespace {

constexpr uint32_t kStateMagic = 0x4C554D4Fu;  // "LUMO"
constexpr int kMaxSide = 1024;
constexpr int16_t kNoDistance = 32767;
// Feature distances are reported in thousandths.
constexpr float kDistanceScale = 1000.f;

struct Engine {
    glyph::Model dictionary;
    uint32_t mask = 0;
    int speed = 0;
};

struct StateHead {
    uint32_t magic;
    uint32_t reserved;
    Engine* engine;
};
static_assert(sizeof(StateHead) <= LUMOCR_STATE_BYTES);

Engine* engineOf(void* state)
{
    if (!state) return nullptr;
    StateHead h;
    // Copied out rather than read through a cast pointer, so the caller's block needs no
    // particular alignment.
    std::memcpy(&h, state, sizeof h);
    return h.magic == kStateMagic ? h.engine : nullptr;
}

void setState(void* state, Engine* e)
{
    StateHead h{e ? kStateMagic : 0u, 0u, e};
    std::memcpy(state, &h, sizeof h);
}

void fail(const std::string& text)
{
    plat::showMessage("RecoCore.dll: " + text, "Error", plat::MsgIcon::Error);
}

// The caller hands over the dictionary without its length. The file beside
// the engine bounds it, so that a truncated file is caught before any byte
// past its end is read; without that file the header's own size is trusted.
size_t dictionaryBound()
{
    const std::string path = glyph::moduleFolder(reinterpret_cast<const void*>(&LUMOCR_KernelInit)) + "qzpenpda.lib";
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<size_t>(st.st_size);
}

// 2.2 becomes 2200. A distance of 40 would give 40000, past int16_t, and is cut to 32766, which
// keeps 32767 free to mean that there is no candidate.
int16_t scaled(float d)
{
    const float v = std::round(d * kDistanceScale);
    return static_cast<int16_t>(v >= kNoDistance ? kNoDistance - 1 : v);
}

} // namespace

TARVIK_EXPORT int LUMOCR_KernelInit(void* state, int stateBytes, const void* dictionary)
{
    if (!state || stateBytes < static_cast<int>(sizeof(StateHead))) {
        fail("the engine's state block is missing or too small");
        return -1;
    }
    // A repeated init on the same block frees the earlier engine. The block is then cleared, so
    // that a failure further down leaves no pointer to freed memory.
    delete engineOf(state);
    setState(state, nullptr);
    if (!dictionary) {
        fail("no dictionary (qzpenpda.lib) was given");
        return -1;
    }
    const auto* data = static_cast<const uint8_t*>(dictionary);
    const size_t bound = dictionaryBound();
    // Must come before declaredSize, which is handed the data without any length. A bound of 0
    // means that no size could be had from the file.
    if (bound != 0 && bound < glyph::Model::kHeaderBytes) {
        fail("the dictionary qzpenpda.lib is damaged (too short)");
        return -1;
    }
    const size_t declared = glyph::Model::declaredSize(data);
    if (declared == 0) {
        fail("qzpenpda.lib is not a dictionary of this engine");
        return -1;
    }
    if (bound != 0 && declared != bound) {
        fail("the dictionary qzpenpda.lib is damaged (its size does not match its header)");
        return -1;
    }
    auto* e = new Engine;
    std::string why;
    // A dictionary of the wrong kind parses without an error text, hence the substitute wording
    // below when why is empty.
    if (!glyph::Model::parse(data, declared, e->dictionary, why) ||
        e->dictionary.kind() == glyph::FeatureKind::Direction) {
        delete e;
        fail("the dictionary qzpenpda.lib cannot be used: " + (why.empty() ? std::string("wrong feature kind") : why));
        return -1;
    }
    setState(state, e);
    return 0;
}

TARVIK_EXPORT int LUMOCR_SetSpeed(int speed, void* state)
{
    Engine* e = engineOf(state);
    if (!e) return -1;
    e->speed = speed;
    return 0;
}

TARVIK_EXPORT int LUMOCR_SetRange(int classMask, void* state)
{
    Engine* e = engineOf(state);
    if (!e) return -1;
    e->mask = static_cast<uint32_t>(classMask);
    return 0;
}

TARVIK_EXPORT int LUMOCR_Recognize(const uint8_t* pixels, int height, int width, int16_t* codes, int16_t* distances,
                                 void* state)
{
    // Outputs are preset before any check, so every early return leaves -1 in the codes and 32767
    // in the distances that were supplied, as do slots beyond the returned count.
    if (codes)
        for (int i = 0; i < 4; ++i) codes[i] = -1;
    if (distances) distances[0] = distances[1] = kNoDistance;
    Engine* e = engineOf(state);
    if (!e || !pixels || !codes || !distances || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return 0;
    const glyph::InkImage img = glyph::inkFromGrey(pixels, width, height);
    float f[glyph::kMaxFeatureDim];
    const glyph::FeatureKind kind = e->dictionary.kind();
    if (!glyph::extractFeatures(img, kind, f)) return 0;

    const glyph::Model* models[2] = {&e->dictionary, nullptr};
    const auto* letters = static_cast<const glyph::Model*>(TwreceLetterModel());
    // One feature vector is compared with both models, so the letters can take part just when they
    // use the dictionary's feature kind.
    if (letters && letters->kind() == kind) models[1] = letters;
    glyph::Candidate c[4];
    const int n = glyph::classify(f, models, 2, glyph::codeSetOfMask(e->mask), c, 4);
    for (int i = 0; i < n; ++i) codes[i] = static_cast<int16_t>(c[i].code);
    if (n > 0) distances[0] = scaled(c[0].distance);
    if (n > 1) distances[1] = scaled(c[1].distance);
    return n;
}

TARVIK_EXPORT int LUMOCR_KernelEnd(void* state)
{
    Engine* e = engineOf(state);
    if (!e) return -1;
    delete e;
    // Clearing the magic makes a second end, or a later recognition, find no engine instead of a
    // freed one.
    setState(state, nullptr);
    return 0;
}
