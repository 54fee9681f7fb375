// Entries 34, 128 and 35: signing a hash context's digest on the token with a container key,
// and verifying a signature of it on the host.

#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "slot/hash/SlotHash.h"
#include "slot/hash/SlotHashCtx.h"
#include "slot/keys/SlotCntFrame.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotWiped.h"

namespace {

// Signs a hash context's digest with a container key, or verifies a signature over it with a
// public key from the caller. Both paths find the context on the device leased by the entry
// function, have SlotHashCtxFinishForSign settle signDigest, run an optional hook and pass the
// digest to the token driver. The context must be finished and must live on the same device as the
// container or slot. Signing reads the container's public key and usage first, because they decide
// how the digest is formed.
constexpr uint32_t kUsageVerify = 3;
constexpr uint32_t kKeyPairFlag = 0x2;

// The public key and usage of a container side that holds a key pair.
uint32_t SignerKey(const SlotDeviceObject* device, const BlkSlotCntIdsTag& ids, KvKeySpec keySpec,
                   BlkAsymKeyTag* key, uint32_t* usage) {
    BlkTokenCntInfoOutTag info = {};
    uint32_t rc = SLOT_DRIVER(device, KvTokCntGetInfo, KV_TOK_FN_CNT_GET_INFO, ids.slot, ids.app,
                              ids.cnt, &info);
    if (rc != 0) {
        return rc;
    }
    const BlkTokenCntSideInfoTag& side =
        KvRaw(keySpec) == KV_SLOT_KEY_SIGNING ? info.sign : info.exch;
    // Tested before the key is read, so an empty side gets its own error code. Flags of 0x3 pass,
    // flags of 0x1 do not.
    if ((side.keyFlags & kKeyPairFlag) == 0) {
        return KV_ERR_SLOT_NO_KEY_PAIR;
    }
    if ((rc = SLOT_DRIVER(device, KvTokCntReadPubKey, KV_TOK_FN_CNT_READ_PUB_KEY, ids.slot, ids.app,
                          ids.cnt, KvRaw(keySpec), key)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device, KvTokCntGetKeyUsage, KV_TOK_FN_CNT_GET_KEY_USAGE, ids.slot, ids.app,
                       ids.cnt, KvRaw(keySpec), usage);
}

uint32_t Sign(SlotDeviceObject* device, const BlkSlotCntIdsTag& ids, KvKeySpec keySpec,
              uint32_t hashHandle, uint8_t* signature, uint32_t* signatureLength) {
    if (signatureLength == nullptr || !SlotKeyPairValid(keySpec)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    BlkAsymKeyTag key = {};
    uint32_t usage = 0;
    uint32_t rc = SignerKey(device, ids, keySpec, &key, &usage);
    if (rc != 0) {
        return rc;
    }
    SlotHashCtx* ctx = SlotHashCtxFind(device, hashHandle);
    if (ctx == nullptr) {
        return KV_ERR_SLOT_BAD_HANDLE;
    }
    // This also happens on a mere length query. The digest is fixed then, and the following call
    // that really signs finds the context prepared and uses the same one.
    if ((rc = SlotHashCtxFinishForSign(ids.slot, ctx, key, usage, 0)) != 0) {
        return rc;
    }
    // This hook is required, unlike beforeSignHash, because without it the signature size is
    // unknown.
    if (KvSlotHooks.slots.signatureLength == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    uint32_t needed = 0;
    // The hook takes the key size in bits: a keyLen of 32 becomes 256.
    if ((rc = KvSlotHooks.slots.signatureLength(ids.slot, key.algorithm, key.keyLen * 8,
                                                ctx->signInfo.dataType, &needed)) != 0) {
        return rc;
    }
    // Both cases write back the needed size, but only a null signature counts as a query and
    // succeeds. If 64 bytes are needed, a 40-byte buffer gets KV_ERR_SLOT_BAD_ARG and a length of
    // 64.
    if (signature == nullptr || *signatureLength < needed) {
        const bool query = signature == nullptr;
        *signatureLength = needed;
        return query ? 0 : KV_ERR_SLOT_BAD_ARG;
    }
    // Placed after the size check, so the hook does not run for a query or a short buffer. A
    // nonzero result ends the call before the token signs.
    if (KvSlotHooks.slots.beforeSignHash != nullptr &&
        (rc = KvSlotHooks.slots.beforeSignHash(ids.slot, &ctx->signInfo, &key)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device, KvTokCntSignHash, KV_TOK_FN_CNT_SIGN_HASH, ids.slot, ids.app,
                       ids.cnt, KvRaw(keySpec), ctx->hashCode, ctx->signDigest, ctx->signDigestLen,
                       0u, signature, signatureLength);
}

uint32_t Verify(SlotDeviceObject* device, uint32_t slot, const BlkAsymKeyTag* publicKey,
                uint32_t hashHandle, const uint8_t* signature, uint32_t signatureLength) {
    // Looked up before the other arguments are checked, so an unknown handle is reported ahead of
    // a null key or signature.
    SlotHashCtx* ctx = SlotHashCtxFind(device, hashHandle);
    if (ctx == nullptr) {
        return KV_ERR_SLOT_BAD_HANDLE;
    }
    if (signature == nullptr || publicKey == nullptr ||
        (publicKey->algorithm != KV_ASYM_RSA && publicKey->algorithm != KV_ASYM_SM2)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The value 3 has bit 0x2 set, so the loaded signing parameters are kept unless the data is
    // one whole DER sequence. With that bit clear they would be reset to plain data.
    uint32_t rc = SlotHashCtxFinishForSign(slot, ctx, *publicKey, kUsageVerify, 0);
    if (rc != 0) {
        return rc;
    }
    CSlotKeyRecord key;  // the hook takes a mutable record
    *key = *publicKey;
    // The hook may alter this copy, and the driver then verifies with the altered key; the
    // caller's record stays as it was.
    if (KvSlotHooks.slots.beforeVerify != nullptr &&
        (rc = KvSlotHooks.slots.beforeVerify(slot, &ctx->signInfo, key.get())) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device, KvTokVerifySignHash, KV_TOK_FN_VERIFY_SIGN_HASH, slot, key.get(),
                       ctx->hashCode, ctx->signDigest, ctx->signDigestLen, signature,
                       signatureLength);
}

}  // namespace

// The hash context is searched on the container's device, so it must have been created on that
// slot.
uint32_t SlotCntSignHash(uint32_t cntHandle, uint32_t keySpec, uint32_t hashHandle,
                         uint8_t* signature, uint32_t* signatureLength) {
    SlotCntLease cnt;
    const uint32_t rc = cnt.Acquire(KvCntHandle{cntHandle});
    return rc != 0 ? rc
                   : Sign(cnt.device(), cnt.ids(), KvKeySpec{keySpec}, hashHandle, signature,
                          signatureLength);
}

uint32_t SlotVerifySignHash2(uint32_t slot, const BlkAsymKeyTag* publicKey, uint32_t hashHandle,
                             const uint8_t* signature, uint32_t signatureLength) {
    SlotDeviceLease device;
    const uint32_t rc = device.Acquire(KvSlotId{slot});
    return rc != 0 ? rc
                   : Verify(device.get(), slot, publicKey, hashHandle, signature, signatureLength);
}

uint32_t SlotVerifySignHash(uint32_t slot, const BlkAsymKeyCompactTag* publicKey,
                            uint32_t hashHandle, const uint8_t* signature,
                            uint32_t signatureLength) {
    if (publicKey == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The compact key is expanded before any device is acquired, so a key that cannot be converted
    // fails without touching the slot.
    CSlotKeyRecord key;
    const uint32_t rc = SlotKeyCompactToFull(publicKey, key.get());
    return rc != 0 ? rc
                   : SlotVerifySignHash2(slot, key.get(), hashHandle, signature, signatureLength);
}
