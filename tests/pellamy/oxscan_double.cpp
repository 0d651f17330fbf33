// Test-only vendor library: answers OxGetBrindlegInterface(100) and, for each
// scan, copies the text file named by $OXDOUBLE_TEXT to the numbered text
// path, writes the numbered image file and returns $OXDOUBLE_RESULT (0 when
// unset). Each call is appended to $OXDOUBLE_LOG. The character query writes
// the pairs of $OXDOUBLE_PAIRS ("A0B2" is A with distance 0, B with 2) and
// returns $OXDOUBLE_FOUND (1 when unset).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "oxscan.h"
#include "pellamy.h"
#include "platform/paths.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void log(const std::string& line)
{
    std::string path = env("OXDOUBLE_LOG");
    if (!path.empty())
        std::ofstream(path, std::ios::app) << line << '\n';
}

std::string numbered(const std::string& p)
{
    return p.substr(0, p.size() - 4) + "0001" + p.substr(p.size() - 4);
}

int32_t scan(void* owner, const OxArea* area, const char* image, const char* text)
{
    const auto* w = static_cast<const pellamy::Window*>(owner);
    std::ostringstream l;
    l << "scan window=" << w->className << "|" << w->title << "|" << (w->visible ? "shown" : "hidden")
      << " owner=" << (w->owner ? w->owner->className + "|" + w->owner->title : "none")
      << " area=" << area->size << "," << area->left << "," << area->top << "," << area->width << ","
      << area->height << " image=" << image << " text=" << text;
    log(l.str());
    std::ofstream(plat::resolvePath(numbered(image)), std::ios::binary) << "II*";
    std::string source = env("OXDOUBLE_TEXT");
    if (!source.empty()) {
        std::ifstream in(source, std::ios::binary);
        std::ofstream(plat::resolvePath(numbered(text)), std::ios::binary) << in.rdbuf();
    }
    std::string r = env("OXDOUBLE_RESULT");
    return r.empty() ? 0 : std::atoi(r.c_str());
}

int32_t charInfo(void* record)
{
    auto* b = static_cast<uint8_t*>(record);
    int32_t area, pos;
    std::memcpy(&area, b, 4);
    std::memcpy(&pos, b + 4, 4);
    log("char " + std::to_string(area) + "," + std::to_string(pos));
    std::string pairs = env("OXDOUBLE_PAIRS");
    for (size_t i = 0; i + 1 < pairs.size() && i < 18; i += 2) {
        b[12 + i] = static_cast<uint8_t>(pairs[i]);
        b[13 + i] = static_cast<uint8_t>(pairs[i + 1] - '0');
    }
    b[12 + std::min<size_t>(pairs.size(), 18)] = 0;
    std::string found = env("OXDOUBLE_FOUND");
    return found.empty() ? 1 : std::atoi(found.c_str());
}

OxScanInterface g_itf{sizeof(OxScanInterface), kOxInterfaceVersion, &scan, &charInfo};

} // namespace

EXPORT OxScanInterface* OxGetBrindlegInterface(int32_t version)
{
    log("interface " + std::to_string(version));
    return version == kOxInterfaceVersion ? &g_itf : nullptr;
}
