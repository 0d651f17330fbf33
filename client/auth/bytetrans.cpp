#include "bytetrans.h"

namespace tarvik {

std::string AscToBitStr(uint8_t b) {
    std::string s(8, '0');
    for (int i = 0; i < 8; ++i)
        if (b & (0x80 >> i)) s[i] = '1';
    return s;
}

std::string BytesToStr(const uint8_t* bytes, size_t n) {
    std::string s;
    s.reserve(n * 8);
    for (size_t i = 0; i < n; ++i) s += AscToBitStr(bytes[i]);
    return s;
}

uint8_t BitStrToInteger(std::string_view bits) {
    if (bits.size() > 8) bits.remove_prefix(bits.size() - 8);
    unsigned v = 0;
    for (char c : bits) v = (v << 1) | (c == '1' ? 1u : 0u);
    return static_cast<uint8_t>(v);
}

} // namespace tarvik
