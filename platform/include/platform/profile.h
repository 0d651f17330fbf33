// Private ini files with the profile functions' semantics: sections and keys
// compare without regard to case, missing entries give the default, integers
// are read from the leading digits of the value.
#pragma once

#include <string>

namespace plat {

std::string getProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file);
int getProfileInt(const std::string& section, const std::string& key, int def,
                  const std::string& file);
// Writes or replaces one key (creating file and section). False on failure.
bool writeProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file);

} // namespace plat
