// Exact text routines over what the recogniser read: the invoice code checks
// the block rules use (from the codes library), the cipher line check with
// this library's zero-byte rule, and the taxpayer number packing handed to
// the driver.
#pragma once

#include <cstdint>

#include "codes/codes.h"

namespace latchet {

extern const char kCipherAlphabet[];  // "0123456789+-*/<>"
extern const char kCodeAlphabet[];    // "0123456789ABCDEFGHJKLMNPQRTUVWXY"

using codes::AmountValue;
using codes::CheckInvoiceCode;
using codes::Crc16X25;
using codes::OrgCodeCheckChar;
using codes::RateConsistent;
using codes::RegionCodeTable;

// True when every complete 36-symbol line of text carries its own check
// symbols; a remainder shorter than 36 is not checked. A zero byte reads as
// the digit "0".
bool CheckCipherLines(const char* text, int length);

} // namespace latchet

extern "C" void ConvertIdCodes(char* cipher, char* first, char* second);
