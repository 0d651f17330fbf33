// The segmentation exports of "latchet.dll" for the VAT driver: the page is
// set as for "LatchetYS.dll"; GetBlock fills the 8-area VAT buffer.
#include "cboundary/cboundary.h"
#include "latchet_vat.h"
#include "latchetpage/page.h"
#include "segapi.h"
#include "vatsegment.h"

using namespace latchet;

namespace {

CharRecogFn g_recogniser = nullptr;
// The page before its form lines were erased, when the caller hands it over.
uint8_t** g_formRows = nullptr;

} // namespace

// The recogniser is kept for the caller's sake; cutting goes by the form
// model and needs no reading. This library has no code converter.
TARVIK_EXPORT ConvertIdCodesFn SegInit(CharRecogFn recogniser)
{
    g_recogniser = recogniser;
    return nullptr;
}

// The fourth argument, when given, is the same page before its form lines
// were erased; the form's frame is found on it.
TARVIK_EXPORT int32_t SetImage(int32_t width, int32_t height, uint8_t** rows, uint8_t** formRows)
{
    g_formRows = formRows;
    return setMemoryImage(width, height, rows);
}

TARVIK_EXPORT int32_t SetImageFile(const char* path)
{
    return cboundary::guarded<int32_t>(
        0,
        [&] {
            g_formRows = nullptr;
            return setFileImage(path);
        },
        [](const std::exception*) { endImage(); });
}

TARVIK_EXPORT int32_t GetBlock(VatBlockBuffer* buffer)
{
    const PageImage& p = page();
    if (p.mode == ImageMode::None || !buffer) return kSegNoFrame;
    return cboundary::guarded<int32_t>(kSegNoFrame, [&]() -> int32_t {
        const latchetvat::Bitmap work{p.width, p.height, p.rows};
        const latchetvat::Bitmap form{p.width, p.height, g_formRows ? g_formRows : p.rows};
        return latchetvat::segment(work, form, buffer);
    });
}

TARVIK_EXPORT int32_t ReGetBlock(int32_t, int32_t)
{
    return 0;
}

TARVIK_EXPORT int32_t LatchetEnd()
{
    g_formRows = nullptr;
    endImage();
    return 1;
}
