/*
 * Keeps one shared set of letter models, loaded on demand, counted by references and lent out as a
 * bare pointer that is null while nothing is loaded.
 */
#include "twrece.h"

#include "classifier/classifier.h"
#include "classifier/component.h"
#include "platform/message.h"

#include <memory>
#include <string>

#include "cboundary/cboundary.h"

namespace {

int g_references = 0;
std::unique_ptr<glyph::Model> g_letters;

} // namespace

TARVIK_EXPORT int LoadEnglishLibrary()
{
    // Counted before loading is tried, so a failed call also adds a reference; the next call tries
    // again.
    ++g_references;
    if (g_letters) return 1;
    const std::string path = glyph::moduleFolder(reinterpret_cast<const void*>(&LoadEnglishLibrary)) + "twrece.dat";
    auto m = std::make_unique<glyph::Model>();
    std::string error;
    if (!glyph::Model::load(path, *m, error)) {
        plat::showMessage("TWRECE.dll: the English letter models cannot be loaded: " + error, "Error",
                          plat::MsgIcon::Error);
        return 0;
    }
    if (m->kind() == glyph::FeatureKind::Direction) {
        plat::showMessage("TWRECE.dll: " + path + " holds models of the wrong kind", "Error", plat::MsgIcon::Error);
        return 0;
    }
    g_letters = std::move(m);
    return 1;
}

TARVIK_EXPORT int FreeEnglishLibrary()
{
    // Surplus calls stay at 0. The last release destroys the model, and pointers obtained from
    // TwreceLetterModel dangle.
    if (g_references > 0 && --g_references == 0) g_letters.reset();
    return g_references;
}

TARVIK_EXPORT const void* TwreceLetterModel()
{
    return g_letters.get();
}
