// Transport invoice recognition driver: the exports of the Fp family, their
// ordinal table and the initialisation at load.
#include <cstring>

#include "charrecog.h"
#include "cipher_check.h"
#include "driver_state.h"
#include "fpordinals.h"
#include "platform/message.h"

namespace corvane {

namespace {

int checkCipher(Driver& d)
{
    int mask = checkCipherArea(d.page.blocks);
    if (mask == 0)
        d.page.cipherAccepted = true;
    return mask;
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
    return cboundary::guarded<int32_t>(0, [] { return terminate(drv()); });
}

TARVIK_EXPORT int32_t FpSetScannerMode(int32_t mode)
{
    drv().scannerMode = mode & 1;
    drv().control.scannerMode = mode & 1;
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

TARVIK_EXPORT int32_t FpGetPageChoice(FpPageResult*, uint8_t* flags)
{
    // Sample collection (the only use of the operator's corrections) is not
    // part of this build: the page choice changes nothing.
    (void)flags;
    return 1;
}

TARVIK_EXPORT int32_t FpCancelScanning()
{
    return cboundary::guarded<int32_t>(0, [] {
        if (drv().settings.scanPath == ScanPath::DirectEndsSession && drv().twain.ok())
            drv().twain.scanEnd();
        return 0;
    });
}

TARVIK_EXPORT int32_t FpGetCharOCRInfo(CharOcrInfo* info)
{
    if (!info)
        return 0;
    const PageState& st = drv().page;
    for (const auto* list : {&st.kept, &st.cipher}) {
        for (const CharOcrInfo& k : *list) {
            if (k.area == info->area && k.position == info->position) {
                std::memcpy(info, &k, sizeof k);
                return 1;
            }
        }
    }
    return 0;
}

TARVIK_EXPORT int32_t CharRecog(int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows)
{
    return cboundary::guarded<int32_t>(-1, [&] {
        Driver& d = drv();
        RecogFunctions fn;
        if (d.librariesLoaded) {
            fn.setRange = d.setRange;
            fn.recognize = d.recognize;
            fn.engineState = d.engineState;
            fn.first = d.libs.billRecog;
            fn.second = d.libs.hRecog;
        }
        RecogPage page;
        page.width = d.page.width;
        page.height = d.page.height;
        page.grey = d.page.hasGrey() ? &d.page.grey : nullptr;
        if (area >= 0 && area < kBlockCount)
            page.lineHeight = d.page.lineHeight[static_cast<size_t>(area)];
        return recogniseBox(fn, page, area, index, cipherInk, box, rows);
    });
}

TARVIK_EXPORT int32_t FpCheckAreaOk()
{
    return cboundary::guarded<int32_t>(1, [] { return checkCipher(drv()); });
}

TARVIK_EXPORT int32_t FpTwainSetup()
{
    return cboundary::guarded<int32_t>(0, [] {
        Driver& d = drv();
        if (!d.twain.ok())
            return 0;
        runSetupScan(d);
        return 0;
    });
}

TARVIK_EXPORT int32_t FpSelectSource()
{
    return cboundary::guarded<int32_t>(0, [] {
        Driver& d = drv();
        if (!ensureLibraries(d))
            return 0;
        int r = d.twain.ok() ? d.twain.selectSource(nullptr) : 0;
        terminate(d);
        return r;
    });
}

TARVIK_EXPORT int32_t FpScanerSetting(const char*)
{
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
    cboundary::reported([&] { corvane::bindAtLoad(d); }, [](const std::exception* e) {
        plat::showMessage(std::string("Corvane: binding the components failed: ") + cboundary::what(e), "Error",
                          plat::MsgIcon::Error);
    });
    d.loading = true;
    FpScannerInitialize();
    d.loading = false;
}
} // namespace
