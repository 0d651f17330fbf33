// ConvertIdCodes unpacking over arbitrary cipher texts: never reads past the
// text's end, writes exactly 16 bytes of each number, and only characters of
// the code alphabet, digits and "?".
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> cipher(data, data + size);
    cipher.push_back(0);
    if (cipher[0] == 0) return 0;  // packing
    char first[18], second[18];
    std::memset(first, 0x5A, sizeof first);
    std::memset(second, 0x5A, sizeof second);
    ConvertIdCodes(cipher.data(), first, second);
    for (const char* id : {first, second}) {
        if (id[15] != 0 || id[16] != 0x5A || id[17] != 0x5A) std::abort();
        for (int i = 0; i < 15; ++i)
            if (id[i] != '?' && !std::strchr(latchet::kCodeAlphabet, id[i])) std::abort();
    }
    if (std::memcmp(first, "??????", 6) != 0 || std::memcmp(second + 4, "??", 2) != 0) std::abort();
    return 0;
}

#include <string>

#include "replay_main.h"

std::vector<fuzzreplay::Input> fuzzSeeds()
{
    using fuzzreplay::text;
    const std::string lead(58, '7');
    return {
        text(lead + "044/3+/<68-1>>075-*/15>>"),
        text(lead + ">>>>" + "//////////" + "<<<<<<<<<<" + "0123"),
        text(lead + "044/3+/<68-1>?"),
        text(std::string(200, '>')),
        text("?"),
    };
}
