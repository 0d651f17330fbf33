/*
 * Joins a folder and a relative name with the separator the folder's own form calls for; a leading
 * slash settles it even when backslashes follow.
 */
#include "folder.h"

#include "platform/paths.h"

namespace tarvik {

std::string FileInFolder(const std::string& folder, const std::string& rel) {
    bool system = !folder.empty() && folder[0] != '/' && folder.find('\\') != std::string::npos;
    char sep = system ? '\\' : '/';
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += sep;
    for (char c : rel) path += c == '/' ? sep : c;
    return plat::resolvePath(path);
}

} // namespace tarvik
