/*
 * Hashes a text with nettle and gives the digest as bytes and as hexadecimal text.
 */
#include "md5.h"

#include <cstring>
#include <nettle/md5.h>

namespace tarvik {

Md5Digest Md5OfText(const char* text) {
    Md5Digest d{};
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, std::strlen(text), reinterpret_cast<const uint8_t*>(text));
    md5_digest(&ctx, MD5_DIGEST_SIZE, d.bytes.data());
    static const char digits[] = "0123456789abcdef";
    d.hex.reserve(32);
    for (uint8_t b : d.bytes) {
        // High half first: 0xA7 becomes "a7".
        d.hex += digits[b >> 4];
        d.hex += digits[b & 15];
    }
    return d;
}

} // namespace tarvik
