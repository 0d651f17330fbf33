// Conversions between bytes and bit texts ("0"/"1", most significant bit first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

// The 8-character bit text of a byte.
std::string AscToBitStr(uint8_t b);
// Bit texts of the bytes joined in order, 8 characters a byte.
std::string BytesToStr(const uint8_t* bytes, size_t n);
// Value of a bit text of up to 8 characters (characters other than '1' count as 0;
// only the last 8 characters are read).
uint8_t BitStrToInteger(std::string_view bits);

} // namespace tarvik
