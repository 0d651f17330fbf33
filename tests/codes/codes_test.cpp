// The invoice codes library: the check itself and each caller's edge rules.
#include <gtest/gtest.h>

#include <string>

#include "cipher_lines.h"
#include "codes/codes.h"

using namespace codes;

namespace {

// A valid line whose last check symbol is "0": dropping that symbol leaves a
// short line that only the zero-byte-as-"0" rule accepts.
std::string lineEndingInZero()
{
    // Seeds are tried in order, so each run of the tests gets the same line. The loop has no upper
    // bound and relies on some seed giving a final 0.
    for (unsigned seed = 1;; ++seed) {
        const std::string line = cipher_lines::Line(seed);
        if (line.back() == '0') return line;
    }
}

} // namespace

TEST(Codes, CrcAndSymbols)
{
    // 0x906e is the well-known check value of CRC-16/X-25 for these nine digits. The next value,
    // ed88, returns below as the symbols >-88.
    EXPECT_EQ(Crc16X25("123456789", 9), 0x906e);
    EXPECT_EQ(Crc16X25(std::string(32, '0').data(), 32), 0xed88);
    const std::string symbols = "0123456789*+<->/", hex = "0123456789abcdef";
    // The symbols stand in the order of their low four bits: '*' is 0x2a and reads as a, '/' is
    // 0x2f and reads as f.
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(HexDigit(symbols[v], ZeroByte::AsDigitZero), hex[v]);
        EXPECT_EQ(HexDigit(symbols[v], ZeroByte::Kept), hex[v]);
        EXPECT_EQ(SymbolOfDigit(v), symbols[v]);
    }
    EXPECT_EQ(HexDigit('\0', ZeroByte::AsDigitZero), '0');
    EXPECT_EQ(HexDigit('\0', ZeroByte::Kept), '\0');
    EXPECT_EQ(HexDigit('?', ZeroByte::Kept), 'f');  // 0x3f: any byte reads by its low four bits
}

// 144 is four lines of 36 symbols and 180 is five. The rules part on kind "11": its second
// character gives 144, but as a whole code it is unknown and nothing is checked. A kind with no
// second character counts as 180 by the second rule.
TEST(Codes, CheckedLengthByRule)
{
    struct Case {
        const char* kind;
        int byCode, bySecond;
    } cases[] = {
        {"01", 144, 144}, {"02", 180, 180}, {"11", 0, 144}, {"04", 0, 180}, {"0", 0, 180}, {"", 0, 180},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckedLength(c.kind, KindLength::ByKindCode), c.byCode) << c.kind;
        EXPECT_EQ(CheckedLength(c.kind, KindLength::BySecondCharacter), c.bySecond) << c.kind;
    }
}

// Bit i of the mask is set when line i fails. A line is 32 data symbols and 4 check symbols, and
// only whole lines within the checked length count: 143 symbols make three lines. A line that the
// text does not fill still counts, so no text at 72 gives bits 0 and 1, which is 3.
TEST(Codes, LineMaskByZeroByteRule)
{
    const std::string zeros = std::string(32, '0') + ">-88";  // check ed88
    const std::string five = cipher_lines::Text(5);
    std::string badLine2 = five;
    badLine2[2 * 36 + 7] = badLine2[2 * 36 + 7] == '*' ? '+' : '*';
    const std::string endsInZero = lineEndingInZero();
    struct Case {
        const char* name;
        std::string text;
        int checked;
        uint32_t asDigitZero, kept;
    } cases[] = {
        {"32 zeros and >-88", zeros, 36, 0, 0},
        {"five valid lines", five, 180, 0, 0},
        {"wrong data symbol in line 2", badLine2, 180, 1u << 2, 1u << 2},
        {"lines past the checked length ignored", five.substr(0, 144) + "garbage", 144, 0, 0},
        {"remainder shorter than a line ignored", five.substr(0, 143), 143, 0, 0},
        {"fourth line short by its check symbols", five.substr(0, 140), 144, 1u << 3, 1u << 3},
        {"last check symbol 0 missing", endsInZero.substr(0, 35), 36, 0, 1},
        {"last check symbol 0 present", endsInZero, 36, 0, 0},
        {"zero byte inside a line", std::string(32, '\0') + ">-88", 36, 0, 1},
        {"nothing checked", badLine2, 0, 0, 0},
        {"no text", "", 72, 3, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineMask(c.text, c.checked, ZeroByte::AsDigitZero), c.asDigitZero) << c.name;
        EXPECT_EQ(LineMask(c.text, c.checked, ZeroByte::Kept), c.kept) << c.name;
    }
    EXPECT_TRUE(AllLinesPass(five + "+-*/<>0123", ZeroByte::AsDigitZero));  // 10 extra symbols unchecked
    EXPECT_FALSE(AllLinesPass(badLine2, ZeroByte::AsDigitZero));
}
