// Key-pair generation in a container and public-key export.

#include <cstring>
#include <optional>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/api/SkfDeviceHold.h"
#include "slot/skf/container/SkfContainer.h"

namespace {

constexpr uint32_t kReasonKeyGen = 1;
constexpr uint32_t kSlotAlgRsa = 1;
// This numbering is for the generation call only: there SM2 is 2 and RSA is 1, while the
// information record marks SM2 with 1 (kAlgSm2). Mixing the two would take one algorithm for the
// other.
constexpr uint32_t kSlotAlgSm2 = 2;
constexpr uint32_t kSm2Bits = 256;
constexpr uint32_t kAlgSm2 = 1;
constexpr ULONG kEccBlobSize = sizeof(ECCPUBLICKEYBLOB);
constexpr ULONG kRsaBlobSize = sizeof(RSAPUBLICKEYBLOB);

// Generates a pair of the slot algorithm and reads its public key back.
uint32_t Generate(const SkfContainerRecord& container, uint32_t keySpec, uint32_t algorithm,
                  uint32_t bits, BlkAsymKeyTag* key) {
    // This hook is required, because it supplies the flags for the generation call; without it
    // nothing is generated.
    if (KvSkfHooks.slots.keyGenPre == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    uint32_t flags = 0;
    uint32_t rc =
        KvSkfHooks.slots.keyGenPre(container.slot, container.slotApp, container.slotContainer,
                                   keySpec, algorithm, bits, &flags);
    if (rc == KV_OK) {
        // The PIN is verified after the hook has agreed and before the token is asked to generate.
        rc = SkfVerifyCachedPin(container.slot, container.slotApp, kReasonKeyGen);
    }
    if (rc == KV_OK) {
        rc = SkfFromSlot(
            SlotCall_CntGenKey(container.slotContainer, keySpec, algorithm, bits, flags));
    }
    if (rc == KV_OK) {
        // Reached only once the pair exists, so a failure here reports an error although the
        // container already holds the new pair.
        rc = SkfFromSlot(SlotCall_CntReadPubKey2(container.slotContainer, keySpec, key));
    }
    return rc;
}

ULONG GenRsaKeyPair(const char* name, HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen,
                    RSAPUBLICKEYBLOB* pBlob, bool holdDevice) {
    SkfCall call(name);
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    if (!SlotKeyPairValid(ulKeySpec) || (ulBitsLen != 1024 && ulBitsLen != 2048) ||
        pBlob == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    BlkAsymKeyTag key{};
    uint32_t rc = KV_OK;
    {
        // The hold is optional and lives only in this block: it spans the hook, the PIN check,
        // generation and the read-back, and is released before the key is converted to a blob.
        std::optional<SkfDeviceHold> hold;
        if (holdDevice) {
            hold.emplace(container->slot);
        }
        rc = Generate(*container, ulKeySpec, kSlotAlgRsa, ulBitsLen, &key);
    }
    if (rc == KV_OK) {
        rc = SkfKeyToBlob(&key, SGD_RSA, 0, pBlob);
    }
    return call.Return(rc);
}

ULONG GenEccKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulAlgId,
                    ECCPUBLICKEYBLOB* pBlob) {
    SkfCall call("KvSKF_Ex_GenECCKeyPair");
    // Unlike keyGenPre this hook may be absent. It gets the caller's raw handle, because it runs
    // before the handle is resolved.
    if (KvSkfHooks.slots.checkEccKeyAlg != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.checkEccKeyAlg(hContainer, ulAlgId));
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    // All four identifiers are accepted but make no difference afterwards: generation and the blob
    // use the same SM2 values for each.
    const bool algOk =
        ulAlgId == SGD_SM2 || ulAlgId == SGD_SM2_1 || ulAlgId == SGD_SM2_2 || ulAlgId == SGD_SM2_3;
    if (!SlotKeyPairValid(ulKeySpec) || !algOk || pBlob == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    BlkAsymKeyTag key{};
    SKF_CHECK(call, Generate(*container, ulKeySpec, kSlotAlgSm2, kSm2Bits, &key));
    return call.Return(SkfKeyToBlob(&key, SGD_SM2, 0, pBlob));
}

// A container named "RSA1" exports its exchange key whatever the flag says.
ULONG ExportPublicKey(HCONTAINER hContainer, bool signFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
    SkfCall call("SKF_ExportPublicKey");
    if (pulBlobLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    SlotCntInfo info{};
    SKF_CHECK(call, SkfContainerInfo(*container, &info));
    // The comparison covers five bytes, so it includes the terminating zero and "RSA10" does not
    // match. It is done here rather than through SkfIsRsa1 because the same record is needed below
    // for the key flags.
    const bool rsa1 = std::memcmp(info.name, "RSA1", 5) == 0;
    const uint32_t keySpec = SlotKeyPairFromSignFlag(signFlag && !rsa1);
    const SlotCntSideInfo* side = SlotCntInfoSide(info, keySpec);
    // Checked before the size is reported, so even a size query fails when the selected side has
    // no public key.
    if (side == nullptr || (side->keyFlags & KV_SLOT_CNT_HAS_PUBLIC) == 0) {
        return call.Return(SAR_KEYNOTFOUNTERR);
    }
    const bool sm2 = side->algorithm == kAlgSm2;
    // The blob structures have a fixed size, so the answer depends on the algorithm alone and no
    // key has to be read for it.
    const ULONG size = sm2 ? kEccBlobSize : kRsaBlobSize;
    if (pbBlob == nullptr) {
        *pulBlobLen = size;
        return call.Return(SAR_OK);
    }
    // A short buffer gets the needed size back along with the error, and the blob is left
    // untouched.
    if (*pulBlobLen < size) {
        *pulBlobLen = size;
        return call.Return(SAR_BUFFER_TOO_SMALL);
    }
    BlkAsymKeyTag key{};
    SKF_CHECK(call, SlotCall_CntReadPubKey2(container->slotContainer, keySpec, &key));
    SKF_CHECK(call, SkfKeyToBlob(&key, sm2 ? SGD_SM2 : SGD_RSA, 0, pbBlob));
    *pulBlobLen = size;
    return call.Return(SAR_OK);
}

}  // namespace

ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) try {
    // The standard call has no key spec argument, so it is fixed to the signing pair, and no
    // device hold is taken here.
    return GenRsaKeyPair("KvSKF_Ex_GenRSAKeyPair", hContainer, KV_SLOT_KEY_SIGNING, ulBitsLen,
                         pBlob, false);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_Ex_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen,
                           RSAPUBLICKEYBLOB* pBlob) try {
    // The extended call lets the caller choose the pair and holds the device throughout the
    // generation steps.
    return GenRsaKeyPair("SKF_Ex_GenRSAKeyPair", hContainer, ulKeySpec, ulBitsLen, pBlob, true);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) try {
    return GenEccKeyPair(hContainer, KV_SLOT_KEY_SIGNING, ulAlgId, pBlob);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                          ULONG* pulBlobLen) try {
    // Only the low byte counts, and it must be exactly 1: 0x101 selects the signing pair, while 2
    // selects the exchange pair. The certificate calls differ in taking any nonzero flag as set.
    return ExportPublicKey(hContainer, (bSignFlag & 0xFF) == 1, pbBlob, pulBlobLen);
} catch (...) {
    return SkfCaught();
}
