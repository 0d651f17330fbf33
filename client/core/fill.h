// Page record to replica: the cipher line check, the fill, the invoice id and
// the on-behalf check box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fpapi.h"
#include "record.h"

namespace tarvik {

constexpr int kCipherLineLength = 36;  // 32 data + 4 check symbols
constexpr int kCipherDataLength = 32;

// Characters of the cipher text checked for an invoice kind: 144 for "01",
// 180 for "02", 0 for every other kind.
int CheckedCipherLength(const std::string& kind);

// CRC-16/X-25 (reflected 0x1021, init 0xFFFF, final xor 0xFFFF).
uint16_t Crc16X25(const char* data, size_t size);

// A cipher symbol as the hexadecimal digit it stands for: digits stay, every
// other character becomes the digit of its code modulo 16 ("*" -> "a" ...
// "/" -> "f", a zero byte -> "0").
char CipherHexDigit(char c);

// Bit i set when line i of the first checkedLength characters fails its check
// characters. Characters missing from a short text count as zero bytes.
uint32_t CipherCheckMask(const std::string& cipher, int checkedLength);

// Copies the page record into the replica: every text, the date parts, the
// cipher lines of the kind, the on-behalf state and the red cipher flag.
// Kinds other than "01" and "02" keep dkChecked and dkLabelVisible as they are.
void FillReplica(const FpPageResult& block, ReplicaFields& r);

// Last 16 of the 32 lower-case hexadecimal digits of MD5(skm + nsrsbh).
std::string MakeInvoiceId(const std::string& skm, const std::string& nsrsbh);

// dkCBx clicked: the kind becomes "02" (checked) or "01" (cleared) in the block
// and in FpKindEdt; label and the two on-behalf edits follow the box.
void ApplyKindToggle(bool checked, FpPageResult& block, ReplicaFields& r);

// "C:\KOVA\FPIMG\<id>.tif": the stored page image of an invoice.
std::string InvoiceImagePath(const std::string& id);

} // namespace tarvik
