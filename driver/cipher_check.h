// The driver's cipher area check.
#pragma once

#include "fpapi.h"

namespace corvane {

// Cipher line check of a block buffer: bit 0 set when a line of the cipher
// area fails its check symbols. The kind code's second character (area 19)
// gives the checked length, "1" 144 characters, anything else 180; characters
// missing from a short cipher stay zero bytes, so it fails.
int checkCipherArea(const BlockBuffer& blocks);

// Date test of area 2: bit 2 set when the area holds boxes whose first
// candidates do not read as a date of this century: "20", a third digit up
// to 2, a month 01..12 in boxes 5 and 6 and a day 01..31 in boxes 8 and 9
// (the marks stand at boxes 4 and 7). A date of fewer than 10 boxes fails;
// an area without boxes passes (no date was placed).
int checkDateArea(const BlockBuffer& blocks);

} // namespace corvane
