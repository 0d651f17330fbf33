// The ini profile reader over arbitrary files: every lookup answers, and
// writing one key reads back as written while leaving other entries as they
// read before.
#include <cstdlib>
#include <string>

#include "platform/profile.h"
#include "replay_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzreplay::workDir() + "/Sarnic.ini";
    fuzzreplay::writeInput(path, data, size);
    const std::string area = plat::getProfileString("RzSetup", "Area", "-", path);
    const int res = plat::getProfileInt("Scan", "ScanImageRes", 300, path);
    const int bin = plat::getProfileInt("Scan", "BinMethod", -1, path);
    (void)bin;
    if (!plat::writeProfileString("Scan", "ScanImageRes", "600", path)) std::abort();
    if (plat::getProfileInt("Scan", "ScanImageRes", 300, path) != 600 ||
        plat::getProfileString("Scan", "scanimageres", "", path) != "600")
        std::abort();
    if (plat::getProfileString("RzSetup", "Area", "-", path) != area) std::abort();
    (void)res;
    return 0;
}

std::vector<fuzzreplay::Input> fuzzSeeds() { return {}; }
