/*
 * Checks cipher lines and converts two identification numbers to and from cipher symbols. An empty
 * cipher buffer asks for packing: four symbols for the region digits of the second number, ten for
 * the rest of it and ten for the first number. Otherwise the same three fields are read back from
 * symbol 58 of the recognised text, and whatever cannot be recovered becomes "?".
 */
#include "codes.h"

#include <cstring>

namespace latchet {

const char kCipherAlphabet[] = "0123456789+-*/<>";
const char kCodeAlphabet[] = "0123456789ABCDEFGHJKLMNPQRTUVWXY";

bool CheckCipherLines(const char* text, int length)
{
    // A null text passes only when it is empty. The view takes its length from the caller, so a
    // zero byte inside the text does not end it.
    if (!text) return length <= 0;
    return codes::AllLinesPass(std::string_view(text, length > 0 ? static_cast<size_t>(length) : 0),
                               codes::ZeroByte::AsDigitZero);
}

namespace {

int cipherValue(char c)
{
    // For a zero byte strchr would find the alphabet's own terminator and give 16, which is no
    // symbol's value.
    if (c == 0) return -1;
    const char* p = std::strchr(kCipherAlphabet, c);
    return p ? static_cast<int>(p - kCipherAlphabet) : -1;
}

int codeIndex(char c)
{
    if (c == 0) return 0;
    const char* p = std::strchr(kCodeAlphabet, c);
    return p ? static_cast<int>(p - kCodeAlphabet) : 0;
}

// Fills from the last digit back and writes no terminator: 26 in four digits gives "001+".
void putHex(char* out, uint32_t v, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kCipherAlphabet[v & 15];
        v >>= 4;
    }
}

// Characters 6..14 of an identification number, stopping at its end.
void packCode(const char* id, char* out)
{
    char c[9];
    size_t len = strnlen(id, 15);
    for (int i = 0; i < 9; ++i) c[i] = (6 + static_cast<size_t>(i) < len) ? id[6 + i] : 0;
    bool allDigits = true;
    for (char ch : c)
        if (ch < '0' || ch > '9') allDigits = false;
    // Nine digits stay below 2^30 and so fit eight symbols; the closing ">>" tells unpackCode to
    // read them as a decimal number. A number that ends early has zero bytes here and takes the
    // other form.
    if (allDigits) {
        uint32_t n = 0;
        for (char ch : c) n = n * 10 + static_cast<uint32_t>(ch - '0');
        putHex(out, n, 8);
        out[8] = out[9] = '>';
        return;
    }
    // Eight 5-bit indexes make 40 bits, or ten symbols: x holds the first 32 and the last two
    // symbols the other 8. The ninth character is not packed; unpackCode computes it again.
    uint32_t a = 0;
    for (int i = 0; i < 6; ++i) a = (a << 5) | static_cast<uint32_t>(codeIndex(c[i]));
    const uint32_t b = (static_cast<uint32_t>(codeIndex(c[6])) << 5) | static_cast<uint32_t>(codeIndex(c[7]));
    const uint32_t x = a * 4 + (b >> 8);
    putHex(out, x, 8);
    putHex(out + 8, b & 255, 2);
}

// Reads `count` cipher symbols as a number; false when one is outside the alphabet.
bool readHex(const char* s, int count, uint32_t& v)
{
    v = 0;
    for (int i = 0; i < count; ++i) {
        const int d = cipherValue(s[i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

// 10 symbols to 9 characters; "?" for each when the symbols cannot be read.
void unpackCode(const char* s, char* out)
{
    uint32_t x = 0, y = 0;
    bool ok = readHex(s, 8, x);
    if (ok && s[8] == '>' && s[9] == '>') {
        if (x <= 999'999'999) {
            for (int i = 8; i >= 0; --i) {
                out[i] = static_cast<char>('0' + x % 10);
                x /= 10;
            }
            return;
        }
        ok = false;  // more than 9 digits cannot come from packing
    } else if (ok) {
        ok = readHex(s + 8, 2, y);
    }
    if (!ok) {
        std::memset(out, '?', 9);
        return;
    }
    for (int i = 0; i < 6; ++i) out[i] = kCodeAlphabet[(x >> (27 - 5 * i)) & 31];
    // Index 10 ("A") is 01 010 in bits: x ends in 1, y starts with 2, and 1 * 8 + 2 gives 10 back.
    out[6] = kCodeAlphabet[((x & 3) * 8) + (y >> 5)];
    out[7] = kCodeAlphabet[y & 31];
    out[8] = OrgCodeCheckChar(out);
}

} // namespace

} // namespace latchet

using namespace latchet;

extern "C" void ConvertIdCodes(char* cipher, char* first, char* second)
{
    if (!cipher || !first || !second) return;
    if (cipher[0] == 0) {
        uint32_t v = 0;
        const size_t len = strnlen(second, 4);
        for (size_t i = 0; i < 4; ++i) {
            const char c = i < len ? second[i] : '0';
            // Missing or non-digit characters count as 0, so "12" packs as 1200.
            v = v * 10 + static_cast<uint32_t>((c >= '0' && c <= '9') ? c - '0' : 0);
        }
        putHex(cipher, v, 4);
        packCode(second, cipher + 4);
        packCode(first, cipher + 14);
        cipher[24] = 0;
        return;
    }
    // Symbols at or after the text's end read as unreadable, never past it.
    char sym[82];
    const size_t len = strnlen(cipher, sizeof sym);
    for (size_t i = 0; i < sizeof sym; ++i) sym[i] = i < len ? cipher[i] : 0;

    // The packed form carries nothing of the first six characters.
    std::memcpy(first, "??????", 6);
    unpackCode(sym + 72, first + 6);
    first[15] = 0;

    uint32_t region = 0;
    // The top two bits are ignored: "844<" is 0x844C, masked to 0x044C, which gives "1100".
    if (readHex(sym + 58, 4, region) && (region & 0x3FFF) <= 9999) {
        region &= 0x3FFF;
        for (int i = 3; i >= 0; --i) {
            second[i] = static_cast<char>('0' + region % 10);
            region /= 10;
        }
    } else {
        std::memcpy(second, "????", 4);
    }
    std::memcpy(second + 4, "??", 2);
    unpackCode(sym + 62, second + 6);
    second[15] = 0;
}
