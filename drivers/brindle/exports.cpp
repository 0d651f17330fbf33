// VAT invoice recognition driver: the exports of the Fp family with this
// build's FpGetVersion and FpOcrMx, their ordinal table and the
// initialisation at load.
#include "brindle.h"
#include "fpordinals.h"
#include "platform/message.h"

using namespace brindle;

namespace {
// Puts the exported functions on top of the one driver state that vat() returns. Calls run through
// cboundary::guarded name a failure result of their own, while the plain ones just read or set a
// value. Loading the library fills in this build's file names and callbacks, binds the components
// and then runs the same initialisation that a caller can ask for.
constexpr int32_t kVersion = 500;
constexpr int32_t kOcrMxNoPage = 16;  // no page recognised
} // namespace

TARVIK_EXPORT int32_t CharRecog(int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows);
TARVIK_EXPORT int32_t FpCheckAreaOk();

TARVIK_EXPORT int32_t FpScannerInitialize()
{
    return cboundary::guarded<int32_t>(kFpLibraryFailed, [] { return initializeVat(vat()); });
}

TARVIK_EXPORT int32_t FpScannerTerminate(int32_t)
{
    return cboundary::guarded<int32_t>(0, [] {
        Brindle& b = vat();
        // Cleared before the images go, so that a later FpOcrMx is refused instead of reading
        // released rows.
        b.recognised = false;
        b.d.page.releaseImages();
        return terminateVat(b);
    });
}

TARVIK_EXPORT int32_t FpSetScannerMode(int32_t mode)
{
    corvane::setScannerMode(vat().d, mode);
    return 1;
}

TARVIK_EXPORT int32_t FpGetScannerMode()
{
    return vat().d.scannerMode;
}

TARVIK_EXPORT int32_t FpGetNewPage(VatPageResult* page)
{
    return cboundary::guarded<int32_t>(kFpNoPage, [&] { return getNewVatPage(vat(), page); });
}

TARVIK_EXPORT int32_t FpGetPageChoice(VatPageResult*, uint8_t*)
{
    // Leaves both arguments untouched; there is no choice to make in this build.
    return 1;
}

TARVIK_EXPORT int32_t FpCancelScanning()
{
    return cboundary::guarded<int32_t>(0, [] { return corvane::cancelScanning(vat().d); });
}

TARVIK_EXPORT int32_t FpGetCharOCRInfo(CharOcrInfo* info)
{
    return corvane::findKeptRecord(vat().d.page, info);
}

TARVIK_EXPORT int32_t CharRecog(int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows)
{
    return cboundary::guarded<int32_t>(-1, [&] {
        // vatClasses brings the VAT form's areas, characters and index limits to the shared
        // reader. The shared driver also gets this function as its recogniser at load.
        return corvane::readPageBox(vat().d, area, index, cipherInk, box, rows, vatClasses());
    });
}

TARVIK_EXPORT int32_t FpCheckAreaOk()
{
    // The result is a mask, 0 when no area fails; the failure value 1 therefore reads as area 0
    // failing.
    return cboundary::guarded<int32_t>(1, [] { return static_cast<int32_t>(checkAreasVat(vat())); });
}

TARVIK_EXPORT int32_t FpTwainSetup()
{
    return cboundary::guarded<int32_t>(0, [] { return corvane::twainSetup(vat().d); });
}

TARVIK_EXPORT int32_t FpGetVersion(int32_t, int32_t scannerType)
{
    // Asking for the version also changes state: the scanner type is stored here, while the first
    // argument is ignored.
    vat().scannerType = storedType(scannerType);
    return kVersion;
}

TARVIK_EXPORT int32_t FpOcrMx(const VatPageResult* page, uint8_t* output, const uint8_t* description, int32_t count)
{
    return cboundary::guarded<int32_t>(kOcrMxNoPage, [&] {
        int r = ocrMx(vat(), page, output, description, count);
        // ocrMx reports a missing page as -1; callers of the export see 16 instead.
        return r < 0 ? kOcrMxNoPage : r;
    });
}

// Entry addresses by ordinal: the family's, FpGetVersion in the driver's own
// slot 11, FpCheckAreaOk and FpTwainSetup, FpOcrMx at 14; slot 15 is empty.
TARVIK_ORDINAL_TABLE(kVatOrdinalCount,
    FP_FAMILY_ORDINALS,
    cboundary::entry(&FpGetVersion),
    cboundary::entry(&FpCheckAreaOk),
    cboundary::entry(&FpTwainSetup),
    cboundary::entry(&FpOcrMx),
    nullptr);

namespace {
// The library initialises itself once while it is being loaded.
__attribute__((constructor)) void brindleOnLoad()
{
    Brindle& b = vat();
    // These must be in place before bindAtLoad and the initialisation, which both work on this
    // state.
    b.d.latchetFile = LATCHET_VAT_FILE_NAME;
    b.d.pageFile = kVatPageFile;
    b.d.recogniser = &CharRecog;
    b.d.checkAreaOk = &FpCheckAreaOk;
    cboundary::reported([&] { corvane::bindAtLoad(b.d); }, [](const std::exception* e) {
        plat::showMessage(std::string("Brindle: binding the components failed: ") + cboundary::what(e), "Error",
                          plat::MsgIcon::Error);
    });
    // The flag is up only around this call, so the initialisation can tell loading from a caller's
    // request.
    b.d.loading = true;
    FpScannerInitialize();
    b.d.loading = false;
}
} // namespace
