// The text checks that the reading side applies to a transport invoice, in
// the generator's own implementation: pages are built so that they pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace invoicegen {

// CRC-16/X-25 (reflected 0x1021, init 0xFFFF, final xor 0xFFFF).
uint16_t crc16X25(std::string_view bytes);

// The cipher symbol for a hexadecimal digit value 0..15 ("*" "+" "<" "-" ">"
// "/" for a..f), and the hex digit that a symbol stands for.
char cipherSymbolForHex(int value);
char hexForCipherSymbol(char symbol);

// The four check symbols of 32 data symbols.
std::string cipherCheckSymbols(std::string_view data32);

// Bit i set when complete line i (36 symbols) of the first `length` symbols
// fails; symbols missing from a short text count as zero bytes.
uint32_t cipherLineMask(std::string_view text, int length);

// Region code, digit positions and the fixed "1", "4"/"7", "0" of an invoice code.
bool checkInvoiceCode(std::string_view text);
// The region codes the invoice-code test accepts, in table order.
const char* const* regionCodes(int* count);

// Organization-code check character (GB 11714) over 8 body characters.
char gb11714CheckChar(std::string_view body8);

// Signed integer part of an amount text ("$" first is skipped).
long amountValue(std::string_view text);
// The tax-rate consistency test between an amount and a tax (integer parts).
bool rateConsistent(long amount, long tax);

}  // namespace invoicegen
