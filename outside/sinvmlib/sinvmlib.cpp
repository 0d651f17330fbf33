// "SiNVMLib.dll" over SANE. The scanner's identification string is the SANE
// model name of the scanner the TWAIN wrapper uses (its stored "Source", else
// $TWSCAN_SOURCE, when that names a SANE device), else of the first local
// device, cut to 15 characters. Writing the scanner's memory is not offered.
//
// SANE is initialised once per process and left loaded, as the TWAIN wrapper
// does (sane_exit unloads backends that keep allocations of their own); the
// library itself stays loaded once loaded. While the TWAIN wrapper is loaded
// in this process it owns SANE, and this library reads nothing then.
#include <dlfcn.h>
#include <sane/sane.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "twscan.h"

#include "cboundary/cboundary.h"

namespace {

constexpr size_t kIdChars = 15;
bool g_ready = false;

bool wrapperLoaded()
{
    void* h = ::dlopen("twscanYS.dll", RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    ::dlclose(h);
    return true;
}

std::string storedSource()
{
    try {
        plat::Registry reg;
        if (auto s = reg.readString(twscan::kRegistryKey, "Source"))
            return *s;
    } catch (const plat::RegistryError&) {
    }
    const char* env = std::getenv("TWSCAN_SOURCE");
    return env ? env : "";
}

} // namespace

TARVIK_EXPORT int InitializeLibrary()
{
    if (g_ready)
        return 1;
    if (wrapperLoaded())
        return 0;
    SANE_Int version = 0;
    g_ready = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    return g_ready ? 1 : 0;
}

// buf: 16 bytes. 1 when a scanner answered.
TARVIK_EXPORT int ReadSiData(char* buf)
{
    if (!buf || !g_ready)
        return 0;
    const SANE_Device** devices = nullptr;
    if (sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || !devices || !devices[0])
        return 0;
    const SANE_Device* dev = devices[0];
    const std::string source = storedSource();
    for (const SANE_Device** d = devices; *d; ++d)
        if ((*d)->name && source == (*d)->name)
            dev = *d;
    const char* model = dev->model ? dev->model : "";
    const size_t n = strnlen(model, kIdChars);
    std::memcpy(buf, model, n);
    buf[n] = '\0';
    return 1;
}

// No device is held open between calls: nothing to end.
TARVIK_EXPORT int TerminateLibrary()
{
    return 1;
}

TARVIK_EXPORT int WriteSiData(const char*)
{
    return 0;
}
