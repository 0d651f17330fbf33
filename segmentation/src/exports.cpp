// The six exports of "LatchetYS.dll".
#include <dlfcn.h>

#include <string>

#include "blocks.h"
#include "codes.h"
#include "glyphs.h"
#include "layout.h"
#include "page.h"
#include "platform/message.h"
#include "segapi.h"

#define LATCHET_EXPORT extern "C" __attribute__((visibility("default")))

using namespace latchet;

namespace {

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
    try {
        const std::string path = libraryFolder() + LATCHET_GLYPH_FILE;
        if (!loadGlyphFile(path, glyphs())) plat::showMessage("Can't Open File!\n", path, plat::MsgIcon::None, plat::MsgButtons::Ok);
    } catch (...) {
    }
}

} // namespace

LATCHET_EXPORT ConvertIdCodesFn SegInit(CharRecogFn recogniser)
{
    state().recogniser = recogniser;
    return &ConvertIdCodes;
}

LATCHET_EXPORT int32_t SetImage(int32_t width, int32_t height, uint8_t** rows, uint8_t** /*reserved*/)
{
    resetPageState();
    return setMemoryImage(width, height, rows);
}

LATCHET_EXPORT int32_t SetImageFile(const char* path)
{
    try {
        resetPageState();
        return setFileImage(path);
    } catch (...) {
        endImage();
        return 0;
    }
}

LATCHET_EXPORT int32_t GetBlock(BlockBuffer* buffer)
{
    if (page().mode == ImageMode::None || !buffer) return kSegNoFrame;
    try {
        resetPageState();
        const int result = analysePage();
        if (result != kSegFilled) return result;
        copyBlocks(buffer);
        return kSegFilled;
    } catch (...) {
        return kSegNoFrame;
    }
}

LATCHET_EXPORT int32_t ReGetBlock(int32_t, int32_t)
{
    return 0;
}

LATCHET_EXPORT int32_t LatchetEnd()
{
    endImage();
    resetPageState();
    return 1;
}
