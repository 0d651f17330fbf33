// DES in ECB mode under a kept key.
#pragma once

#include <cstdint>

namespace tarvik {

// Keeps the 8 key bytes for the following encryptions (parity bits ignored).
void DesSetKey(const uint8_t key[8]);

// Enciphers n 8-byte blocks in place under the kept key. False, with the
// buffer untouched, when buf is null or n < 1.
bool DesEncryptBlocks(uint8_t* buf, int n);

} // namespace tarvik
