// Drive paths as the system writes them ("c:\temp1.tif"), resolved at the
// file-system boundary: drive X maps to <drives root>/x/, backslashes become
// slashes, and a component that does not exist as written is matched without
// regard to case against what exists.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// $TARVIK_DRIVES, else ${XDG_DATA_HOME:-~/.local/share}/tarvik/drives.
std::string drivesRoot();

// Linux path for a system path. Absolute Linux paths are kept as they are
// (only the case-insensitive component match applies); relative paths stay
// relative with backslashes turned into slashes.
std::string resolvePath(std::string_view path);

// Creates every missing folder of a (system or Linux) folder path, outermost
// first. Returns false when the folder does not exist afterwards.
bool makeDirs(std::string_view folder);

// Folder part of a system path including its trailing separator ("c:\a\" for
// "c:\a\b.tif"); empty when there is none.
std::string folderOf(std::string_view path);

// Folder of the running executable as a Linux path with a trailing "/".
std::string programFolder();

} // namespace plat
