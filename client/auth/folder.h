// A file inside a folder given either in system form ("c:\tarvik\") or as a
// Linux path ("/opt/tarvik/"), resolved for the file system.
#pragma once

#include <string>

namespace tarvik {

// rel uses "/" between its parts.
std::string FileInFolder(const std::string& folder, const std::string& rel);

} // namespace tarvik
