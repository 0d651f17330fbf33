// Sample texts of the VAT driver's tests.
#pragma once

#include <cstddef>
#include <string>

// Cipher text of n symbols (even) whose last byte is the byte sum of the others.
inline std::string sampleCipher(size_t n)
{
    static const char* kSym = "0123456789+-*/<>";
    std::string s;
    unsigned sum = 0;
    for (size_t i = 0; i + 2 < n; i += 2) {
        const unsigned byte = static_cast<unsigned>((i * 37 + 11) % 256);
        s += kSym[byte >> 4];
        s += kSym[byte & 15];
        sum += byte;
    }
    s += kSym[(sum % 256) >> 4];
    s += kSym[sum % 16];
    return s;
}
