#pragma once
// The asymmetric key record: one fixed layout for RSA, SM2 and named-curve keys.
//
// The record is copied whole between layers, embedded in other records and kept in the
// token cache shared between processes, so its size and field positions are an interface.
// Numbers are big-endian; creators clear the whole record first, so unused bytes are zero.
// A public-key record has d (and for RSA the CRT parts) zero.

#include <cstddef>
#include <cstdint>

#include "platform/base/KvResult.h"

// Algorithm word of a key record.
enum KvAsymAlgId : uint32_t {
    KV_ASYM_RSA = 1,
    KV_ASYM_SM2 = 2,  // GM/T 0003 curve, 32-byte key
    // A curve named in algorithm parameters; a result of object-identifier mapping only,
    // never held in a record.
    KV_ASYM_EC = 3,
    KV_ASYM_SECP192R1 = 0x101,
    KV_ASYM_SECP224R1 = 0x102,
    KV_ASYM_SECP256R1 = 0x103,
    KV_ASYM_SECP384R1 = 0x104,
    KV_ASYM_SECP521R1 = 0x105,
    KV_ASYM_SECP192K1 = 0x111,
    KV_ASYM_SECP224K1 = 0x112,
    KV_ASYM_SECP256K1 = 0x113,
};

// Set in the ids of the named curves of the curve table; selects the named-curve layout.
constexpr uint32_t KV_ASYM_NAMED_CURVE_BIT = 0x100;

constexpr uint32_t KV_ASYM_KEY_RECORD_SIZE = 2828;
constexpr uint32_t KV_RSA_MAX_MOD_LEN = 512;  // bytes (4,096 bits)
constexpr uint32_t KV_SM2_KEY_LEN = 32;
constexpr uint32_t KV_ECC_MAX_COORD_LEN = 256;  // room for x and y of a named curve

// RSA: n and d in their first key-length bytes, the CRT parts in their first
// key-length / 2 bytes, e in its first eLen bytes.
struct BlkRsaKeyTag {
    uint32_t eLen;
    uint8_t e[512];
    uint8_t n[512];
    uint8_t d[512];
    uint8_t p[256];
    uint8_t q[256];
    uint8_t dp[256];
    uint8_t dq[256];
    uint8_t qinv[256];
};

// SM2: 32 bytes each; the rest of the record stays zero.
struct BlkSm2KeyTag {
    uint8_t x[32];
    uint8_t y[32];
    uint8_t d[32];
};

// Named curve: each number in its first L bytes (L = the curve's key length).
struct BlkEccKeyTag {
    uint8_t x[256];
    uint8_t y[256];
    uint8_t d[2308];
};

struct BlkAsymKeyTag {
    uint32_t algorithm;  // KvAsymAlgId
    uint32_t keyLen;     // bytes: RSA modulus length, 32 for SM2, L for a named curve
    union {
        BlkRsaKeyTag rsa;
        BlkSm2KeyTag sm2;
        BlkEccKeyTag ecc;
    };
};

static_assert(sizeof(BlkAsymKeyTag) == KV_ASYM_KEY_RECORD_SIZE, "key record size");
static_assert(offsetof(BlkAsymKeyTag, keyLen) == 4, "key length offset");
static_assert(offsetof(BlkAsymKeyTag, rsa.eLen) == 8, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.e) == 12, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.n) == 524, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.d) == 1036, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.p) == 1548, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.q) == 1804, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.dp) == 2060, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.dq) == 2316, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, rsa.qinv) == 2572, "RSA layout");
static_assert(offsetof(BlkAsymKeyTag, sm2.x) == 8, "SM2 layout");
static_assert(offsetof(BlkAsymKeyTag, sm2.y) == 40, "SM2 layout");
static_assert(offsetof(BlkAsymKeyTag, sm2.d) == 72, "SM2 layout");
static_assert(offsetof(BlkAsymKeyTag, ecc.x) == 8, "named-curve layout");
static_assert(offsetof(BlkAsymKeyTag, ecc.y) == 264, "named-curve layout");
static_assert(offsetof(BlkAsymKeyTag, ecc.d) == 520, "named-curve layout");

// The output-size rule of the asymmetric operations: a null output asks for the size (result
// 0, or KV_ERR_INVALID_PARAM without a length pointer); a capacity below the size gets the size
// and KV_ERR_BUFFER_TOO_SMALL; a null length pointer skips the check. True when the rule
// answered the call (*rc holds the result), false when the output may be written.
inline bool KvAsymSizeAnswered(uint32_t size, const uint8_t* output, uint32_t* outputLen,
                               uint32_t* rc) {
    if (output == nullptr) {
        *rc = outputLen == nullptr ? KV_ERR_INVALID_PARAM : KV_OK;
        if (outputLen != nullptr) {
            *outputLen = size;
        }
        return true;
    }
    if (outputLen != nullptr && *outputLen < size) {
        *outputLen = size;
        *rc = KV_ERR_BUFFER_TOO_SMALL;
        return true;
    }
    return false;
}

// Whether a record holds an SM2 key (of the only SM2 key length); false for null.
inline bool KvAsymIsSm2(const BlkAsymKeyTag* key) {
    return key != nullptr && key->algorithm == KV_ASYM_SM2 && key->keyLen == KV_SM2_KEY_LEN;
}

// Whether an algorithm word names a curve of the curve table other than SM2.
inline bool KvAsymIsNamedCurve(uint32_t alg) {
    return (alg & KV_ASYM_NAMED_CURVE_BIT) != 0;
}
