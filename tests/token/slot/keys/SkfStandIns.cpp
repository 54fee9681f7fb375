// The SKF face's services that the token driver calls, in the forms the driver declares, for
// tests that link the slot layer without the SKF face.

#include <cstring>

#include "KvSlotDriverServices.h"
#include "KvSymm.h"

uint32_t SkfCheckSymmAlg(uint32_t algorithm, uint32_t* symmAlg) {
    uint32_t block = 0, keyLen = 0;
    const bool known = algorithm == KV_SYMM_DES || algorithm == KV_SYMM_3DES_2KEY ||
                       algorithm == KV_SYMM_3DES_3KEY || algorithm == KV_SYMM_SSF33 ||
                       algorithm == KV_SYMM_SM1 || algorithm == KV_SYMM_SM4;
    if (!known || KvSymmGetInfo(algorithm, &block, &keyLen) != 0) {
        return KV_SAR_NOT_SUPPORTED;
    }
    *symmAlg = algorithm;
    return 0;
}

// ECCCIPHERBLOB: x and y right-aligned in 64-byte fields, hash, u32 cipher length, cipher.
uint32_t SkfRawToEccCipherBlob(const uint8_t* raw, uint32_t length, uint8_t* blob) {
    constexpr uint32_t kHead = 96;
    constexpr uint32_t kCipherAt = 164;
    if (raw == nullptr || blob == nullptr || length <= kHead) {
        return KV_SAR_INVALID_PARAM;
    }
    const uint32_t cipherLen = length - kHead;
    memset(blob, 0, kCipherAt);
    memcpy(blob + 32, raw, 32);
    memcpy(blob + 96, raw + 32, 32);
    memcpy(blob + 128, raw + 64, 32);
    memcpy(blob + 160, &cipherLen, sizeof(cipherLen));
    memcpy(blob + kCipherAt, raw + kHead, cipherLen);
    return 0;
}

// ECCPUBLICKEYBLOB: bit length, x and y right-aligned in 64-byte fields.
uint32_t SkfKeyToBlob(const BlkAsymKeyTag* key, uint32_t algorithm, uint32_t privateFlag,
                      uint8_t* blob) {
    if (key == nullptr || blob == nullptr || algorithm != KV_SKF_ALG_SM2 || privateFlag != 0 ||
        key->keyLen != KV_SM2_KEY_LEN) {
        return KV_SAR_INVALID_PARAM;
    }
    memset(blob, 0, 132);
    const uint32_t bits = key->keyLen * 8;
    memcpy(blob, &bits, sizeof(bits));
    memcpy(blob + 4 + 32, key->sm2.x, 32);
    memcpy(blob + 68 + 32, key->sm2.y, 32);
    return 0;
}
