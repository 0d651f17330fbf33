// Valid cipher lines for tests: 32 data symbols followed by their 4 check
// symbols, the hexadecimal letters written as the cipher's symbols.
#pragma once

#include <string>

#include "codes/codes.h"

namespace cipher_lines {

// data (32 symbols) followed by its check symbols.
inline std::string WithCheck(std::string data)
{
    std::string mapped;
    for (char c : data) mapped += codes::HexDigit(c, codes::ZeroByte::AsDigitZero);
    const uint16_t crc = codes::Crc16X25(mapped.data(), mapped.size());
    for (int shift = 12; shift >= 0; shift -= 4) data += codes::SymbolOfDigit((crc >> shift) & 15u);
    return data;
}

// A valid line whose data symbols, from the whole alphabet, are picked by seed.
inline std::string Line(unsigned seed)
{
    static const char symbols[] = "0123456789*+<->/";
    std::string data;
    for (int i = 0; i < codes::kDataLength; ++i) {
        seed = seed * 1103515245u + 12345u;
        data += symbols[(seed >> 16) % 16];
    }
    return WithCheck(data);
}

// lines valid lines run together.
inline std::string Text(int lines, unsigned seed = 1)
{
    std::string s;
    for (int i = 0; i < lines; ++i) s += Line(seed + 17u * static_cast<unsigned>(i));
    return s;
}

} // namespace cipher_lines
