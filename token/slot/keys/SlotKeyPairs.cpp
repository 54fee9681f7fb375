// Entries 24, 126, 28, 127, 30, 31, 125, 61, 82, 87, 29: key pairs of a container.

#include <cstring>

#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "base/KvHooks.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "slot/keys/SlotCntFrame.h"
#include "slot/keys/SlotKeys.h"
#include "slot/keys/SlotWiped.h"
#include "slot/library/SlotLibrary.h"
#include "uiclient/UiRequests.h"

namespace {

// Generates, reads, writes and checks the key pairs of a container. The container functions lease
// the device named by the handle first, then check their arguments, then call the token driver
// with the slot, application and container parts. The entries with compact records are shells:
// they convert to or from a full record and pass through the same path as the newer ones.
// Generation adds steps of its own, namely the edition profile, a change flag and an optional
// notice on the screen.
constexpr uint32_t kKeyGenChange = 0x40;  // change bit of a new key pair
constexpr uint32_t kUiKeyGenNotice = 11;  // UI request kind of the notice
constexpr uint32_t kNoticeValue = 1;
constexpr uint32_t kCompactRsaBits = 2048;
constexpr uint32_t kDevSignatureKindMax = 2;  // kinds below it, and the one extra kind
constexpr uint32_t kDevSignatureKindExtra = 0x7000;
constexpr uint32_t kEncPubKeyKindMax = 12;
constexpr uint32_t kEncPubKeyBuffer = 16 * 1024;

bool GenKeyArgsOk(uint32_t keySpec, uint32_t algorithm, uint32_t bits) {
    // A bit length counts only with its own algorithm: RSA with 2048 and SM2 with 256 pass, while
    // RSA with 256 or SM2 with 2048 does not.
    const bool rsa = algorithm == KV_ASYM_RSA && (bits == 1024 || bits == 2048 || bits == 4096);
    const bool sm2 = algorithm == KV_ASYM_SM2 && bits == 256;
    return SlotKeyPairValid(keySpec) && (rsa || sm2);
}

// The key-generation notice, closed whatever the generation's result.
class CKeyGenNotice {
public:
    CKeyGenNotice() = default;
    // The object owns the notice handle; a copy would close the same notice a second time.
    CKeyGenNotice(const CKeyGenNotice&) = delete;
    CKeyGenNotice& operator=(const CKeyGenNotice&) = delete;
    ~CKeyGenNotice() {
        // The handle stays null when no notice was asked for or opening failed early, and then
        // there is nothing to close.
        if (handle_ != nullptr) {
            UiReqCloseNotice(&handle_);
        }
    }
    uint32_t Open(const BlkSlotCntIdsTag& ids) {
        BlkUiContextTag context = {};
        uint32_t rc = SlotFillUiContext(ids.slot, ids.app, kUiKeyGenNotice, &context);
        if (rc != 0) {
            return rc;
        }
        // A failure to open is reported under one code of the slot layer, while errors from
        // filling the context above pass unchanged.
        if (UiReqOpenKeyGenNotice(&context, kNoticeValue, &handle_) != 0) {
            return KV_ERR_SLOT_UI_FAILED;
        }
        // Opening may succeed without a handle; that counts as success and no update is sent. If
        // the update fails, the handle is already stored, so the destructor still closes the
        // notice.
        return handle_ != nullptr ? UiReqUpdateWord(handle_, kNoticeValue) : 0;
    }

private:
    tagBlkUiParam* handle_ = nullptr;
};

// The common end of the three write entries; withPrivate is 1 to write the private part too and 0
// for the public part alone.
uint32_t WriteKey(KvCntHandle cntHandle, KvKeySpec keySpec, const BlkAsymKeyTag* key,
                  uint32_t withPrivate) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(cntHandle); rc != 0) {
        return rc;
    }
    if (key == nullptr || !SlotKeyPairValid(keySpec)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The driver works on a copy, so the caller's record, const here, is not what it is given.
    CSlotKeyRecord copy;
    *copy = *key;
    return SLOT_DRIVER(lease.device(), KvTokCntWriteAsymKey, KV_TOK_FN_CNT_WRITE_ASYM_KEY,
                       lease.ids().slot, lease.ids().app, lease.ids().cnt, KvRaw(keySpec),
                       copy.get(), withPrivate);
}

uint32_t WriteCompact(KvCntHandle cntHandle, KvKeySpec keySpec, const BlkAsymKeyCompactTag* key,
                      uint32_t withPrivate) {
    CSlotKeyRecord full;
    // The conversion runs before the device is leased, so a null key or an RSA key over 256 bytes
    // is refused without touching the token.
    const uint32_t rc = SlotKeyCompactToFull(key, full.get());
    return rc != 0 ? rc : WriteKey(cntHandle, keySpec, full.get(), withPrivate);
}

}  // namespace

uint32_t SlotCntGenKey(uint32_t cntHandle, uint32_t keySpec, uint32_t algorithm, uint32_t bits,
                       uint32_t option) {
    (void)option;  // the token driver's generation takes no option
    // The profile decides about the notice further down, so without the hook no key is generated
    // at all.
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    KvEditionProfile* profile = nullptr;
    const uint32_t rc = KvProfileHooks.slots.getEditionProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    if (!GenKeyArgsOk(keySpec, algorithm, bits)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The change is flagged before the key pair is made; if flagging fails, nothing is generated.
    uint32_t result = SLOT_DRIVER(lease.device(), KvTokSetChangeFlags, KV_TOK_FN_SET_CHANGES,
                                  lease.ids().slot, kKeyGenChange);
    if (result != 0) {
        return result;
    }
    // Declared after the lease and in the function's own scope, so it stays open during the
    // generation and is closed before the device is released.
    CKeyGenNotice notice;
    // Only the lowest bit of the setting asks for the notice. Once asked for, a notice that fails
    // stops the generation.
    if ((profile->keyGenNotice & 1) != 0 && (result = notice.Open(lease.ids())) != 0) {
        return result;
    }
    return SLOT_DRIVER(lease.device(), KvTokCntGenKey, KV_TOK_FN_CNT_GEN_KEY, lease.ids().slot,
                       lease.ids().app, lease.ids().cnt, keySpec, algorithm, bits);
}

uint32_t SlotCntReadPubKey2(uint32_t cntHandle, uint32_t keySpec, BlkAsymKeyTag* key) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    if (key == nullptr || !SlotKeyPairValid(keySpec)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // Cleared only after the arguments have passed, so that a failed read does not leave an
    // earlier key in the caller's record.
    KvMemSafeClear(key, sizeof(*key));
    return SLOT_DRIVER(lease.device(), KvTokCntReadPubKey, KV_TOK_FN_CNT_READ_PUB_KEY,
                       lease.ids().slot, lease.ids().app, lease.ids().cnt, keySpec, key);
}

uint32_t SlotCntReadPubKey(uint32_t cntHandle, uint32_t keySpec, BlkAsymKeyCompactTag* key) {
    // Has to be tested here, since SlotCntReadPubKey2 sees only the local record and not the
    // caller's pointer.
    if (key == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    CSlotKeyRecord full;
    const uint32_t rc = SlotCntReadPubKey2(cntHandle, keySpec, full.get());
    // A failed read leaves the caller's record as it was. An RSA key of 4,096 bits (keyLen 512)
    // can be read but not converted: the result is KV_ERR_SLOT_BAD_ARG and a cleared record.
    return rc != 0 ? rc : SlotKeyFullToCompact(full.get(), key);
}

uint32_t SlotCntWriteAsymKey(uint32_t cntHandle, uint32_t keySpec, uint32_t publicOnly,
                             const BlkAsymKeyTag* key) {
    // The flag is turned round: publicOnly 1 gives withPrivate 0, and every other value, 0 and 2
    // alike, writes the private part as well.
    return WriteKey(KvCntHandle{cntHandle}, KvKeySpec{keySpec}, key, publicOnly == 1 ? 0 : 1);
}

uint32_t SlotCntWritePubKey(uint32_t cntHandle, uint32_t keySpec, const BlkAsymKeyCompactTag* key) {
    return WriteCompact(KvCntHandle{cntHandle}, KvKeySpec{keySpec}, key, 0);
}

uint32_t SlotCntWritePriKey(uint32_t cntHandle, uint32_t keySpec, const BlkAsymKeyCompactTag* key) {
    return WriteCompact(KvCntHandle{cntHandle}, KvKeySpec{keySpec}, key, 1);
}

uint32_t SlotGenTempAsymKey2(uint32_t slot, uint32_t algorithm, uint32_t bits, BlkAsymKeyTag* key) {
    (void)algorithm;  // the token driver makes no temporary key pairs
    (void)bits;
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // The null test follows the lease, so a device error takes precedence over a missing record.
    return key == nullptr
               ? KV_ERR_SLOT_BAD_ARG
               : SlotDriverCallAt<KV_TOK_FN_GEN_TEMP_ASYM_KEY, KvTokGenTempAsymKey>(device);
}

uint32_t SlotGenTempAsymKey(uint32_t slot, uint32_t algorithm, uint32_t bits,
                            BlkAsymKeyCompactTag* key) {
    // 2,048 bits are 256 bytes, the longest modulus the compact record can carry back.
    if (key == nullptr || (algorithm == KV_ASYM_RSA && bits > kCompactRsaBits)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    CSlotKeyRecord full;
    // The request is also written into the record, with the length in bytes: 2048 bits become
    // keyLen 256.
    full->algorithm = algorithm;
    full->keyLen = bits / 8;
    const uint32_t rc = SlotGenTempAsymKey2(slot, algorithm, bits, full.get());
    return rc != 0 ? rc : SlotKeyFullToCompact(full.get(), key);
}

uint32_t SlotCntGetDevSignature(uint32_t cntHandle, uint32_t keySpec, void* request) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    uint32_t kind = 0;
    if (request != nullptr) {
        // The request is untyped and its first four bytes are the kind; memcpy reads them whatever
        // the pointer's alignment.
        memcpy(&kind, request, sizeof(kind));
    }
    // Kinds 0, 1 and 0x7000 pass; 2 is the first one refused.
    if (request == nullptr || (kind >= kDevSignatureKindMax && kind != kDevSignatureKindExtra)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SlotDriverCallUnfilled<KV_TOK_FN_CNT_GET_DEV_SIGNATURE>(
        lease.device(), lease.ids().slot, lease.ids().app, lease.ids().cnt, keySpec, request);
}

uint32_t SlotCntCheckKeypairMatch(uint32_t cntHandle, uint32_t keySpec, uint32_t* result) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    if (result == nullptr || !SlotKeyPairValid(keySpec)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SlotDriverCallUnfilled<KV_TOK_FN_CNT_CHECK_KEY_PAIR>(
        lease.device(), lease.ids().slot, lease.ids().app, lease.ids().cnt, keySpec, result);
}

uint32_t SlotCntReadEncryptedPubKey(uint32_t cntHandle, uint32_t* kind, uint32_t value,
                                    uint8_t* data, uint32_t* length) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    // The kind is read through its pointer only after the null test, and 0 to 12 pass. The data
    // pointer is not tested here but goes on to KvGetReturnData.
    if (kind == nullptr || *kind > kEncPubKeyKindMax || value == 0 || length == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    KvWipedBytes work;
    if (!KvWipedResize(&work, kEncPubKeyBuffer)) {
        return KV_ERR_SLOT_DEC_MEMORY;
    }
    // Goes in as the size of the work buffer, 16,384, and is taken as the length of the data after
    // the call.
    uint32_t n = static_cast<uint32_t>(work.size());
    const uint32_t rc = SlotDriverCallUnfilled<KV_TOK_FN_CNT_READ_ENC_PUB_KEY>(
        lease.device(), lease.ids().slot, lease.ids().app, lease.ids().cnt, kind, value,
        work.data(), &n);
    // The caller's data and length are handed on only once the driver has succeeded.
    return rc != 0 ? rc : KvGetReturnData(work.data(), n, data, length);
}
