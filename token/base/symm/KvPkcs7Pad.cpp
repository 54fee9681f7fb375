#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "base/symm/KvSymmCtx.h"

uint32_t KvPkcs7Pad(uint32_t block, const uint8_t* in, uint32_t len, uint8_t* out,
                    uint32_t* outLen) {
    if (block == 0 || block > 0xFF || (in == nullptr && len != 0) || outLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t n = block - len % block;
    if (len > UINT32_MAX - n) {
        return KV_ERR_INVALID_LENGTH;
    }
    uint32_t rc = KV_OK;
    if (!KvOutputRoom(out, len + n, outLen, &rc)) {
        return rc;
    }
    if (len != 0) {
        std::memmove(out, in, len);
    }
    std::memset(out + len, static_cast<int>(n), n);
    *outLen = len + n;
    return KV_OK;
}

uint32_t KvPkcs7Unpad(uint32_t block, const uint8_t* data, uint32_t len, uint32_t* plainLen) {
    if (data == nullptr || len == 0 || plainLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t n = data[len - 1];
    if (n == 0 || n > block || n > len) {
        return KV_ERR_INVALID_LENGTH;
    }
    // Every pad byte is looked at, whatever the first wrong one, so that a corrupted message
    // is refused instead of handed out with garbage at its end.
    uint8_t diff = 0;
    for (uint32_t i = len - n; i < len; ++i) {
        diff |= static_cast<uint8_t>(data[i] ^ n);
    }
    if (diff != 0) {
        return KV_ERR_INVALID_LENGTH;
    }
    *plainLen = len - n;
    return KV_OK;
}
