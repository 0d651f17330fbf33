// Transport invoice recognition driver: the exports of the Fp family, their
// ordinal table and the initialisation at load.
#include <cstring>

#include "charrecog.h"
#include "cipher_check.h"
#include "driver_state.h"
#include "fpordinals.h"
#include "samples.h"
#include "platform/message.h"

namespace corvane {

namespace {

// The cipher's line check (bit 0), which alone decides CipherAccepted, and
// the date test (bit 2).
int checkAreas(Driver& d)
{
    const int cipher = checkCipherArea(d.page.blocks);
    if (cipher == 0)
        d.page.cipherAccepted = true;
    // The two results share no bits: a failed line check (1) and a failed date test (4) together
    // give 5. A failed date alone still leaves the cipher accepted.
    return cipher | checkDateArea(d.page.blocks);
}

} // namespace

} // namespace corvane

using namespace corvane;

TARVIK_EXPORT int32_t FpScannerInitialize()
{
    return cboundary::guarded<int32_t>(kFpLibraryFailed, [] { return initialize(drv()); });
}

TARVIK_EXPORT int32_t FpScannerTerminate(int32_t)
{
    // The argument is ignored.
    return cboundary::guarded<int32_t>(0, [] { return terminate(drv()); });
}

TARVIK_EXPORT int32_t FpSetScannerMode(int32_t mode)
{
    setScannerMode(drv(), mode);
    // Reports 1 for every mode, since setScannerMode reduces the value to its lowest bit instead
    // of refusing it.
    return 1;
}

TARVIK_EXPORT int32_t FpGetScannerMode()
{
    return drv().scannerMode;
}

TARVIK_EXPORT int32_t FpGetNewPage(FpPageResult* page)
{
    return cboundary::guarded<int32_t>(kFpNoPage, [&] { return getNewPage(drv(), page); });
}

TARVIK_EXPORT int32_t FpGetPageChoice(FpPageResult* page, uint8_t* flags)
{
    return cboundary::guarded<int32_t>(1, [&] {
        Driver& d = drv();
        // Samples are collected only when the setting is exactly 1; other nonzero values count as
        // off.
        return pageChoice(d.page, d.settings.sampleCollect == 1, page, flags);
    });
}

TARVIK_EXPORT int32_t FpCancelScanning()
{
    return cboundary::guarded<int32_t>(0, [] { return cancelScanning(drv()); });
}

TARVIK_EXPORT int32_t FpGetCharOCRInfo(CharOcrInfo* info)
{
    return findKeptRecord(drv().page, info);
}

TARVIK_EXPORT int32_t CharRecog(int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows)
{
    // No classes are passed, so readPageBox works with its default AreaClasses.
    return cboundary::guarded<int32_t>(-1, [&] { return readPageBox(drv(), area, index, cipherInk, box, rows); });
}

TARVIK_EXPORT int32_t FpCheckAreaOk()
{
    return cboundary::guarded<int32_t>(1, [] { return checkAreas(drv()); });
}

TARVIK_EXPORT int32_t FpTwainSetup()
{
    // Unlike FpScanerSetting, this neither loads the libraries nor ends the session; without a
    // bound TWAIN wrapper it does nothing.
    return cboundary::guarded<int32_t>(0, [] { return twainSetup(drv()); });
}

TARVIK_EXPORT int32_t FpSelectSource()
{
    return cboundary::guarded<int32_t>(0, [] {
        Driver& d = drv();
        if (!ensureLibraries(d))
            return 0;
        // The result is taken before terminate, which ends the session that this call needed. It
        // is 0 when the TWAIN wrapper is not bound.
        int r = d.twain.ok() ? d.twain.selectSource(nullptr) : 0;
        terminate(d);
        return r;
    });
}

TARVIK_EXPORT int32_t FpScanerSetting(const char*)
{
    // The string argument is ignored. The result is 0 only when the libraries cannot be loaded; a
    // missing TWAIN wrapper just skips the dialog and still gives 1.
    return cboundary::guarded<int32_t>(0, [] {
        Driver& d = drv();
        if (!ensureLibraries(d))
            return 0;
        if (d.twain.ok())
            runSetupScan(d);
        terminate(d);
        return 1;
    });
}

// Entry addresses by ordinal; slot 11 is not used by this driver.
TARVIK_ORDINAL_TABLE(16,
    FP_FAMILY_ORDINALS,
    nullptr,
    cboundary::entry(&FpCheckAreaOk),
    cboundary::entry(&FpTwainSetup),
    cboundary::entry(&FpSelectSource),
    cboundary::entry(&FpScanerSetting));

namespace {
// The library initialises itself once while it is being loaded.
__attribute__((constructor)) void corvaneOnLoad()
{
    corvane::Driver& d = corvane::drv();
    // Both callbacks are set before FpScannerInitialize runs, so the state already holds them when
    // the first initialisation starts.
    d.recogniser = &CharRecog;
    d.checkAreaOk = &FpCheckAreaOk;
    cboundary::reported([&] { corvane::bindAtLoad(d); }, [](const std::exception* e) {
        plat::showMessage(std::string("Corvane: binding the components failed: ") + cboundary::what(e), "Error",
                          plat::MsgIcon::Error);
    });
    // The flag covers just this call, which lets the initialisation tell loading from a later call
    // by the program. Its result is dropped here.
    d.loading = true;
    FpScannerInitialize();
    d.loading = false;
}
} // namespace
