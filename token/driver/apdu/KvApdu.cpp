#include "driver/apdu/KvApdu.h"

#include "platform/base/KvMem.h"
#include "crypto/symm/KvSymm.h"

uint32_t KvApduPutBytes(uint8_t* destination, uint32_t room, const uint8_t* source,
                        uint32_t count) {
    if (destination == nullptr || source == nullptr ||
        KvMemCpy(destination, room, source, count) != KV_OK) {
        return 0;
    }
    return count;
}

uint32_t KvTokSymmAlgId(uint32_t symmBit, uint32_t mode) {
    uint32_t modeCode = 0;
    switch (mode) {
        case KV_TOK_MODE_ECB:
            modeCode = 0x01;
            break;
        case KV_TOK_MODE_CBC:
            modeCode = 0x02;
            break;
        case KV_TOK_MODE_CFB:
            modeCode = 0x04;
            break;
        case KV_TOK_MODE_OFB:
            modeCode = 0x08;
            break;
        case KV_TOK_MODE_MAC:
            modeCode = 0x10;
            break;
        default:
            return 0;
    }
    switch (symmBit) {
        // The GM/T 0006 identifiers.
        case KV_SYMM_SM1:
            return 0x100 | modeCode;
        case KV_SYMM_SSF33:
            return 0x200 | modeCode;
        case KV_SYMM_SM4:
            return 0x400 | modeCode;
        // The token's own identifiers of the other block ciphers.
        case KV_SYMM_DES:
        case KV_SYMM_3DES_2KEY:
        case KV_SYMM_3DES_3KEY:
        case KV_SYMM_AES128:
        case KV_SYMM_AES192:
        case KV_SYMM_AES256:
            return 0x80000000u + symmBit * 256 + modeCode;
        default:
            return 0;
    }
}

uint8_t KvTokHashCode(KvHashAlgId id) {
    static const uint8_t kCodes[] = {2, 3, 4, 5, 1};  // from SHA-1 on, in KvHashAlgId order
    if (id == KV_HASH_SM3 || (id >= KV_HASH_SHA1 && id <= KV_HASH_SHA512)) {
        return kCodes[id - KV_HASH_SHA1];
    }
    return KV_TOK_HASH_NONE;
}

uint32_t KvApduCopyStrict(const uint8_t* answer, uint32_t count, uint8_t* out, uint32_t* outLen) {
    if (outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    if (out == nullptr) {
        *outLen = count;
        return KV_OK;
    }
    if (*outLen < count) {
        *outLen = count;
        return KV_ERR_APDU_TOO_LONG;
    }
    KvMemCpy(out, *outLen, answer, count);
    *outLen = count;
    return KV_OK;
}
