#include "KvRandom.h"

#include <cstdio>

#include "KvMem.h"
#include "KvRandPool.h"
#include "KvResult.h"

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

void KvGetRandCount(uint8_t* buffer, uint8_t n) {
    if (buffer == nullptr || n == 0) {
        return;
    }
    uint8_t stir[16];
    if (tinyRandBytesEx(stir, sizeof stir) == KV_OK) {
        tinyRandSeed(stir, sizeof stir);
    }
    KvMemSafeClear(stir, sizeof stir);
    for (uint32_t i = 0; i < n; ++i) {
        buffer[i] = static_cast<uint8_t>(i + 1);
    }
    for (uint32_t i = n; i >= 1; --i) {
        uint8_t r = 0;
        tinyRandBytes(&r, 1);
        const uint32_t j = r % i;
        if (j != i - 1) {
            const uint8_t t = buffer[i - 1];
            buffer[i - 1] = buffer[j];
            buffer[j] = t;
        }
    }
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
