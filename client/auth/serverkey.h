// The authentication service's public key as the installation stores it: two
// records (modulus, exponent) whose first 32 value bytes are kept XORed with
// their index, in the registry value "ServerKey" under
// HKEY_LOCAL_MACHINE\SOFTWARE\TELM_c_P as "<modulus hex>:<exponent hex>" of
// the scrambled bytes. Restored once per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik {

struct ServerKeyRecord {
    int16_t length = 0;     // value bytes in use
    uint8_t value[128] = {}; // most significant byte first
};

inline constexpr const char* kServerKeyRegKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P";
inline constexpr const char* kServerKeyRegValue = "ServerKey";

// XOR of value byte i with i for i = 0..31 (scrambles and restores alike).
void ScrambleServerKeyRecord(ServerKeyRecord& r);

// Installation step: stores the public key (big-endian bytes, 1..33 bytes
// each; the exponent is left-filled with zeros to 32 bytes) scrambled in the
// registry file. False with *error set on bad input or a write failure.
bool WriteServerKey(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent,
                    std::string* error, const std::string& registryPath = {});

// Reads and restores the two records on the first successful call of the
// process and returns the restored ones afterwards. False with *error set
// when the key is not installed or malformed.
bool RestoreServerKeyRecords(ServerKeyRecord& exponent, ServerKeyRecord& modulus, std::string* error,
                             const std::string& registryPath = {});

// Drops the restored records so that the next call reads the registry again
// (after the installation rewrote the key).
void ForgetServerKeyRecords();

} // namespace tarvik
