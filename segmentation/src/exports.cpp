// The six exports of "LatchetYS.dll".
#include <dlfcn.h>

#include <string>

#include "blocks.h"
#include "codes.h"
#include "glyphs.h"
#include "layout.h"
#include "latchetpage/page.h"
#include "platform/message.h"
#include "segapi.h"

#include "cboundary/cboundary.h"

using namespace latchet;

namespace {

// Looks up its own address to learn which file holds this code, then keeps the path through the
// last slash: "/a/b.so" gives "/a/". When the lookup fails the result is empty and the caller is
// left with a bare file name.
std::string libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1);
}

__attribute__((constructor)) void onLoad()
{
    // Declared outside the lambdas so the error message can still show it after a throw; it is
    // empty if the folder lookup itself threw.
    std::string path;
    cboundary::reported(
        [&] {
            path = libraryFolder() + LATCHET_GLYPH_FILE;
            if (!loadGlyphFile(path, glyphs()))
                plat::showMessage("Can't Open File!\n", path, plat::MsgIcon::None, plat::MsgButtons::Ok);
        },
        [&](const std::exception* e) {
            plat::showMessage(std::string("LatchetYS.dll: ") + cboundary::what(e), path, plat::MsgIcon::Error);
        });
}

} // namespace

TARVIK_EXPORT ConvertIdCodesFn SegInit(CharRecogFn recogniser)
{
    state().recogniser = recogniser;
    return &ConvertIdCodes;
}

TARVIK_EXPORT int32_t SetImage(int32_t width, int32_t height, uint8_t** rows, uint8_t** /*reserved*/)
{
    resetPageState();
    return setMemoryImage(width, height, rows);
}

TARVIK_EXPORT int32_t SetImageFile(const char* path)
{
    // An exception while loading drops the image and returns 0, so GetBlock does not go on with a
    // half-set one.
    return cboundary::guarded<int32_t>(
        0,
        [&] {
            resetPageState();
            return setFileImage(path);
        },
        [](const std::exception*) { endImage(); });
}

TARVIK_EXPORT int32_t GetBlock(BlockBuffer* buffer)
{
    if (page().mode == ImageMode::None || !buffer) return kSegNoFrame;
    return cboundary::guarded<int32_t>(kSegNoFrame, [&]() -> int32_t {
        // Cleared here as well as in the setters, so a repeated call on the same image starts
        // afresh.
        resetPageState();
        const int result = analysePage();
        // Any other result returns before copyBlocks, leaving the caller's buffer untouched.
        if (result != kSegFilled) return result;
        copyBlocks(buffer);
        return kSegFilled;
    });
}

TARVIK_EXPORT int32_t ReGetBlock(int32_t, int32_t)
{
    return 0;
}

TARVIK_EXPORT int32_t LatchetEnd()
{
    endImage();
    resetPageState();
    return 1;
}
