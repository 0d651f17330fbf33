// Exact text routines over what the recogniser read: the cipher line check,
// the invoice code test, GB 11714 check characters, amounts and the rate test,
// and the taxpayer number packing handed to the driver.
#pragma once

#include <cstdint>

namespace latchet {

extern const char kCipherAlphabet[];  // "0123456789+-*/<>"
extern const char kCodeAlphabet[];    // "0123456789ABCDEFGHJKLMNPQRTUVWXY"

// 4-digit region code, place name in GBK, zero padding.
struct RegionCode {
    char bytes[12];
};
static_assert(sizeof(RegionCode) == 12);
inline constexpr int kRegionCodeCount = 70;  // the last entry ends the table
extern const RegionCode RegionCodeTable[kRegionCodeCount];

// CRC-16/X-25 (reflected 0x1021, init 0xFFFF, final XOR 0xFFFF).
uint16_t Crc16X25(const char* data, int length);

// True when every complete 36-symbol line of text carries its own check
// symbols; a remainder shorter than 36 is not checked.
bool CheckCipherLines(const char* text, int length);

bool CheckInvoiceCode(const char* text);

// GB 11714 check character over 8 organization code body characters.
char OrgCodeCheckChar(const char* body);

// Signed integer part of an amount text ("$123.45" -> 123).
int64_t AmountValue(const char* text);

// Tax t consistent with amount m at one of the rates 6, 10, 13, 17 percent.
bool RateConsistent(int64_t amount, int64_t tax);

} // namespace latchet

extern "C" void ConvertIdCodes(char* cipher, char* first, char* second);
