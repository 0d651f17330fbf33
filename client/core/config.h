// Settings from the command line, the registry and the ini file.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "settings.h"

namespace tarvik {

inline constexpr const char* kClientKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P";
inline constexpr const char* kInternetSettingsKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Installation settings kept beside the client's values under kClientKey.
inline constexpr const char* kDefaultServerValue = "DefaultServer";     // built-in server address
inline constexpr const char* kServiceAccountValue = "ServiceAccount";   // czydm
inline constexpr const char* kServicePasswordValue = "ServicePassword"; // passwd

// Data folder: the first argument (program name not included) lower-cased
// (ASCII) and used as it is; else registry "Path" + "\"; else empty.
std::string DataFolderFromArgs(const std::vector<std::string>& args, const plat::Registry& reg);

// Creates kClientKey when missing (and saves), then takes "YSSubServer",
// "UseName", "PassWord" and the installation settings when not empty.
// plat::RegistryError from save() propagates to the caller.
void ReadRegistrySettings(ClientSettings& s, plat::Registry& reg);

// "Area" of "RzSetup" in programFolder + "Sarnic.ini", at most 7 characters.
std::string ReadSigningArea(const std::string& programFolder);

// Lower-cases ASCII letters only.
std::string AsciiLower(std::string s);

} // namespace tarvik
