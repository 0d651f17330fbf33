/*
 * Checks the cipher's lines of 36 characters, each ending in four hex digits that must equal the
 * CRC of the 32 before them. The result is 1 if a line fails, otherwise 0.
 */
#include <cstdio>
#include <cstring>

#include "corvane.h"

namespace corvane {

int checkCipherArea(const BlockBuffer& blocks)
{
    // Length by the kind's second character: "1" gives 4 lines, else 5.
    const CharBox* kind = blocks.box[19];
    size_t length = (kind[0].bottom != 0 && kind[1].bottom != 0 && kind[1].cand[0] == '1') ? 144 : 180;
    char text[180] = {};  // characters missing from a short cipher count as zero bytes
    const CharBox* cipher = blocks.box[0];
    for (size_t i = 0; i < length && cipher[i].bottom != 0; ++i)
        text[i] = static_cast<char>(cipher[i].cand[0]);
    int mask = 0;
    for (size_t line = 0; line + 36 <= length; line += 36) {
        unsigned char mapped[36];
        for (int k = 0; k < 36; ++k) {
            // Symbols count as the hex digit of their low four bits: "+" is 43, 43 % 16 = 11, so
            // "b". Digits and zero bytes stay.
            unsigned char c = static_cast<unsigned char>(text[line + k]);
            mapped[k] = (c >= '0' && c <= '9') || c == 0 ? c : static_cast<unsigned char>("0123456789abcdef"[c % 16]);
        }
        // Bitwise reflected CRC-16 with polynomial 0x1021, preset and finally inverted with
        // 0xffff.
        unsigned crc = 0xffff;
        for (int k = 0; k < 32; ++k) {
            crc ^= mapped[k];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
        crc ^= 0xffff;
        char want[5];
        std::snprintf(want, sizeof want, "%04x", crc);
        if (std::memcmp(want, mapped + 32, 4) != 0)
            mask |= 1;
    }
    return mask;
}

} // namespace corvane
