// Conversion between the program's UTF-8 text and the 8-bit GBK text written
// to files and the wire. Characters that do not convert become "?".
#pragma once

#include <string>
#include <string_view>

namespace plat {

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

} // namespace plat
