// "Pellamy.dll": the driver API over the second vendor's scan-and-recognise
// library "OxScan.dll". Scanning and recognition happen inside the vendor
// library; this driver runs one vendor call per page on a helper thread and
// turns the vendor's text file into the page record.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fpapi.h"
#include "fpordinals.h"
#include "oxscan.h"
#include "pellamy.h"
#include "platform/dynlib.h"
#include "platform/event.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include "cboundary/cboundary.h"

namespace pellamy {
namespace {

constexpr int32_t kNoInterface = -4;
constexpr const char* kVendorKey = "HKEY_LOCAL_MACHINE\\Software\\Scanner Information\\USB";
constexpr const char* kVendorValue = "System Directory";

struct Driver {
    std::mutex m;
    OxScanInterface* vendor = nullptr;
    std::string folder;
    plat::Library vendorLib;
    plat::Library wrapperLib;
    int32_t mode = 0;
    bool pageFlag = false;
};

Driver& drv()
{
    static Driver* d = new Driver;  // lives as long as the process
    return *d;
}

std::string readVendorFolder()
{
    try {
        plat::Registry reg;
        std::string folder = reg.readString(kVendorKey, kVendorValue).value_or("");
        if (!folder.empty() && folder.back() == '\\')
            folder.pop_back();
        return folder;
    } catch (const plat::RegistryError&) {
        return {};
    }
}

// The vendor interface, obtained on first use; null while it cannot be had
// (the next use tries again).
OxScanInterface* vendor(Driver& d)
{
    if (d.vendor)
        return d.vendor;
    d.folder = readVendorFolder();
    if (d.folder.empty())
        return nullptr;
    plat::Library lib;
    if (!lib.open(d.folder + "\\OxScan.dll"))
        return nullptr;
    // The vendor scans through its TWAIN wrapper; one without the data
    // source query is not the wrapper it was made for.
    plat::Library wrapper;
    if (!wrapper.open(d.folder + "\\twscan.dll") || !wrapper.symbol("TwainGetDSInfo")) {
        wrapper.close();
        lib.close();
        return nullptr;
    }
    auto get = lib.get<OxGetBrindlegInterfaceFn>("OxGetBrindlegInterface");
    OxScanInterface* itf = get ? get(kOxInterfaceVersion) : nullptr;
    if (!itf) {
        wrapper.close();
        lib.close();
        return nullptr;
    }
    d.vendorLib = std::move(lib);
    d.wrapperLib = std::move(wrapper);
    d.vendor = itf;
    return itf;
}

struct HelperJob {
    const Window* client = nullptr;
    OxScanInterface* vendor = nullptr;
    std::string image, text;
    int32_t result = -1;
};

// The helper thread: a hidden window owned by the client window is the
// owner of the vendor's scan. It is never shown, so it paints nothing
// (kHelperText when it would be); it ends with the thread, which has no
// message loop to quit. The program's module handle has no use here.
void helper(HelperJob& job, plat::ManualResetEvent& done)
{
    if (!job.client) {
        job.result = -1;
    } else if (!job.vendor) {
        job.result = kNoInterface;
    } else {
        Window window{kHelperClass, kHelperTitle, job.client, false};
        OxArea area{};
        area.size = sizeof area;
        job.result = job.vendor->ScanAndRecogniseAll(&window, &area, job.image.c_str(), job.text.c_str());
    }
    done.set();
}

int32_t getNewPage(Driver& d, FpPageResult* page)
{
    if (d.pageFlag) {
        d.pageFlag = false;
        return kFpNoPage;
    }
    d.pageFlag = true;

    HelperJob job;
    job.vendor = vendor(d);
    job.image = d.folder + "\\ScanImage.tif";
    job.text = d.folder + "\\ScanOCR.txt";

    if (!findWindow(kClientClass, kClientTitle))
        return kFpBadSize;
    const Window client{kClientClass, kClientTitle, nullptr, true};
    job.client = &client;

    plat::ManualResetEvent done;
    done.reset();
    std::thread t(helper, std::ref(job), std::ref(done));
    done.wait();
    t.join();
    if (job.result != 0)
        return kFpBadSize;

    const std::string image = numberedPath(job.image, "0001.tif");
    const std::string text = numberedPath(job.text, "0001.txt");
    FILE* f = std::fopen(plat::resolvePath(text).c_str(), "rb");
    if (!f)
        return kFpOk;
    char buf[kMaxFileBytes];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    if (page)
        fillRecord(reinterpret_cast<char*>(page), splitLines(std::string_view(buf, n)), image);
    return kFpOk;
}

// The four exports that only announce themselves.
int32_t announce(const char* name, int32_t result)
{
    Driver& d = drv();
    std::lock_guard lock(d.m);
    if (!vendor(d))
        return kNoInterface;
    plat::showMessage(name);
    return result;
}

} // namespace
} // namespace pellamy

using namespace pellamy;

TARVIK_EXPORT int32_t FpScannerInitialize()
{
    return 0;
}

TARVIK_EXPORT int32_t FpScannerTerminate(int32_t flag)
{
    return flag != 0 ? 1 : 0;
}

TARVIK_EXPORT int32_t FpSetScannerMode(int32_t mode)
{
    drv().mode = mode;
    return 1;
}

TARVIK_EXPORT int32_t FpGetScannerMode()
{
    return drv().mode;
}

TARVIK_EXPORT int32_t FpGetNewPage(FpPageResult* page)
{
    return cboundary::guarded<int32_t>(kFpBadSize, [&] {
        Driver& d = drv();
        std::lock_guard lock(d.m);
        return getNewPage(d, page);
    });
}

TARVIK_EXPORT int32_t FpGetPageChoice(FpPageResult*, uint8_t*)
{
    return cboundary::guarded<int32_t>(kNoInterface, [] { return announce("FpGetPageChoice", 1); });
}

TARVIK_EXPORT int32_t FpCancelScanning()
{
    return cboundary::guarded<int32_t>(kNoInterface, [] { return announce("FpCancelScanning", 1); });
}

TARVIK_EXPORT int32_t FpGetCharOCRInfo(CharOcrInfo* info)
{
    return cboundary::guarded<int32_t>(kNoInterface, [&] {
        Driver& d = drv();
        std::lock_guard lock(d.m);
        OxScanInterface* itf = vendor(d);
        if (!itf)
            return kNoInterface;
        if (!info)
            return 0;
        int32_t r = itf->GetCharInfo(info);
        convertCandidates(reinterpret_cast<uint8_t*>(info));
        return r;
    });
}

TARVIK_EXPORT int32_t CharRecog(int32_t, int32_t, int32_t, CharBox*, uint8_t**)
{
    return cboundary::guarded<int32_t>(kNoInterface, [] { return announce("CharRecog", 0); });
}

TARVIK_EXPORT int32_t FpGetVersion()
{
    return cboundary::guarded<int32_t>(kNoInterface, [] { return announce("FpGetVersion", 0); });
}

// Entry addresses by ordinal: the family's ordinals, FpGetVersion in the
// slot 11 that the transport driver leaves empty.
TARVIK_ORDINAL_TABLE(12,
    FP_FAMILY_ORDINALS,
    cboundary::entry(&FpGetVersion));

namespace {
// The vendor library and its wrapper are released with this library.
__attribute__((destructor)) void pellamyOnUnload()
{
    Driver& d = drv();
    d.vendor = nullptr;
    d.vendorLib.close();
    d.wrapperLib.close();
}
} // namespace
