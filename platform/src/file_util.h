// File helpers shared by the platform sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat::detail {

// Whole file as bytes; nullopt with errno set when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Replaces the file with data: temporary file in the same folder, fsync,
// rename, fsync of the folder. Keeps an existing file's permissions, new files
// get newMode. False with err set on failure (the old file is untouched).
bool writeFileAtomic(const std::string& path, const std::string& data,
                     std::string& err, unsigned newMode = 0644);

// The user's home folder: $HOME, else the account's entry in the password
// database. Never a shared folder such as /tmp (another user could make the
// folders there first); empty when neither is known.
std::string homeFolder();

std::string toLowerAscii(std::string s);
bool iequalsAscii(std::string_view a, std::string_view b);
std::string_view trimSpaces(std::string_view s);

} // namespace plat::detail
