#pragma once
// What the token driver uses of the SKF interface's conversions (KvSkfConvert, SkfConvert.h,
// a library below the driver) and the slot layer's hash context record.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "crypto/hash/KvHash.h"

// The SKF algorithms of a session key: KvSymmAlgId bits 1, 2, 4, 256, 512 and 1024, written
// back unchanged; any other value SAR_NOTSUPPORTYETERR.
uint32_t SkfCheckSymmAlg(uint32_t algorithm, uint32_t* symmAlg);

// The GM/T 0016 ECCCIPHERBLOB (164 bytes before the cipher) of a raw SM2 cipher
// x(32) y(32) hash(32) cipher, into a blob of blobCapacity bytes.
struct Struct_ECCCIPHERBLOB;
uint32_t SkfRawToEccCipherBlob(const uint8_t* raw, uint32_t length, Struct_ECCCIPHERBLOB* blob,
                               uint32_t blobCapacity);

// A key record as a GM/T 0016 key blob: (0x20100, public) the 132-byte ECCPUBLICKEYBLOB.
constexpr uint32_t KV_SKF_ALG_RSA = 0x10000;
constexpr uint32_t KV_SKF_ALG_SM2 = 0x20100;
uint32_t SkfKeyToBlob(const BlkAsymKeyTag* key, uint32_t algorithm, uint32_t privateFlag,
                      void* blob);

// The slot layer's hash context behind a hash handle, as the driver's verification reads it.
struct BlkSlotHashCtxTag {
    KvHashAlgId hashAlg;
    uint32_t useSignerId;  // 1: hash the SM2 Z value first
    uint8_t signerId[64];
    uint32_t signerIdLen;
    uint8_t midValue[64];
    uint32_t midValueLen;  // all bits set: no mid value
    const uint8_t* data;
    uint32_t dataLen;
};
constexpr uint32_t KV_SLOT_NO_MID_VALUE = 0xFFFFFFFF;
