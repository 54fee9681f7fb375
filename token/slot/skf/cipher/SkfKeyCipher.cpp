/*
 * Routes each cipher operation on a session key by the record's onHost flag, either to a software
 * context inside the record or to the key object in the slot layer. The host side keeps its
 * progress in hostDirection: a successful start sets it, updates read it, and a completed final or
 * whole-message call sets it back to kNone. An operation must therefore be started before data is
 * fed, and started again after it has finished. For a slot key no such progress is kept here, and
 * the calls are simply passed on.
 */
#include "slot/skf/cipher/SkfKeyCipher.h"

#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/SkfResult.h"
#include "slot/skf/cipher/SkfTempKey.h"

namespace {

// These are the values of hostDirection. They differ from the 0 or 1 of the encrypt flag so that
// "nothing started" has a value of its own; HostDirection turns them back into the flag.
constexpr uint32_t kNone = 0;
constexpr uint32_t kEncrypt = 1;
constexpr uint32_t kDecrypt = 2;

uint32_t HostMode(uint32_t skfMode, uint32_t* mode) {
    switch (skfMode) {
        case SKF_MODE_ECB:
            *mode = KV_SYMM_MODE_ECB;
            return KV_OK;
        case SKF_MODE_CBC:
            *mode = KV_SYMM_MODE_CBC;
            return KV_OK;
        default:
            // *mode stays unwritten here, and the error in rc makes HostStart skip the steps that
            // would use it.
            return SAR_NOTSUPPORTYETERR;
    }
}

// Mode and algorithm are read from the key record, not from params, which supplies the IV, the
// padding and the direction. Each step runs only if the one before succeeded.
uint32_t HostStart(SkfKeyRecord* key, const SlotCipherParams& params) {
    uint32_t mode = 0;
    uint32_t block = 0;
    uint32_t rc = HostMode(key->mode, &mode);
    if (rc == KV_OK) {
        rc = KvSymmGetInfo(key->keyType, &block, nullptr);
    }
    if (rc == KV_OK) {
        rc = KvSymmCtxInit(&key->host, 0, key->keyType, block, key->plainKey, key->plainKeyLen,
                           params.iv, params.ivLen, mode, params.padding);
    }
    // A failed start also clears the direction left by an earlier operation, so later updates get
    // SAR_FAIL instead of running on a context that was not set up.
    key->hostDirection = rc == KV_OK ? (params.encrypt != 0 ? kEncrypt : kDecrypt) : kNone;
    return rc;
}

// The started direction as KvSymmCtx takes it; SAR_FAIL when nothing was started.
uint32_t HostDirection(const SkfKeyRecord& key, uint32_t* encrypt) {
    if (key.hostDirection == kNone) {
        return SAR_FAIL;
    }
    *encrypt = key.hostDirection == kEncrypt ? 1 : 0;
    return KV_OK;
}

uint32_t HostUpdate(SkfKeyRecord* key, const uint8_t* in, uint32_t length, uint8_t* out,
                    uint32_t* outLength) {
    uint32_t encrypt = 0;
    const uint32_t rc = HostDirection(*key, &encrypt);
    if (rc != KV_OK) {
        return rc;
    }
    // Empty input gives empty output without a call to the context. The direction is checked
    // first, so even an empty update fails if nothing was started.
    if (length == 0) {
        *outLength = 0;
        return KV_OK;
    }
    return KvSymmCtxUpdate(&key->host, encrypt, out, outLength, in, length);
}

uint32_t HostFinal(SkfKeyRecord* key, uint8_t* out, uint32_t* outLength) {
    uint32_t encrypt = 0;
    uint32_t rc = HostDirection(*key, &encrypt);
    if (rc == KV_OK) {
        rc = KvSymmCtxFinal(&key->host, encrypt, out, outLength);
    }
    // A null output only asks for the length, so the operation stays open for the call that brings
    // a buffer. It also stays open when the final call fails.
    if (rc == KV_OK && out != nullptr) {
        key->hostDirection = kNone;
    }
    return rc;
}

uint32_t HostWhole(SkfKeyRecord* key, const uint8_t* in, uint32_t length, uint8_t* out,
                   uint32_t* outLength) {
    uint32_t encrypt = 0;
    uint32_t rc = HostDirection(*key, &encrypt);
    if (rc == KV_OK) {
        rc = KvSymmCtxOneShot(&key->host, encrypt, out, outLength, in, length);
    }
    // Any success ends the operation, with no test for a null output as in HostFinal: SKF_Encrypt
    // and SKF_Decrypt answer that query themselves before they get here.
    if (rc == KV_OK) {
        key->hostDirection = kNone;
    }
    return rc;
}

}  // namespace

uint32_t SkfKeyStart(SkfKeyRecord* key, const SlotCipherParams& params) {
    return key->onHost != 0 ? HostStart(key, params)
                            : SkfFromSlot(SlotCall_SKeyOperationInit(key->slotKey, &params));
}

uint32_t SkfKeyUpdate(SkfKeyRecord* key, const uint8_t* in, uint32_t length, uint8_t* out,
                      uint32_t* outLength) {
    return key->onHost != 0
               ? HostUpdate(key, in, length, out, outLength)
               : SkfSKeyFeed(key->slotKey, in, length, out, outLength, KV_SKF_MAX_BLOCK);
}

uint32_t SkfKeyFinal(SkfKeyRecord* key, uint8_t* out, uint32_t* outLength) {
    return key->onHost != 0
               ? HostFinal(key, out, outLength)
               : SkfFromSlot(SlotCall_SKeyOperationFinal(key->slotKey, out, outLength));
}

uint32_t SkfKeyWhole(SkfKeyRecord* key, const uint8_t* in, uint32_t length, uint8_t* out,
                     uint32_t* outLength) {
    return key->onHost != 0 ? HostWhole(key, in, length, out, outLength)
                            : SkfSKeyWhole(key->slotKey, in, length, out, outLength);
}
