#include "crypto/rand/KvRandom.h"

#include <cstdio>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandPool.h"
#include "platform/base/KvResult.h"

void KvGetRand(void* buffer, uint32_t n) {
    if (buffer != nullptr && n != 0) {
        tinyRandBytesEx(buffer, n);
    }
}

uint32_t KvGetRandNoZeroChecked(void* buffer, uint32_t n) {
    if (buffer == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t rc = tinyRandBytesEx(out, n);
    for (uint32_t i = 0; i < n && rc == KV_OK; ++i) {
        while (out[i] == 0 && rc == KV_OK) {
            rc = tinyRandBytes(&out[i], 1);
        }
    }
    if (rc != KV_OK) {
        KvMemSafeClear(out, n);
    }
    return rc;
}

void KvGetRandNoZero(void* buffer, uint32_t n) {
    KvGetRandNoZeroChecked(buffer, n);
}

namespace {

// Uniform in [0, bound) for 1 <= bound <= 256: bytes at or above the largest multiple of
// bound are drawn again, since a plain remainder favours the small values.
uint32_t RandBelow(uint32_t bound, uint32_t* value) {
    const uint32_t limit = 256 - 256 % bound;
    uint8_t r = 0;
    do {
        const uint32_t rc = tinyRandBytes(&r, 1);
        if (rc != KV_OK) {
            return rc;
        }
    } while (r >= limit);
    *value = r % bound;
    return KV_OK;
}

}  // namespace

uint32_t KvGetRandCountChecked(uint8_t* buffer, uint8_t n) {
    if (buffer == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t stir[16];
    uint32_t rc = tinyRandBytesEx(stir, sizeof stir);
    if (rc == KV_OK) {
        tinyRandSeed(stir, sizeof stir);
    }
    KvMemSafeClear(stir, sizeof stir);
    for (uint32_t i = 0; i < n; ++i) {
        buffer[i] = static_cast<uint8_t>(i + 1);
    }
    // Fisher-Yates from the end.
    for (uint32_t i = n; i >= 2 && rc == KV_OK; --i) {
        uint32_t j = 0;
        rc = RandBelow(i, &j);
        const uint8_t t = buffer[i - 1];
        buffer[i - 1] = buffer[j];
        buffer[j] = t;
    }
    if (rc != KV_OK) {
        KvMemSafeClear(buffer, n);
    }
    return rc;
}

void KvGetRandCount(uint8_t* buffer, uint8_t n) {
    KvGetRandCountChecked(buffer, n);
}

void KvGenUuid(char* output, uint32_t capacity) {
    if (output == nullptr || capacity == 0) {
        return;
    }
    KvMemSet(output, 0, capacity);
    uint8_t b[16];
    if (capacity <= 36 || tinyRandBytesEx(b, sizeof b) != KV_OK) {
        return;
    }
    std::snprintf(output, capacity,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    KvMemSafeClear(b, sizeof b);
}
