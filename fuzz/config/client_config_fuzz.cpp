// The client's configuration readers over one arbitrary file, taken both as
// the registry file and as "Sarnic.ini": the settings hold what the registry
// holds, the data folder is a folder or nothing, and the signing area is the
// ini value cut to seven whole characters.
#include <cstdlib>
#include <string>

#include "config.h"
#include "platform/profile.h"
#include "replay_main.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzzreplay::workDir() + "/";
    fuzzreplay::writeInput(folder + "Sarnic.ini", data, size);
    fuzzreplay::writeInput(folder + "registry.reg", data, size);

    const std::string full = plat::getProfileString("RzSetup", "Area", "", folder + "Sarnic.ini");
    const std::string area = ReadSigningArea(folder);
    // Characters: the first byte and every byte that does not continue a UTF-8 sequence.
    size_t chars = area.empty() ? 0 : 1;
    for (size_t i = 1; i < area.size(); ++i) chars += (static_cast<unsigned char>(area[i]) & 0xC0) != 0x80;
    if (full.compare(0, area.size(), area) != 0 || chars > 7 || (full.size() <= 7 && area != full)) std::abort();
    if (area.size() < full.size() && (chars != 7 || (static_cast<unsigned char>(full[area.size()]) & 0xC0) == 0x80))
        std::abort();

    try {
        plat::Registry reg(folder + "registry.reg");
        const std::string dataFolder = DataFolderFromArgs({}, reg);
        if (!dataFolder.empty() && (dataFolder.size() < 2 || dataFolder.back() != '\\')) std::abort();
        ClientSettings s;
        ReadRegistrySettings(s, reg);
        if (!reg.hasKey(kClientKey) || !plat::Registry(folder + "registry.reg").hasKey(kClientKey)) std::abort();
        if (!s.userName.empty() && s.userName != reg.readString(kClientKey, "UseName")) std::abort();
        if (!s.server.empty() && s.server != reg.readString(kClientKey, kDefaultServerValue)) std::abort();
    } catch (const plat::RegistryError&) {
    }
    const std::string arg(reinterpret_cast<const char*>(data), size);
    if (DataFolderFromArgs({arg}, plat::Registry(folder + "none.reg")) != AsciiLower(arg)) std::abort();
    return 0;
}

std::vector<fuzzreplay::Input> fuzzSeeds() { return {}; }
