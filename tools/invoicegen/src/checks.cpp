/*
 * Computes and tests the check data carried by an invoice: CRC symbols of the cipher lines, the
 * invoice-code pattern, the organization-code check character, and the agreement of tax and
 * amount. cipherCheckSymbols appends what cipherLineMask later recomputes, so both must go through
 * the same symbol mapping and CRC. Apart from constant tables, the functions share no state.
 */
#include "invoicegen/checks.h"

#include <cstdio>
#include <cstring>

namespace invoicegen {
namespace {

const char* const kRegions[] = {
    "1100", "1200", "1300", "1400", "1500", "2100", "2200", "2300", "3100", "3200", "3300", "3400",
    "3500", "3600", "3700", "4100", "4200", "4300", "4400", "4500", "4600", "5000", "5100", "5200",
    "5300", "5400", "6100", "6200", "6300", "6400", "6500", "2102", "3302", "3502", "3702", "4403",
    "2101", "4201", "4401", "4404", "1303", "1307", "1308", "2103", "2201", "2306", "3201", "3202",
    "3203", "3204", "3205", "3206", "3207", "3208", "3209", "3210", "3211", "3301", "3303", "3604",
    "3706", "4101", "4205", "4505", "4503", "5101", "5301", "6101", "7100",
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint16_t crc16X25(std::string_view bytes) {
    // Bit-reversed CRC: start value, shift direction, 0x8408 and the final inversion belong
    // together. The text "123456789" gives 0x906E.
    uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

char cipherSymbolForHex(int value) {
    // The order is tied to ASCII: the low four bits of each symbol equal its index, e.g. '*' is
    // 0x2A and stands for 10. hexForCipherSymbol relies on this to invert the mapping.
    static const char kSymbols[] = "0123456789*+<->/";
    return (value >= 0 && value < 16) ? kSymbols[value] : '?';
}

char hexForCipherSymbol(char symbol) {
    static const char kHex[] = "0123456789abcdef";
    return isDigit(symbol) ? symbol : kHex[static_cast<unsigned char>(symbol) & 15];
}

std::string cipherCheckSymbols(std::string_view data32) {
    std::string mapped;
    for (char c : data32) mapped += hexForCipherSymbol(c);
    const uint16_t crc = crc16X25(mapped);
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) out += cipherSymbolForHex((crc >> shift) & 15);
    return out;
}

uint32_t cipherLineMask(std::string_view text, int length) {
    uint32_t mask = 0;
    // A trailing group of fewer than 36 positions is not tested. Positions beyond the text become
    // NUL, which cannot match a hex digit, so a cut-off line is reported as failed.
    for (int line = 0; line * 36 + 36 <= length; ++line) {
        char mapped[36];
        for (int i = 0; i < 36; ++i) {
            const size_t pos = static_cast<size_t>(line * 36 + i);
            const char c = pos < text.size() ? text[pos] : '\0';
            mapped[i] = c == '\0' ? '\0' : hexForCipherSymbol(c);
        }
        char expect[8];
        // Lowercase hex is needed because the mapped check symbols are lowercase too.
        std::snprintf(expect, sizeof expect, "%04x", crc16X25(std::string_view(mapped, 32)));
        if (std::memcmp(expect, mapped + 32, 4) != 0) mask |= 1u << line;
    }
    return mask;
}

const char* const* regionCodes(int* count) {
    *count = static_cast<int>(sizeof kRegions / sizeof kRegions[0]);
    return kRegions;
}

bool checkInvoiceCode(std::string_view t) {
    if (t.size() < 10) return false;
    bool region = false;
    for (const char* r : kRegions) region = region || t.substr(0, 4) == r;
    if (!region) return false;
    // Only the first ten characters are examined; "1100002140" passes with whatever follows.
    if ((t[4] != '0' && t[4] != '9') || (t[5] != '0' && t[5] != '9')) return false;
    if (t[6] < '0' || t[6] > '4') return false;
    return t[7] == '1' && t[9] == '0' && (t[8] == '4' || t[8] == '7');
}

char gb11714CheckChar(std::string_view body) {
    static const int kWeights[8] = {3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 8 && i < static_cast<int>(body.size()); ++i) {
        const char c = body[static_cast<size_t>(i)];
        const int v = isDigit(c) ? c - '0' : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 0;
        sum += v * kWeights[i];
    }
    // For body "10000000" the sum is 3, so the result is '8'. Remainder 1 would give 10, which
    // needs the single character 'X'.
    const int r = sum % 11;
    if (r == 0) return '0';
    if (r == 1) return 'X';
    return static_cast<char>('0' + 11 - r);
}

long amountValue(std::string_view t) {
    size_t i = 0;
    // Reads whole units and stops at the first other character: "$1234.56" gives 1234, and text
    // without digits gives 0.
    if (!t.empty() && t[0] == '$') i = 1;
    bool negative = false, digits = false;
    long v = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (isDigit(c)) {
            digits = true;
            v = v * 10 + (c - '0');
        } else if (c == '-' && !digits && !negative) {
            negative = true;
        } else {
            break;
        }
    }
    return negative ? -v : v;
}

bool rateConsistent(long m, long t) {
    if (m == 0) return false;
    // Adding 99 makes up for the fraction cut from t. With m = 1234 and t = 209, p is 20999 / 1234
    // = 17, and both sides below are 20.
    const long p = m > 0 ? (100 * t + 99) / m : (100 * t - 99) / m;
    if (p != 6 && p != 10 && p != 13 && p != 17) return false;
    return t / 10 == m * p / 1000;
}

}  // namespace invoicegen
