// Textbook RSA over one process-wide key (N, E, D) without padding, and the
// service key loading used by the request encoding.
#pragma once

#include <cstdint>
#include <vector>

#include "serverkey.h"

namespace tarvik {

// Set N, E or D from big-endian bytes.
void RSASetN(const uint8_t* bytes, size_t n);
void RSASetE(const uint8_t* bytes, size_t n);
void RSASetD(const uint8_t* bytes, size_t n);

// m^E mod N (RSADecrypt: m^D mod N) into the module's result: the shortest
// big-endian byte string of the value, at least one byte. False, with an
// empty result, while N is zero.
bool RSAEncrypt(const uint8_t* m, size_t n);
bool RSADecrypt(const uint8_t* m, size_t n);
// The last result; valid until the next encryption.
const std::vector<uint8_t>& RSAResult();

// Loads the service key: N from the modulus record, E and D from the exponent
// record. 0, or -3 (nothing changed) when a length is outside 0..33.
int SetServerKey(const ServerKeyRecord& exponent, const ServerKeyRecord& modulus);

// Enciphers the first *size input bytes with the loaded key into out (room for
// 33 bytes) and sets *size to the result's length. 0, or -1 with out and *size
// untouched when no key is loaded or the encryption fails.
int EncryptSessionKey(const uint8_t* in, uint8_t* out, int* size);

} // namespace tarvik
