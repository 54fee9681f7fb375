// Session keys: a plain key kept on the host, a key wrapped to the container's exchange key, a
// key made on the token and handed out wrapped to a caller's public key; and closing handles.

#include <cstring>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "platform/base/KvWiped.h"
#include "base/KvHooks.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/cipher/SkfKeyRecords.h"
#include "slot/skf/container/SkfContainer.h"

namespace {

constexpr uint32_t kReasonKeyUse = 2;

// The library key type, mode and key length of an SGD symmetric id.
uint32_t DecodeAlg(ULONG algId, uint32_t* keyType, uint32_t* mode, uint32_t* keyLen) {
    uint32_t rc = SkfAlgIdDecode(algId, keyType, mode);
    if (rc == SAR_OK) {
        rc = KvSymmGetInfo(*keyType, nullptr, keyLen);
    }
    return rc;
}

// The import form of a wrapped key, as the edition prepares it; released with KvMemFree.
class PreparedKey {
public:
    // Runs on every way out of SKF_ImportSessionKey, early returns and exceptions included. The
    // bytes are cleared before they are freed, using the length the hook reported; if the hook
    // delivered no buffer there is nothing to do.
    ~PreparedKey() {
        if (bytes_ != nullptr) {
            KvMemSafeClear(bytes_, length_);
            KvMemFree(reinterpret_cast<void**>(&bytes_));
        }
    }
    // This and length() give the hook the addresses to fill. An object is meant for one buffer:
    // filling it a second time would lose the first without clearing it.
    uint8_t** out() { return &bytes_; }
    uint32_t* length() { return &length_; }
    const uint8_t* data() const { return bytes_; }

private:
    uint8_t* bytes_ = nullptr;
    uint32_t length_ = 0;
};

}  // namespace

// The token loads session keys only wrapped to a container's key pair, so a plain key stays on
// the host and its cipher calls run in software: the device-authentication flow (the device key
// set here, the token's random encrypted, SKF_DevAuth) works as GM/T 0016 callers run it. The
// key is wiped with its handle.
ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) try {
    SkfCall call("KvSKF_SetSymmKey");
    if (pbKey == nullptr || phKey == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    uint32_t keyType = 0;
    uint32_t mode = 0;
    uint32_t keyLen = 0;
    SKF_CHECK(call, DecodeAlg(ulAlgID, &keyType, &mode, &keyLen));
    // The length test protects the memcpy into plainKey below. The mode test matches HostMode,
    // which knows only ECB and CBC, so an unusable key is refused now and not at its first Init.
    if (keyLen > sizeof(SkfKeyRecord::plainKey) || (mode != SKF_MODE_ECB && mode != SKF_MODE_CBC)) {
        return call.Return(SAR_NOTSUPPORTYETERR);
    }
    // Such a key belongs to the device alone, so app and container are left as initialised.
    SkfKeyRecord record{};
    record.dev = dev->handle;
    record.slot = dev->slot;
    record.keyType = keyType;
    record.mode = mode;
    // This flag sends the cipher calls to the software context, makes SKF_MacInit refuse the key,
    // and tells SkfAddKey that there is no slot object to destroy.
    record.onHost = 1;
    record.plainKeyLen = keyLen;
    // The interface has no length parameter, so pbKey must point to at least as many bytes as the
    // algorithm's key has, 16 for SM4.
    std::memcpy(record.plainKey, pbKey, keyLen);
    const uint32_t rc = SkfAddKey(&record, phKey);
    // The record on the stack contains the plain key, so it is cleared whether or not a handle was
    // entered; rc is held back until that is done.
    KvMemSafeClear(&record, sizeof record);
    return call.Return(rc);
} catch (...) {
    return SkfCaught();
}

// Imports in a fixed order: describe the key in params, let the hooks check and prepare the
// wrapped bytes, present the PIN, import, then enter the handle.
ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                           ULONG ulWrapedLen, HANDLE* phKey) try {
    SkfCall call("KvSKF_ImportSessionKey");
    if (pbWrapedData == nullptr || ulWrapedLen == 0 || phKey == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    SlotCntInfo info{};
    SKF_CHECK(call, SkfContainerInfo(*container, &info));
    uint32_t keyType = 0;
    uint32_t mode = 0;
    SKF_CHECK(call, SkfAlgIdDecode(ulAlgId, &keyType, &mode));
    SlotSKeyImportRecord params{};
    params.size = KV_SLOT_SKEY_RECORD_SIZE;
    params.kind = KV_SLOT_SKEY_WRAPPED;
    // Names the container's exchange key pair, not its signing pair, as the one the session key is
    // wrapped to.
    params.keySpec = KV_SLOT_KEY_EXCHANGE;
    params.symmAlg = keyType;
    params.mode = mode;
    const uint32_t slot = container->slot;
    // This hook is optional and is skipped when not set. When set, it sees params before the
    // preparation and the import use them, and its error stops the import.
    if (KvSkfHooks.slots.sessionKeyPre != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.sessionKeyPre(slot, container->slotApp,
                                                       container->slotContainer, &params));
    }
    // Unlike the hook above, this one is required: there is no built-in way to bring the wrapped
    // data into import form.
    if (KvSkfHooks.slots.prepareWrappedKey == nullptr) {
        return call.Return(KV_ERR_NO_HOOK);
    }
    PreparedKey prepared;
    SKF_CHECK(call, KvSkfHooks.slots.prepareWrappedKey(
                        slot, container->slotApp, container->slotContainer, &params, pbWrapedData,
                        ulWrapedLen, prepared.out(), prepared.length()));
    SkfKeyRecord record = SkfKeyOfContainer(*container, keyType, mode);
    // The PIN step comes right before the import that relies on it. If it fails there is no slot
    // key to destroy yet, and prepared clears its own buffer.
    SKF_CHECK(call, SkfVerifyCachedPin(slot, container->slotApp, kReasonKeyUse));
    SKF_CHECK(call, SlotCall_SKeyImport(container->slotContainer, &params, prepared.data(),
                                        *prepared.length(), &record.slotKey));
    return call.Return(SkfAddKey(&record, phKey));
} catch (...) {
    return SkfCaught();
}

// The token makes the key and returns it encrypted under pPubKey. The caller gets that cipher to
// pass on and a handle for using the same key here.
ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                              PECCCIPHERBLOB pData, HANDLE* phSessionKey) try {
    SkfCall call("KvSKF_ECCExportSessionKey");
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    uint32_t keyType = 0;
    uint32_t mode = 0;
    uint32_t keyLen = 0;
    SKF_CHECK(call, DecodeAlg(ulAlgId, &keyType, &mode, &keyLen));
    if (pData == nullptr || pPubKey == nullptr || phSessionKey == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    BlkAsymKeyTag publicKey{};
    SKF_CHECK(call, SkfBlobToKey(pPubKey, SGD_SM2, 0, &publicKey));
    // SM2 encryption adds a fixed overhead to data of unchanged length, so the buffer is the key
    // length plus one whole cipher blob structure: for a 16-byte key, 16 + sizeof(ECCCIPHERBLOB).
    KvWipedBytes raw(keyLen + sizeof(ECCCIPHERBLOB));
    uint32_t rawLen = static_cast<uint32_t>(raw.size());
    SkfKeyRecord record = SkfKeyOfContainer(*container, keyType, mode);
    SKF_CHECK(call, SlotCall_SKeyCreate(container->slotContainer, keyType, mode, &publicKey,
                                        raw.data(), &rawLen, &record.slotKey));
    // The caller's blob holds the header and the key's cipher.
    const uint32_t rc =
        SkfRawToEccCipherBlob(raw.data(), rawLen, pData, SKF_ECC_CIPHER_HEADER + keyLen);
    // The key was already created but nothing refers to it yet, so it has to be destroyed before
    // returning.
    if (rc != SAR_OK) {
        (void)SlotCall_SKeyDestroy(record.slotKey);
        return call.Return(rc);
    }
    return call.Return(SkfAddKey(&record, phSessionKey));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey,
                              BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey) try {
    SkfCall call("KvSKF_RSAExportSessionKey");
    // RSA output is as long as the modulus: a 2048-bit key needs 2048 / 8 = 256 bytes. There is no
    // size query here; a null or short buffer is a parameter error. pPubKey is tested before its
    // BitLen is read.
    if (pPubKey == nullptr || pbData == nullptr || pulDataLen == nullptr ||
        phSessionKey == nullptr || *pulDataLen < pPubKey->BitLen / 8) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    uint32_t keyType = 0;
    uint32_t mode = 0;
    // The key length is not needed, as the output size depends on the RSA modulus, so this does
    // without DecodeAlg.
    SKF_CHECK(call, SkfAlgIdDecode(ulAlgId, &keyType, &mode));
    BlkAsymKeyTag publicKey{};
    SKF_CHECK(call, SkfBlobToKey(pPubKey, SGD_RSA, 0, &publicKey));
    SkfKeyRecord record = SkfKeyOfContainer(*container, keyType, mode);
    // The wrapped key goes straight into the caller's buffer. With no conversion afterwards, there
    // is no step between creation and SkfAddKey that could leave the key behind.
    SKF_CHECK(call, SlotCall_SKeyCreate(container->slotContainer, keyType, mode, &publicKey, pbData,
                                        pulDataLen, &record.slotKey));
    // If this fails the key is destroyed although pbData already holds its wrapped form, so the
    // caller must discard that output on an error.
    return call.Return(SkfAddKey(&record, phSessionKey));
} catch (...) {
    return SkfCaught();
}

// Serves handles of different kinds: SkfCloseHandleByKind works out which one it is. The value is
// not tested here, not even for null.
ULONG SKF_CloseHandle(HANDLE hHandle) try {
    SkfCall call("KvSKF_CloseHandle");
    return call.Return(SkfCloseHandleByKind(reinterpret_cast<SkfHandle>(hHandle), call.State()));
} catch (...) {
    return SkfCaught();
}
