/*
 * Recognises one character from a bit box by its nearest prototype in a single model of direction
 * features. OffhandAllocMem must succeed before OffhandRecog gives a result, and both share
 * g_model and g_ready.
 */
#include "twrech.h"

#include "classifier/bitbox.h"
#include "classifier/classifier.h"
#include "classifier/component.h"
#include "platform/message.h"

#include <string>

#include "cboundary/cboundary.h"

namespace {

glyph::Model g_model;
bool g_ready = false;

} // namespace

TARVIK_EXPORT int OffhandAllocMem(const char* folder)
{
    const std::string path = glyph::folderPath(folder) + "twrech.dat";
    std::string error;
    glyph::Model m;
    // The kind is checked because OffhandRecog extracts Direction features whatever the model
    // holds. A failed reload clears g_ready, so recognition stops although the earlier model stays
    // in memory.
    if (!glyph::Model::load(path, m, error) || m.kind() != glyph::FeatureKind::Direction) {
        if (error.empty()) error = path + " holds models of the wrong kind";
        plat::showMessage("twrech.dll: the recogniser's data cannot be loaded: " + error, "Error",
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

TARVIK_EXPORT int OffhandRecog(const uint8_t* bitmap, uint16_t* code)
{
    if (!code) return 0;
    *code = 0;
    if (!g_ready || !bitmap) return 0;
    const glyph::InkImage img = glyph::inkFromBitBox(bitmap);
    float f[glyph::kMaxFeatureDim];
    if (!glyph::extractFeatures(img, glyph::FeatureKind::Direction, f)) return 0;
    // Built once, on the first call that gets this far, and reused afterwards.
    static const glyph::CodeSet all = glyph::allCodes();
    glyph::Candidate c;
    if (!glyph::nearestPrototype(f, g_model, all, c)) return 0;
    *code = c.code;
    return 1;
}
