#pragma once
// The compact key record of the older slot entries (28, 30, 31, 35, 61, 62, 98): RSA keys of at
// most 2,048 bits or SM2 keys, in 1,420 bytes. The newer entries take the full BlkAsymKeyTag;
// the older ones convert on the way in and out. The layout crosses the slot table.

#include <cstddef>
#include <cstdint>

#include "crypto/asym/KvAsymKey.h"

constexpr uint32_t KV_SLOT_COMPACT_RSA_MAX = 256;  // bytes of modulus

struct BlkRsaKeyCompactTag {
    uint32_t eLen;
    uint8_t e[256];
    uint8_t n[256];
    uint8_t d[256];
    uint8_t p[128];
    uint8_t q[128];
    uint8_t dp[128];
    uint8_t dq[128];
    uint8_t qinv[128];
};

struct BlkAsymKeyCompactTag {
    uint32_t algorithm;  // KvAsymAlgId: 1 RSA, 2 SM2
    uint32_t keyLen;     // bytes
    union {
        BlkRsaKeyCompactTag rsa;
        BlkSm2KeyTag sm2;
    };
};
static_assert(sizeof(BlkAsymKeyCompactTag) == 1420, "compact key record size");
static_assert(offsetof(BlkAsymKeyCompactTag, rsa.e) == 12, "compact RSA layout");
static_assert(offsetof(BlkAsymKeyCompactTag, rsa.n) == 268, "compact RSA layout");
static_assert(offsetof(BlkAsymKeyCompactTag, rsa.d) == 524, "compact RSA layout");
static_assert(offsetof(BlkAsymKeyCompactTag, rsa.p) == 780, "compact RSA layout");
static_assert(offsetof(BlkAsymKeyCompactTag, sm2.x) == 8, "compact SM2 layout");

// Both conversions clear the whole target first. RSA keys longer than 256 bytes give
// 0xE0603004; algorithms other than RSA and SM2 copy nothing and succeed.
uint32_t SlotKeyCompactToFull(const BlkAsymKeyCompactTag* compact, BlkAsymKeyTag* full);
uint32_t SlotKeyFullToCompact(const BlkAsymKeyTag* full, BlkAsymKeyCompactTag* compact);
