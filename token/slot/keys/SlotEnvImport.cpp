// Entries 129, 98 and 62: a key pair that arrives wrapped under a session key.

#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "slot/keys/SlotCntFrame.h"
#include "slot/keys/SlotKeys.h"
#include "slot/keys/SlotSm2Recovery.h"
#include "slot/keys/SlotWiped.h"
#include "slot/pin/SlotPin.h"

namespace {

// Imports an enveloped key pair into a container through three entries that lead into one. The
// oldest fixes the key pair to exchange, the next widens a compact key record to the full one, and
// SlotCntEnvImportAsymKey2 does the work: it leases the device, checks the arguments, rearranges
// the envelope for the token driver and calls it. When an SM2 import ends in a result that
// SlotSm2RecoveryApplies accepts, the wrapped key is reordered, a login is made and the import
// runs once more.
constexpr uint32_t kSymmetricMax = 2;
constexpr uint32_t kFingerprintDevice = 5;  // device type of a fingerprint token
constexpr uint32_t kUserFingerprint = 6;    // PIN type of the user's fingerprint

// The token driver's form: the wrapped session key first, whichever part the selector names.
BlkTokEnvKeyTag DriverEnvelope(const SlotEnvKeyRecord& env, const uint8_t* wrapped,
                               uint32_t wrappedLen) {
    // This choice has to stay the opposite of the one in SlotEnvWrappedKey. With symmCode 0 the
    // wrapped key comes from second, so first must go out as the encrypted key; otherwise one part
    // would be sent twice.
    const bool firstWrapped = env.symmCode != 0;
    return {env.symmCode,
            env.keyType,
            wrapped,
            wrappedLen,
            firstWrapped ? env.second : env.first,
            firstWrapped ? env.secondLen : env.firstLen};
}

bool IsFingerprintToken(const SlotDeviceObject* device, uint32_t slot) {
    BlkTokenInfoTag info = {};
    info.size = KV_TOKEN_INFO_SIZE;
    info.version = KV_TOKEN_INFO_VERSION;
    // A failed query counts as "not a fingerprint token"; devValue is looked at only after the
    // call succeeded.
    return SLOT_DRIVER(device, KvTokGetTokenInfo, KV_TOK_FN_GET_TOKEN_INFO, slot, &info) == 0 &&
           info.devValue == kFingerprintDevice;
}

bool FingerprintFallbackAllowed() {
    KvEditionProfile* profile = nullptr;
    // A missing hook, a failing hook and a null profile all mean no, so the fallback needs a flag
    // the edition has really set.
    return KvProfileHooks.slots.getEditionProfile != nullptr &&
           KvProfileHooks.slots.getEditionProfile(&profile) == 0 && profile != nullptr &&
           profile->fpVerifyUi.flag != 0;
}

// The cached-PIN login; a fingerprint token without a cached PIN may take the user's
// fingerprint instead when the edition allows it.
uint32_t Login(const SlotDeviceObject* device, const BlkSlotCntIdsTag& ids) {
    const uint32_t rc = SlotSm2RecoveryLogin(ids.appHandle());
    // The edition is asked before the token, so no driver call is spent where the fallback is
    // barred.
    if (rc == KV_ERR_SLOT_NO_CACHED_PIN && FingerprintFallbackAllowed() &&
        IsFingerprintToken(device, ids.slot)) {
        return SlotVerifyPin(KvRaw(ids.appHandle()), kUserFingerprint, nullptr, 0);
    }
    return rc;
}

}  // namespace

uint32_t SlotCntEnvImportAsymKey2(uint32_t cntHandle, uint32_t keySpec, uint32_t symmetric,
                                  const SlotEnvKeyRecord* envelope, const BlkAsymKeyTag* key) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    // The null test has to come before SlotEnvWrappedKey, which dereferences the envelope. A
    // handle that gives no device has already returned its own error by now.
    if (envelope == nullptr || !SlotKeyPairValid(keySpec) || symmetric > kSymmetricMax) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t wrappedLen = 0;
    const uint8_t* wrapped = SlotEnvWrappedKey(*envelope, &wrappedLen);
    // Runs at most twice, with only the wrapped key's address changing. The length is the same for
    // both tries, so the reordered copy must hold wrappedLen bytes.
    auto import = [&](const uint8_t* wrappedKey) {
        const BlkTokEnvKeyTag env = DriverEnvelope(*envelope, wrappedKey, wrappedLen);
        return SLOT_DRIVER(lease.device(), KvTokCntEnvImportAsymKey, KV_TOK_FN_CNT_ENV_IMPORT,
                           lease.ids().slot, lease.ids().app, lease.ids().cnt, keySpec, symmetric,
                           &env, key);
    };
    uint32_t rc = import(wrapped);
    if (envelope->keyType != KV_SLOT_ENV_KEY_SM2 || !SlotSm2RecoveryApplies(rc, wrappedLen)) {
        return rc;
    }
    KvWipedBytes reordered;
    if (!SlotSm2Reorder(wrapped, wrappedLen, &reordered)) {
        return KV_ERR_SLOT_DEC_MEMORY;
    }
    // The login comes after the reordering, so running out of memory never starts one. If it
    // fails, its result replaces that of the first import.
    return (rc = Login(lease.device(), lease.ids())) != 0 ? rc : import(reordered.data());
}

uint32_t SlotCntEnvImportAsymKeyWithKeySpec(uint32_t cntHandle, uint32_t keySpec,
                                            uint32_t symmetric, const SlotEnvKeyRecord* envelope,
                                            const BlkAsymKeyCompactTag* key) {
    // A null key goes on as null, because the conversion would refuse it with KV_ERR_SLOT_BAD_ARG.
    if (key == nullptr) {
        return SlotCntEnvImportAsymKey2(cntHandle, keySpec, symmetric, envelope, nullptr);
    }
    CSlotKeyRecord full;
    const uint32_t rc = SlotKeyCompactToFull(key, full.get());
    return rc != 0 ? rc
                   : SlotCntEnvImportAsymKey2(cntHandle, keySpec, symmetric, envelope, full.get());
}

uint32_t SlotCntEnvImportAsymKey(uint32_t cntHandle, uint32_t symmetric,
                                 const SlotEnvKeyRecord* envelope,
                                 const BlkAsymKeyCompactTag* key) {
    return SlotCntEnvImportAsymKeyWithKeySpec(cntHandle, KV_SLOT_KEY_EXCHANGE, symmetric, envelope,
                                              key);
}
