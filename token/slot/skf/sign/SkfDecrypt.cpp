// Private-key decryption with a container's SM2 or RSA key on the token. These two exports take
// the key as 1 (signing) or 2 (exchange), the other way round from the slot layer.

#include <cstring>

#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "base/KvHooks.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/container/SkfContainer.h"

namespace {

// Decrypts with a private key held in a token container. Both exports first convert the caller's
// key number to the slot layer's, then a helper checks the arguments, resolves the container and
// uses PrivateSide to confirm that the key exists and is of the right kind. Only then is the
// cached PIN verified and the token asked to decrypt. The two differ on size queries: SM2 answers
// from the cipher length, RSA has to decrypt first.
constexpr uint32_t kReasonKeyUse = 2;
constexpr uint32_t kAlgRsa = 0;
constexpr uint32_t kAlgSm2 = 1;
constexpr uint32_t kFlagsRemovePadding = 1;
constexpr uint32_t kRsaOutput = 512;
// Large enough for any token answer; a larger cipher is not a session key or short message.
constexpr ULONG kMaxSm2Cipher = 4096;

// The side of the chosen key, which must hold a private key of the kind.
uint32_t PrivateSide(const SlotCntInfo& info, uint32_t keySpec, uint32_t algorithm,
                     const SlotCntSideInfo** side) {
    *side = SlotCntInfoSide(info, keySpec);
    // A missing side and a side without a private key both count as key not found; a key of the
    // other algorithm gets its own code.
    if (*side == nullptr || ((*side)->keyFlags & KV_SLOT_CNT_HAS_PRIVATE) == 0) {
        return SAR_KEYNOTFOUNTERR;
    }
    return (*side)->algorithm == algorithm ? KV_OK : SAR_KEYINFOTYPEERR;
}

ULONG EccDecrypt(HCONTAINER hContainer, uint32_t keySpec, const ECCCIPHERBLOB* cipher, BYTE* plain,
                 ULONG* plainLen) {
    SkfCall call("KvSKF_ECCDecrypt");
    // Bounding CipherLen here also keeps the buffer size computed from it below from wrapping.
    if (plainLen == nullptr || cipher == nullptr || cipher->CipherLen > kMaxSm2Cipher) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    SlotCntInfo info{};
    SKF_CHECK(call, SkfContainerInfo(*container, &info));
    const SlotCntSideInfo* side = nullptr;
    SKF_CHECK(call, PrivateSide(info, keySpec, kAlgSm2, &side));
    // SM2 plaintext is as long as the CipherLen part, so the size is known without the PIN or a
    // decryption. The container must still hold a suitable key.
    if (plain == nullptr) {
        *plainLen = cipher->CipherLen;
        return call.Return(SAR_OK);
    }
    KvWipedBytes raw(SKF_SM2_RAW_HEADER + cipher->CipherLen);
    // Holds the buffer's capacity going into the conversion and the length of the raw cipher
    // coming out.
    uint32_t rawLen = static_cast<uint32_t>(raw.size());
    SKF_CHECK(call, SkfEccCipherBlobToRaw(cipher, SKF_ECC_CIPHER_HEADER + cipher->CipherLen,
                                          raw.data(), &rawLen));
    SKF_CHECK(call, SkfVerifyCachedPin(container->slot, container->slotApp, kReasonKeyUse));
    // The caller's *plainLen goes straight to the slot layer as the capacity of plain; it is not
    // compared with CipherLen here.
    return call.Return(SlotCall_CntDec(container->slotContainer, keySpec, kFlagsRemovePadding,
                                       raw.data(), rawLen, plain, plainLen));
}

ULONG RsaPrivateOperation(HCONTAINER hContainer, uint32_t keySpec, const BYTE* in, ULONG inLen,
                          BYTE* out, ULONG* outLen) {
    SkfCall call("KvSKF_Ex_RsaPriKeyEncrypt");
    if (in == nullptr || outLen == nullptr || (inLen != 128 && inLen != 256)) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    SlotCntInfo info{};
    SKF_CHECK(call, SkfContainerInfo(*container, &info));
    const SlotCntSideInfo* side = nullptr;
    SKF_CHECK(call, PrivateSide(info, keySpec, kAlgRsa, &side));
    // The input must be one block of this key's modulus: 128 bytes sent to a 2048-bit key pass the
    // check above but stop here, since 2048 / 8 is 256.
    if (side->bits / 8 != inLen) {
        return call.Return(SAR_KEYINFOTYPEERR);
    }
    // Padding removal is the default; the hook, when installed, receives the flags by address and
    // can change them for this operation.
    uint32_t flags = kFlagsRemovePadding;
    if (KvSkfHooks.slots.markRawRsaOp != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.markRawRsaOp(container->slot, container->slotApp,
                                                      container->slotContainer, keySpec, in, inLen,
                                                      &flags));
    }
    SKF_CHECK(call, SkfVerifyCachedPin(container->slot, container->slotApp, kReasonKeyUse));
    // The answer goes to a local buffer because its length is unknown until the padding is off. At
    // 512 bytes it is twice the largest block accepted.
    KvWipedBytes result(kRsaOutput);
    uint32_t resultLen = kRsaOutput;
    SKF_CHECK(call, SlotCall_CntDec(container->slotContainer, keySpec, flags, in, inLen,
                                    result.data(), &resultLen));
    // Even a size query has verified the PIN and decrypted by now, since the length depends on the
    // content: a 256-byte block around a 16-byte key reports 16.
    if (out == nullptr) {
        *outLen = resultLen;
        return call.Return(SAR_OK);
    }
    if (*outLen < resultLen) {
        *outLen = resultLen;
        return call.Return(SAR_BUFFER_TOO_SMALL);
    }
    std::memcpy(out, result.data(), resultLen);
    *outLen = resultLen;
    return call.Return(SAR_OK);
}

}  // namespace

ULONG SKF_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                     BYTE* pbPlainText, ULONG* pulPlainTextLen) try {
    const uint32_t keySpec = SlotKeyPairFromSigningFirst(ulKeySpec);
    // An unusable key number is reported as an invalid handle here, but as an invalid parameter by
    // SKF_RSADecrypt.
    if (keySpec == 0) {
        return SAR_INVALIDHANDLEERR;
    }
    return EccDecrypt(hContainer, keySpec, pCipherText, pbPlainText, pulPlainTextLen);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                     ULONG* pulOutLen, char keySpec) try {
    // The key is the character '1' or '2', not the number: '1' - '0' passes 1 on, while a plain 1
    // ends as 0 and is refused.
    const uint32_t slotSpec =
        keySpec == '1' || keySpec == '2' ? SlotKeyPairFromSigningFirst(keySpec - '0') : 0;
    if (slotSpec == 0) {
        return SAR_INVALIDPARAMERR;
    }
    return RsaPrivateOperation(hContainer, slotSpec, pbIn, ulInLen, pbOut, pulOutLen);
} catch (...) {
    return SkfCaught();
}
