/*
 * Gathers start-up settings from the command line, the registry and an ini file. The functions
 * share no state: each hands its result back or fills in the caller's ClientSettings.
 */
#include "config.h"

#include "platform/profile.h"

namespace tarvik {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string DataFolderFromArgs(const std::vector<std::string>& args, const plat::Registry& reg) {
    if (!args.empty()) return AsciiLower(args.front());
    auto path = reg.readString(kClientKey, "Path");
    // An empty value is no folder: it would name the root of the drive.
    if (!path || path->empty()) return {};
    return *path + "\\";
}

void ReadRegistrySettings(ClientSettings& s, plat::Registry& reg) {
    if (!reg.hasKey(kClientKey)) {
        reg.createKey(kClientKey);
        reg.save();
    }
    // An absent or empty value leaves the field as the caller set it, so defaults must be in place
    // beforehand.
    auto take = [&](const char* name, std::string& into) {
        auto v = reg.readString(kClientKey, name);
        if (v && !v->empty()) into = *v;
    };
    take("YSSubServer", s.ysSubServer);
    take("UseName", s.userName);
    take("PassWord", s.passWord);
    take(kDefaultServerValue, s.server);
    take(kServiceAccountValue, s.serviceAccount);
    take(kServicePasswordValue, s.servicePassword);
}

std::string ReadSigningArea(const std::string& programFolder) {
    std::string area = plat::getProfileString("RzSetup", "Area", "", programFolder + "Sarnic.ini");
    // Seven bytes cannot hold more than seven characters, so no counting is needed.
    if (area.size() <= 7) return area;
    // Seven characters, not splitting a UTF-8 sequence.
    size_t n = 0, chars = 0;
    // Each round takes one lead byte and its continuation bytes (10xxxxxx): nine three-byte
    // characters, 27 bytes, are cut at byte 21.
    while (n < area.size() && chars < 7) {
        ++n;
        while (n < area.size() && (static_cast<unsigned char>(area[n]) & 0xC0) == 0x80) ++n;
        ++chars;
    }
    return area.substr(0, n);
}

} // namespace tarvik
