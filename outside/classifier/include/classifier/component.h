// Small helpers shared by the recognition components' libraries.
#pragma once

#include <string>

namespace glyph {

// Folder of the shared object that holds addr, with a trailing "/"; empty
// when it cannot be told.
std::string moduleFolder(const void* addr);

// Folder as a caller passes it (a system path or a Linux path, with or without
// a trailing separator) as a Linux folder with a trailing "/".
std::string folderPath(const char* folder);

} // namespace glyph
