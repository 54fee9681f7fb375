// Device authentication and changing its key.

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "platform/base/KvWiped.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/pin/SlotPin.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/cipher/SkfTempKey.h"

namespace {

constexpr ULONG kKeyMin = 6;
constexpr ULONG kKeyMax = 16;
constexpr ULONG kKeyProtected = 36;  // an already protected key-change block
constexpr ULONG kExKeyLen = 16;
constexpr uint32_t kChallengeLen = 8;
constexpr uint32_t kImageSize = 64;
constexpr uint32_t kImageHeader = 7;
constexpr uint32_t kMacShown = 4;
constexpr uint32_t kTokenTypeObjects = 2;

// P2 of the key-change command by the cipher and the hardware major version.
bool ChangeKeyP2(uint32_t symmAlg, uint32_t hwMajor, uint8_t* p2) {
    // SM1 and SM4 swap values between hardware generations: at major version 1 or below SM1 gives
    // 0 and SM4 gives 2, above that SM1 gives 2 and SM4 gives 0. SSF33 is 1 on both. For another
    // cipher p2 is left unset and the result is false.
    switch (symmAlg) {
        case KV_SYMM_SM1:
            *p2 = hwMajor <= 1 ? 0 : 2;
            return true;
        case KV_SYMM_SM4:
            *p2 = hwMajor <= 1 ? 2 : 0;
            return true;
        case KV_SYMM_SSF33:
            *p2 = 1;
            return true;
        default:
            return false;
    }
}

// The protected key-change data: the new key enciphered under the old one, then the first four
// bytes of a MAC under the old key over the command image with a fresh token challenge.
uint32_t BuildProtectedChange(uint32_t slot, const BlkTokenInfoTag& token, const uint8_t* oldKey,
                              const uint8_t* newKey, KvWipedBytes* out, uint32_t* outLen) {
    // The cipher's identifier is what remains of devAuthAlgs above its low byte.
    const uint32_t symmAlg = token.devAuthAlgs >> 8;
    if (SkfCheckSymmAlg(symmAlg, nullptr) != SAR_OK) {
        return SAR_NOTSUPPORTYETERR;
    }
    uint32_t block = 0;
    uint32_t keyLen = 0;
    // Both keys are handled as exactly 16 bytes below, so a cipher with another key length is
    // refused.
    if (KvSymmGetInfo(symmAlg, &block, &keyLen) != KV_OK || keyLen != kExKeyLen) {
        return SAR_PIN_LEN_RANGE;
    }
    uint8_t p2 = 0;
    // The major version is the third byte from the bottom: a hwVersion of 0x00020001 gives 2.
    if (!ChangeKeyP2(symmAlg, (token.hwVersion >> 16) & 0xFF, &p2)) {
        return SAR_INVALIDPARAMERR;
    }

    KvWipedBytes plain(kImageSize);
    plain.data()[0] = 0x10;
    std::memcpy(plain.data() + 2, newKey, kExKeyLen);
    int32_t paddedLen = 0;
    // Pads in place. Two leading bytes and the 16-byte key make 18, which becomes 32 with a
    // 16-byte block.
    uint32_t rc =
        KvPadding(plain.data(), 2 + kExKeyLen, KV_PAD_ISO7816, block, plain.data(), &paddedLen);
    if (rc != KV_OK) {
        return rc;
    }
    KvWipedBytes image(kImageSize);
    // The ciphertext is written behind the space kept for the header, so the capacity is 64 - 7 =
    // 57 bytes.
    uint32_t cipherLen = kImageSize - kImageHeader;
    {
        // The block scope destroys this key in the token before the challenge is fetched.
        SkfTempKey key;
        rc = key.Import(slot, symmAlg, KV_SLOT_CIPHER_ECB, oldKey, kExKeyLen);
        if (rc == KV_OK) {
            rc = key.Run(SkfCipherParams(symmAlg, 1, KV_SLOT_CIPHER_ECB, 0), plain.data(),
                         static_cast<uint32_t>(paddedLen), image.data() + kImageHeader, &cipherLen);
        }
    }
    if (rc != KV_OK) {
        return rc;
    }
    uint8_t challenge[kChallengeLen] = {};
    rc = SkfFromSlot(SlotCall_GenRand(slot, challenge, kChallengeLen));
    if (rc != KV_OK) {
        return rc;
    }
    // The last header byte counts the ciphertext and the four MAC bytes: 32 + 4 = 36. It can only
    // be set now that the ciphertext's length is known.
    const uint8_t header[kImageHeader] = {
        0x84, 0x12, 0x00, p2, 0x00, 0x00, static_cast<uint8_t>(cipherLen + kMacShown)};
    std::memcpy(image.data(), header, sizeof(header));
    int32_t macInputLen = 0;
    // The MAC covers header and ciphertext, padded in place: 7 + 32 = 39 bytes become 48 with a
    // 16-byte block, still within the 64-byte image.
    rc = KvPadding(image.data(), kImageHeader + cipherLen, KV_PAD_ISO7816, block, image.data(),
                   &macInputLen);
    if (rc != KV_OK) {
        return rc;
    }
    uint8_t mac[16] = {};
    uint32_t macLen = sizeof(mac);
    {
        SkfTempKey key;
        // The old key is imported again because the mode is part of the import record, and this
        // operation needs MAC instead of ECB.
        rc = key.Import(slot, symmAlg, KV_SLOT_CIPHER_MAC, oldKey, kExKeyLen);
        SlotCipherParams params = SkfCipherParams(symmAlg, 1, KV_SLOT_CIPHER_MAC, 0);
        params.ivLen = block;
        // The challenge fills the first 8 bytes of the IV. With a 16-byte block the rest stays
        // zero, since SkfCipherParams returns a zeroed structure.
        std::memcpy(params.iv, challenge, kChallengeLen);
        if (rc == KV_OK) {
            rc = key.Run(params, image.data(), static_cast<uint32_t>(macInputLen), mac, &macLen);
        }
    }
    if (rc != KV_OK) {
        return rc;
    }
    // The header served only as MAC input and is left out of the result.
    std::memcpy(out->data(), image.data() + kImageHeader, cipherLen);
    std::memcpy(out->data() + cipherLen, mac, kMacShown);
    *outLen = cipherLen + kMacShown;
    return KV_OK;
}

}  // namespace

ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) try {
    SkfCall call("KvSKF_DevAuth");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    if (pbAuthData == nullptr || ulLen == 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    return call.Return(SlotCall_VerifyPin(dev->slot, KV_SLOT_PIN_DEV_AUTH_KEY, pbAuthData, ulLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) try {
    SkfCall call("KvSKF_ChangeDevAuthKey");
    if (pbKeyValue == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // This check also bounds the copy below. Lengths from 6 to 16 are plain keys, and 36 is the
    // size BuildProtectedChange produces with a 16-byte block (32 + 4).
    if ((ulKeyLen < kKeyMin || ulKeyLen > kKeyMax) && ulKeyLen != kKeyProtected) {
        return call.Return(SAR_PIN_LEN_RANGE);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    // The whole buffer is sent, not just the caller's length: a 6-byte key goes out as 16 bytes, a
    // protected block as 36.
    KvWipedBytes key(ulKeyLen > kKeyMax ? ulKeyLen : kKeyMax);
    std::memcpy(key.data(), pbKeyValue, ulKeyLen);
    return call.Return(SlotCall_ChangePin(dev->slot, KV_SLOT_PIN_DEV_AUTH_KEY, nullptr, 0,
                                          key.data(), static_cast<uint32_t>(key.size())));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_Ex_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbOldKey, ULONG ulOldKeyLen, BYTE* pbNewKey,
                              ULONG ulNewKeyLen) try {
    SkfCall call("KvSKF_Ex_ChangeDevAuthKey");
    if (pbOldKey == nullptr || pbNewKey == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // Both lengths must be exactly 16, because BuildProtectedChange takes no lengths and reads 16
    // bytes from each pointer.
    if (ulOldKeyLen != kExKeyLen || ulNewKeyLen != kExKeyLen) {
        return call.Return(SAR_PIN_LEN_RANGE);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    BlkTokenInfoTag token{};
    SKF_CHECK(call, SkfTokenInfo(dev->slot, &token));
    // The protected form is built only for this token type; others are refused before any key is
    // loaded.
    if (token.cacheState != kTokenTypeObjects) {
        return call.Return(SAR_NOTSUPPORTYETERR);
    }
    KvWipedBytes change(kImageSize);
    uint32_t length = 0;
    SKF_CHECK(call, BuildProtectedChange(dev->slot, token, pbOldKey, pbNewKey, &change, &length));
    // Here the produced length is passed, not the buffer's size, as the 64-byte buffer is larger
    // than the block.
    return call.Return(
        SlotCall_ChangePin(dev->slot, KV_SLOT_PIN_DEV_AUTH_KEY, nullptr, 0, change.data(), length));
} catch (...) {
    return SkfCaught();
}
