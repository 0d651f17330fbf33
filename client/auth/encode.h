// The ENCODE value of an authentication request: the query enciphered with
// DES under a fresh session key, the session key enciphered with the
// service's RSA key, both as lower-case hex behind the header "kkkkLLLLPPPP";
// in the signing area "JX" signed by the signing control and sent as "JXCA"
// followed by the signed text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tarvik {

inline constexpr size_t kMaxQueryBytes = 984;
inline constexpr size_t kMaxEncodeChars = 2047;

// "%02d%02d%02d%02d%02d%02d%03d%04X": year % 100, month, day, hour, minute,
// second, milliseconds, low 16 bits of the tick counter.
std::string RequestStamp(const plat::LocalTime& t, uint32_t tick);
std::string RequestStamp();  // now

// First 8 bytes of the MD5 of the stamp's characters followed by the salt
// (a text without NUL).
std::array<uint8_t, 8> SessionKey(std::string_view stamp, std::string_view salt = {});

// The unsigned value of a query under a given session key, with the installed
// service key. Throws AuthError when the key is missing or a limit is exceeded.
std::string EncodeValue(std::string_view query, const std::array<uint8_t, 8>& sessionKey);

// The whole encoding of one request (query as 8-bit text): fresh stamp and
// session key, value, and in area "JX" the signed form. A signing failure
// shows "错误码：..." under "系统提示" and keeps the unsigned value.
std::string EncodeAuthRequest(std::string_view query, const std::string& programFolder);

} // namespace tarvik
