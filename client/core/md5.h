// MD5 of a text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarvik {

struct Md5Digest {
    std::array<uint8_t, 16> bytes;
    std::string hex;  // 32 lower-case hexadecimal digits
};

// MD5 of the bytes of a NUL-terminated text (terminator excluded).
Md5Digest Md5OfText(const char* text);

} // namespace tarvik
