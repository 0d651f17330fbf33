#include "jqnet.h"

#include <nettle/des.h>

namespace tarvik {

namespace {
des_ctx g_des{};
}

void DesSetKey(const uint8_t key[8]) {
    // The return value only flags weak keys; the schedule is set either way.
    (void)des_set_key(&g_des, key);
}

bool DesEncryptBlocks(uint8_t* buf, int n) {
    if (!buf || n < 1) return false;
    des_encrypt(&g_des, static_cast<size_t>(n) * DES_BLOCK_SIZE, buf, buf);
    return true;
}

} // namespace tarvik
