// Exact routines over invoice codes: the cipher line check (CRC-16/X-25 of
// the mapped symbols), the cipher length an invoice kind checks, the region
// code table, GB 11714 check characters, amount values and the rate test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace codes {

inline constexpr int kLineLength = 36;  // 32 data + 4 check symbols
inline constexpr int kDataLength = 32;

// How a zero byte (also a character missing from a short text) is mapped:
// as the digit "0" (its code modulo 16), or kept as a zero byte, which never
// equals a check digit, so a short line always fails.
enum class ZeroByte { AsDigitZero, Kept };

// How the checked cipher length follows from the invoice kind code.
enum class KindLength {
    ByKindCode,         // "01" 144, "02" 180, any other kind 0 (not checked)
    BySecondCharacter,  // second character "1" 144, anything else 180
};

// CRC-16/X-25 (reflected 0x1021, init 0xFFFF, final xor 0xFFFF).
uint16_t Crc16X25(const char* data, size_t size);

// A cipher symbol as the hexadecimal digit it stands for: digits stay, every
// other character becomes the digit of its code modulo 16 ("*" -> "a" ...
// "/" -> "f"); a zero byte as the rule says.
char HexDigit(char symbol, ZeroByte rule);

// The symbol that writes hexadecimal digit value v (0-15): "0".."9", "*",
// "+", "<", "-", ">", "/".
char SymbolOfDigit(unsigned v);

// Characters of the cipher checked for an invoice kind.
int CheckedLength(std::string_view kind, KindLength rule);

// Bit i set when line i (i < 32) of the first checkedLength characters of
// text fails its check symbols. Only whole lines are tested; characters past
// the end of text count as zero bytes.
uint32_t LineMask(std::string_view text, int checkedLength, ZeroByte rule);

// True when every whole line of text passes (a shorter remainder is not checked).
bool AllLinesPass(std::string_view text, ZeroByte rule);

// 4-digit region code, place name in GBK, zero padding.
struct RegionCode {
    char bytes[12];
};
static_assert(sizeof(RegionCode) == 12);
inline constexpr int kRegionCodeCount = 70;  // the last entry ends the table
extern const RegionCode RegionCodeTable[kRegionCodeCount];

// Plausibility of an invoice code: at least 10 characters, a region code,
// then "0"/"9", "0"/"9", "0".."4", "1", "4"/"7", "0".
bool CheckInvoiceCode(const char* text);

// GB 11714 check character over 8 organization code body characters.
char OrgCodeCheckChar(const char* body);

// Signed integer part of an amount text ("$123.45" -> 123).
int64_t AmountValue(const char* text);

// Tax consistent with the amount at one of the rates 6, 10, 13, 17 percent.
bool RateConsistent(int64_t amount, int64_t tax);

} // namespace codes
