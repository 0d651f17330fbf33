// Driver internals shared by the exports and their tests.
#pragma once

#include <cstdint>

#include "fpapi.h"

namespace corvane {

// Cipher line check of a block buffer: bit 0 set when a line of the cipher
// area fails its check symbols (CRC-16/X-25 of the 32 data symbols).
int checkCipherArea(const BlockBuffer& blocks);

} // namespace corvane
