/*
 * Finds the folder of a loaded shared object, brings a caller's folder argument into one form, and
 * measures the used part of a fixed-size bit buffer before turning it into an ink image.
 */
#include "classifier/component.h"

#include "platform/paths.h"

#include <dlfcn.h>

#include <algorithm>

namespace glyph {

std::string moduleFolder(const void* addr)
{
    Dl_info info{};
    if (dladdr(addr, &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

std::string folderPath(const char* folder)
{
    if (!folder || !*folder) return "./";
    std::string f = plat::resolvePath(folder);
    if (f.empty()) return "./";
    if (f.back() != '/') f.push_back('/');
    return f;
}

} // namespace glyph

#include "classifier/bitbox.h"

namespace glyph {

InkImage inkFromBitBox(const uint8_t* buffer)
{
    if (!buffer) return {};
    // Width is measured in whole bytes: with the last set byte at column 2 and the last set row 9,
    // the image is 24 x 10 pixels.
    int rows = 0, bytes = 0;
    for (int y = 0; y < kBitBoxRows; ++y) {
        const uint8_t* r = buffer + y * kBitBoxStride;
        for (int x = 0; x < kBitBoxStride; ++x) {
            if (r[x]) {
                rows = y + 1;
                bytes = std::max(bytes, x + 1);
            }
        }
    }
    if (rows == 0) return {};
    return inkFromBits(buffer, kBitBoxStride, bytes * 8, rows);
}

} // namespace glyph
