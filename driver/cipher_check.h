// The driver's cipher area check.
#pragma once

#include "fpapi.h"

namespace corvane {

// Cipher line check of a block buffer: bit 0 set when a line of the cipher
// area fails its check symbols. The kind code's second character (area 19)
// gives the checked length, "1" 144 characters, anything else 180; characters
// missing from a short cipher stay zero bytes, so it fails.
int checkCipherArea(const BlockBuffer& blocks);

} // namespace corvane
