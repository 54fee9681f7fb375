// Argument checks of the session-key slot functions.

#include "slot/keys/SlotSKeyCheck.h"

#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "slot/keys/SlotSm2Recovery.h"

uint32_t SlotSKeyAlgKeyLen(uint32_t algorithm, uint32_t* keyLength) {
    switch (algorithm) {
        case KV_SYMM_DES:
            *keyLength = 8;
            return 0;
        case KV_SYMM_3DES_2KEY:
        case KV_SYMM_AES128:
        case KV_SYMM_SSF33:
        case KV_SYMM_SM1:
        case KV_SYMM_SM4:
            *keyLength = 16;
            return 0;
        case KV_SYMM_3DES_3KEY:
        case KV_SYMM_AES192:
            *keyLength = 24;
            return 0;
        case KV_SYMM_AES256:
            *keyLength = 32;
            return 0;
        default:
            // *keyLength keeps the caller's value here, so it may be read only after a result of
            // 0.
            return KV_ERR_SLOT_BAD_ARG;
    }
}

uint32_t SlotSKeyCheckParams(uint32_t algorithm, uint32_t needNone,
                             const BlkAsymKeyTag* wrappingKey, const uint8_t* output,
                             const uint32_t* outputLength) {
    uint32_t keyLen = 0;
    if (SlotSKeyAlgKeyLen(algorithm, &keyLen) != 0) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // Creation passes needNone 1 and may go without a wrapping key; export passes 0, so this
    // branch refuses it whatever the outputs are.
    if (wrappingKey == nullptr) {
        return output == nullptr && outputLength == nullptr && needNone == 1 ? 0
                                                                             : KV_ERR_SLOT_BAD_ARG;
    }
    const uint32_t size = wrappingKey->keyLen;
    uint32_t wrapped = 0;
    if (wrappingKey->algorithm == KV_ASYM_RSA && (size == 128 || size == 256 || size == 512)) {
        wrapped = size;
    } else if (wrappingKey->algorithm == KV_ASYM_SM2 && size == KV_SM2_KEY_LEN) {
        // A 16-byte SM4 key under SM2 needs 16 + 96 = 112 bytes; under a 256-byte RSA key it needs
        // 256.
        wrapped = keyLen + KV_SLOT_SM2_CIPHER_FIXED;
    } else {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // A size question: the wrapping key has been checked by now, outputLength has not.
    if (output == nullptr) {
        return 0;
    }
    if (outputLength == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // *outputLength is only compared here, never set to the needed length.
    return *outputLength >= wrapped ? 0 : KV_ERR_SLOT_SMALL_BUFFER;
}
