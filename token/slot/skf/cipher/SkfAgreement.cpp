// SM2 key agreement in the GM/T 0016 roles: the sponsor makes its temporary key and later the
// session key; the responder makes both at once.

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/cipher/SkfKeyRecords.h"

namespace {

// IdValid applies this limit, in bytes, to either party's ID. All three calls refuse a longer ID
// with SAR_INVALIDPARAMERR before they look up a handle.
constexpr ULONG kMaxId = 32;
constexpr ULONG kSm2Bits = 256;
// The slot layer's agreement calls take 1 as their second word.
constexpr uint32_t kAgreementForm = 1;

// An empty ID is refused just like a null one: lengths 1 and 32 pass, 0 and 33 fail.
bool IdValid(const BYTE* id, ULONG length) {
    return id != nullptr && length >= 1 && length <= kMaxId;
}

}  // namespace

// The sponsor's first step. The slot layer makes the temporary key and keeps its side of the
// agreement under record.slotAgreement; the caller gets the public half as a blob, to send to the
// responder, and a handle to pass to SKF_GenerateKeyWithECC once the responder has answered.
ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                       ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                       ULONG ulIDLen, HANDLE* phAgreementHandle) try {
    SkfCall call("KvSKF_GenerateAgreementDataWithECC");
    if (!IdValid(pbID, ulIDLen) || pTempECCPubKeyBlob == nullptr || phAgreementHandle == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    uint32_t keyType = 0;
    uint32_t mode = 0;
    SKF_CHECK(call, SkfAlgIdDecode(ulAlgId, &keyType, &mode));
    BlkAsymKeyTag ownTemp{};
    SkfAgreementRecord record{};
    SKF_CHECK(call,
              SlotCall_Sm2KeyAgreeGenData(container->slotContainer, kAgreementForm, keyType, mode,
                                          pbID, ulIDLen, &ownTemp, &record.slotAgreement));
    // The slot agreement exists from here on, so results are collected in rc instead of going
    // through SKF_CHECK: an early return would leave the agreement without a handle and without
    // anyone to destroy it.
    uint32_t rc = SkfKeyToBlob(&ownTemp, SGD_SM2, 0, pTempECCPubKeyBlob);
    if (rc == SAR_OK) {
        record.dev = container->dev;
        record.app = container->app;
        record.container = container->handle;
        record.slot = container->slot;
        // Key type and mode are stored because SKF_GenerateKeyWithECC takes no algorithm id and
        // builds its key record from these two fields.
        record.keyType = keyType;
        record.mode = mode;
        rc = SkfNewAgreementHandle(&record);
    }
    // Both failures, blob conversion and handle entry, end here and drop the slot agreement.
    // *phAgreementHandle is then left untouched, but the temporary key blob may already be filled,
    // so the caller must go by the return code.
    if (rc != SAR_OK) {
        (void)SlotCall_SKeyDestroy(record.slotAgreement);
        return call.Return(rc);
    }
    *phAgreementHandle = SkfHandleOut(record.handle);
    return call.Return(SAR_OK);
} catch (...) {
    // The handler of a function-level try cannot reach the body's locals, call among them, so the
    // return code comes from SkfCaught alone.
    return SkfCaught();
}

// The sponsor's second step. The blobs and the ID are the responder's; they are combined with the
// agreement saved by SKF_GenerateAgreementDataWithECC, and the result is a session key handle.
ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                             HANDLE* phKeyHandle) try {
    SkfCall call("KvSKF_GenerateKeyWithECC");
    if (pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr || !IdValid(pbID, ulIDLen) ||
        phKeyHandle == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfAgreementRecord* agreement = nullptr;
    SKF_CHECK(call, call.Agreement(hAgreementHandle, &agreement));
    BlkAsymKeyTag peer{};
    BlkAsymKeyTag peerTemp{};
    SKF_CHECK(call, SkfBlobToKey(pECCPubKeyBlob, SGD_SM2, 0, &peer));
    SKF_CHECK(call, SkfBlobToKey(pTempECCPubKeyBlob, SGD_SM2, 0, &peerTemp));
    // The container is passed separately because an agreement record keeps its container's handle
    // in the container field, while a container record offers its own handle (see
    // SkfKeyOfContainer).
    SkfKeyRecord record =
        SkfKeyUnder(*agreement, agreement->container, agreement->keyType, agreement->mode);
    // Once slotKey is filled, SkfAddKey answers for it: it destroys the key if no handle can be
    // entered, so no cleanup is needed here.
    SKF_CHECK(call, SlotCall_Sm2KeyAgreeGenKey(agreement->slotAgreement, pbID, ulIDLen, &peer,
                                               &peerTemp, &record.slotKey));
    return call.Return(SkfAddKey(&record, phKeyHandle));
} catch (...) {
    return SkfCaught();
}

// The responder's only step. It already has both of the sponsor's public keys, so it makes its
// temporary key and the session key together and needs no agreement handle in between.
ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                             ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                             ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                             HANDLE* phKeyHandle) try {
    SkfCall call("KvSKF_GenerateAgreementDataAndKeyWithECC");
    // The null tests must stay ahead of the BitLen tests, which read through the same pointers.
    if (pSponsorECCPubKeyBlob == nullptr || pSponsorTempECCPubKeyBlob == nullptr ||
        pSponsorECCPubKeyBlob->BitLen != kSm2Bits ||
        pSponsorTempECCPubKeyBlob->BitLen != kSm2Bits || pTempECCPubKeyBlob == nullptr ||
        !IdValid(pbID, ulIDLen) || !IdValid(pbSponsorID, ulSponsorIDLen) ||
        phKeyHandle == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t keyType = 0;
    uint32_t mode = 0;
    SKF_CHECK(call, SkfAlgIdDecode(ulAlgId, &keyType, &mode));
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    BlkAsymKeyTag sponsor{};
    BlkAsymKeyTag sponsorTemp{};
    SKF_CHECK(call, SkfBlobToKey(pSponsorECCPubKeyBlob, SGD_SM2, 0, &sponsor));
    SKF_CHECK(call, SkfBlobToKey(pSponsorTempECCPubKeyBlob, SGD_SM2, 0, &sponsorTemp));
    BlkAsymKeyTag ownTemp{};
    SkfKeyRecord record = SkfKeyOfContainer(*container, keyType, mode);
    // The sponsor's ID goes before the responder's own, the reverse of this function's parameter
    // order. Both pairs have the same types, so a swap would still compile, but the two sides
    // would no longer agree on a key.
    SKF_CHECK(call,
              SlotCall_Sm2KeyAgreeGenDataAndKey(container->slotContainer, kAgreementForm, keyType,
                                                mode, pbSponsorID, ulSponsorIDLen, pbID, ulIDLen,
                                                &sponsor, &sponsorTemp, &ownTemp, &record.slotKey));
    const uint32_t rc = SkfKeyToBlob(&ownTemp, SGD_SM2, 0, pTempECCPubKeyBlob);
    // The session key already exists at this point but has no handle yet, so a failed conversion
    // has to destroy it here. After this step SkfAddKey does that.
    if (rc != SAR_OK) {
        (void)SlotCall_SKeyDestroy(record.slotKey);
        return call.Return(rc);
    }
    return call.Return(SkfAddKey(&record, phKeyHandle));
} catch (...) {
    return SkfCaught();
}
