/*
 * Builds the token's PIN commands and derives the key that a PIN stands for. Each call is complete
 * in itself: it checks its arguments, builds one command around the 16-bit application id and
 * returns the token's result, with no state kept here between calls. The PIN change is the one
 * flow with several steps: it draws a challenge from the token, turns the old PIN into a key,
 * computes a MAC over the command bytes and only then sends the command.
 */
#include "driver/device/KvApduPin.h"

#include "platform/base/KvMem.h"
#include "crypto/symm/KvSymm.h"
#include "platform/base/KvWiped.h"
#include "driver/apdu/KvApduCmd.h"
#include "driver/device/KvApduDevice.h"

namespace {

constexpr uint32_t kPinBlock = 16;
constexpr uint32_t kChallenge = 8;
constexpr uint32_t kMacLen = 4;

// Maps a PIN type to P2. The numbers do not match the constants: user (1) gives 0x01, but admin
// (2) gives 0x00. An unknown type leaves *p2 alone, so callers must test the result before
// building a command.
bool PinP2(uint32_t pinType, uint8_t* p2) {
    if (pinType != KV_PIN_USER && pinType != KV_PIN_ADMIN) {
        return false;
    }
    *p2 = pinType == KV_PIN_USER ? 0x01 : 0x00;
    return true;
}

}  // namespace

uint32_t KvTokPinKey(const uint8_t* pin, uint32_t length, uint8_t* key16) {
    constexpr uint32_t kSha1Len = 20;
    if (pin == nullptr || length == 0 || key16 == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    KvWipedArray<KV_HASH_MAX_DIGEST> digest;
    // The digest length doubles as the success test: anything other than 20 bytes counts as
    // failure, and key16 is then left unwritten.
    if (KvHashData(KV_HASH_SHA1, pin, length, digest.data()) != kSha1Len) {
        return KV_ERR_INVALID_DATA;
    }
    KvMemCpy(key16, KV_TOK_PIN_KEY_LEN, digest.data(), KV_TOK_PIN_KEY_LEN);
    return KV_OK;
}

// The outputs stand as remaining, maximum here but as maximum, remaining in KvApduPinFigures, so
// the call below swaps them on purpose. All are uint32_t pointers, and the compiler would not
// notice a mix-up.
uint32_t KvApduGetPinInfo(uint32_t device, uint32_t app, uint32_t pinType, uint32_t* remaining,
                          uint32_t* maximum, uint32_t* defaultFlag) {
    uint8_t p2 = 0;
    if (!PinP2(pinType, &p2)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x14, 0, p2, KvApduForm::kExtended)
                            .U16(app)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    return KvApduPinFigures(answer, 0, maximum, remaining, defaultFlag);
}

uint32_t KvApduPinFigures(const CKvApduAnswer& answer, uint32_t at, uint32_t* maximum,
                          uint32_t* remaining, uint32_t* defaultFlag) {
    // The length is checked before the first write, so a malformed answer changes no output. With
    // `at` 0, the bytes 0A 08 01 give maximum 10, remaining 8 and flag 1.
    if (answer.Length() < at + 3) {
        return KV_ERR_APDU_MALFORMED;
    }
    const uint8_t* a = answer.Data() + at;
    if (maximum != nullptr) {
        *maximum = a[0];
    }
    if (remaining != nullptr) {
        *remaining = a[1];
    }
    if (defaultFlag != nullptr) {
        *defaultFlag = a[2];
    }
    return KV_OK;
}

uint32_t KvApduVerifyPinPlain(uint32_t device, uint32_t app, uint32_t pinType, const uint8_t* block,
                              uint32_t length) {
    uint8_t p2 = 0;
    // The command's length byte is fixed at 0x12: only a 16-byte block makes it true.
    if (!PinP2(pinType, &p2) || block == nullptr || length != kPinBlock) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // The 2-byte application id and the 16-byte block make 18 bytes, the 0x12 named above.
    return CKvApduCmd(0x80, 0x18, 0, p2, KvApduForm::kExtended)
        .U16(app)
        .Bytes(block, length)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduChangePin(uint32_t device, uint32_t app, uint32_t pinType, const uint8_t* oldPin,
                         uint32_t oldLength, const uint8_t* block, uint32_t length) {
    uint8_t p2 = 0;
    constexpr uint32_t kMacRoom = 255;  // header, id and block must fit the MAC's scratch
    if (!PinP2(pinType, &p2) || oldPin == nullptr || block == nullptr || length == 0 ||
        length > kMacRoom) {
        return KV_ERR_APDU_BAD_ARG;
    }
    KvWipedArray<KV_HASH_MAX_DIGEST> key;
    KvWipedArray<KV_HASH_MAX_DIGEST> iv;
    // The challenge has to come first because it is the start of the MAC's IV. An empty old PIN is
    // refused only afterwards, by KvTokPinKey.
    uint32_t rc = KvApduGenRandomDirect(device, iv.data(), kChallenge);
    if (rc == KV_OK) {
        rc = KvTokPinKey(oldPin, oldLength, key.data());
    }
    if (rc != KV_OK) {
        return rc;
    }
    // The MAC covers the command as sent, whose length already counts the MAC.
    const uint32_t lc = length + 2 + kMacLen;
    // These nine bytes repeat by hand the header and application id that the CKvApduCmd below
    // produces. A change to either one must be made in both, or the MAC no longer matches the
    // command.
    uint8_t macced[7 + 2 + kMacRoom] = {0x84,
                                        0x16,
                                        0x00,
                                        p2,
                                        0x00,
                                        static_cast<uint8_t>(lc >> 8),
                                        static_cast<uint8_t>(lc),
                                        static_cast<uint8_t>(app >> 8),
                                        static_cast<uint8_t>(app)};
    KvMemCpy(macced + 9, kMacRoom, block, length);
    uint8_t mac[16] = {};
    uint32_t macLen = sizeof(mac);
    rc = KvSymmMac(KV_SYMM_SM4, key.data(), iv.data(), macced, length + 9, mac, &macLen);
    // Clearing comes before the result check so that the failure path wipes the buffer too.
    KvMemSafeClear(macced, sizeof(macced));
    if (rc != KV_OK) {
        return rc;
    }
    // Only the first 4 of the MAC's bytes are sent, matching the 4 already counted in lc.
    return CKvApduCmd(0x84, 0x16, 0, p2, KvApduForm::kExtended)
        .U16(app)
        .Bytes(block, length)
        .Bytes(mac, kMacLen)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduUnblockPin(uint32_t device, uint32_t app, const uint8_t* block, uint32_t length) {
    if (block == nullptr || length == 0) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // Unlike the PIN change, no challenge is drawn and no MAC is added here; the block goes out
    // exactly as the caller made it.
    return CKvApduCmd(0x84, 0x1A, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .Bytes(block, length)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduLogout(uint32_t device, uint32_t app) {
    return CKvApduCmd(0x80, 0x1C, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .Send(device, KvApduPath::kDirect);
}
