// The registry file reader over arbitrary files: a file is refused with
// RegistryError or read; what was read saves to a file that reads back to
// the same registry (the second save writes the same text).
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "replay_main.h"

namespace {

std::string fileText(const std::string& path)
{
    const fuzzreplay::Input in = fuzzreplay::readInput(path);
    return std::string(in.begin(), in.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzreplay::workDir() + "/registry.reg";
    fuzzreplay::writeInput(path, data, size);
    try {
        plat::Registry first(path);
        (void)first.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P", "Path");
        (void)first.readDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P", "Port");
        (void)first.hasKey("HKEY_LOCAL_MACHINE\\SOFTWARE");
        first.save();
    } catch (const plat::RegistryError&) {
        return 0;
    }
    const std::string saved = fileText(path);
    try {
        plat::Registry second(path);
        second.save();
    } catch (const plat::RegistryError&) {
        std::abort();  // what the registry wrote, it must read
    }
    if (fileText(path) != saved) std::abort();
    return 0;
}

std::vector<fuzzreplay::Input> fuzzSeeds() { return {}; }
