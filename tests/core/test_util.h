// Shared helpers of the core tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fill.h"
#include "platform/message.h"

namespace tarvik::test {

// A cipher line of 36 symbols whose 4 check symbols are right. seed picks
// the data symbols; the check digits a-f are written as their symbols.
inline std::string ValidCipherLine(unsigned seed) {
    static const char symbols[] = "0123456789*+<->/";
    std::string data;
    for (int i = 0; i < kCipherDataLength; ++i) {
        seed = seed * 1103515245u + 12345u;
        data += symbols[(seed >> 16) % 16];
    }
    std::string mapped;
    for (char c : data) mapped += CipherHexDigit(c);
    const uint16_t crc = Crc16X25(mapped.data(), mapped.size());
    static const char asSymbol[] = "0123456789*+<->/";
    for (int shift = 12; shift >= 0; shift -= 4) data += asSymbol[(crc >> shift) & 15];
    return data;
}

inline std::string ValidCipher(int lines, unsigned seed = 1) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += ValidCipherLine(seed + 17u * static_cast<unsigned>(i));
    return s;
}

// Records every message box instead of showing it.
struct MessageRecorder {
    std::vector<plat::Message> messages;
    plat::MessageSink previous;
    MessageRecorder() {
        previous = plat::setMessageSink([this](const plat::Message& m) {
            messages.push_back(m);
            return static_cast<int>(plat::kIdOk);
        });
    }
    ~MessageRecorder() { plat::setMessageSink(previous); }
};

} // namespace tarvik::test
