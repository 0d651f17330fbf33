// Conversion between the program's UTF-8 text and the 8-bit GBK text written
// to files and the wire. Characters that do not convert become "?".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

// The same conversions without loss: nullopt when any character does not
// convert, for texts where a "?" in place of a character would be wrong.
std::optional<std::string> utf8ToGbkExact(std::string_view utf8);
std::optional<std::string> gbkToUtf8Exact(std::string_view gbk);

} // namespace plat
