// The protected PIN commands as the host builds them: verify (80 18, or 80 33 E1 for the
// device key), change (84 16, or 80 33 E2) and unblock (84 1A).

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/symm/KvSymm.h"
#include "platform/base/KvWiped.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/pin/KvTokPin.h"

namespace {

// Turns PINs into SM4-protected commands. KvTokPinKey derives a key from the PIN that proves the
// right (the current one, or the admin PIN for an unblock); that key encrypts the payload, and for
// change and unblock it also computes a MAC whose initial value holds a challenge fetched from the
// device for that build. The verify and change builders write into the caller's buffer and leave
// sending to the caller, while the unblock builds in its own buffer and transmits it.
constexpr uint32_t kBlock = 16;
constexpr uint32_t kChallenge = 8;
// Only the first four bytes of the computed MAC go into the command.
constexpr uint32_t kMac = 4;
constexpr uint32_t kHeader = 9;  // CLA INS P1 P2 00 00 Lc and two bytes of id or tag

bool KnownType(uint32_t pinType) {
    return pinType == KV_PIN_USER || pinType == KV_PIN_ADMIN || pinType == KV_PIN_DEV_KEY;
}

// The new PIN as a padded block: u16 length (little-endian), the PIN, 0x80, zeros to a whole
// number of cipher blocks. Refuses a PIN the room cannot hold.
uint32_t PaddedPin(const uint8_t* pin, uint32_t length, uint8_t* block, uint32_t room,
                   uint32_t* blockLen) {
    // The three extra bytes are the two of the length and the 0x80 marker, so a room of 32 takes a
    // PIN of up to 29 bytes and a room of 64 one of up to 61.
    if ((pin == nullptr && length != 0) || length + 3 > room) {
        return KV_ERR_APDU_BAD_ARG;
    }
    memset(block, 0, room);
    block[0] = static_cast<uint8_t>(length);
    block[1] = static_cast<uint8_t>(length >> 8);
    if (length != 0) {
        memcpy(block + 2, pin, length);
    }
    // The marker ends the PIN and the memset has already supplied the zeros after it. A PIN of 6
    // needs 9 bytes and gives a block length of 16; 13 still fits 16, and 14 needs 17 and gives
    // 32.
    block[length + 2] = 0x80;
    *blockLen = (length + 3 + kBlock - 1) / kBlock * kBlock;
    return 0;
}

// The MAC's initial value: a fresh challenge (80 50, straight to the device) and eight zeros.
uint32_t ChallengeIv(uint32_t device, uint8_t* iv16) {
    // The challenge fills only the first eight bytes, so the other eight are zero because of this
    // memset.
    memset(iv16, 0, kBlock);
    return KvApduGenRandomDirect(device, iv16, kChallenge);
}

// Writes appId only when both the context and the session's application are found.
uint32_t AppIdOf(uint32_t device, uint32_t session, uint32_t* appId) {
    BlkTokenCtxTag* ctx = nullptr;
    uint32_t rc = KvTokGetCtx(device, &ctx);
    BlkTokenAppRecTag* app = nullptr;
    if (rc == 0) {
        rc = KvTokOpsApp(ctx, session, &app);
    }
    if (rc == 0) {
        *appId = app->appId;
    }
    return rc;
}

// Clears bytes 0 to 6 only. The change and unblock builders call this after the cipher already
// stands at offset 9, so a wider clear would destroy it. The caller still has to set Lc at byte 6
// and the id or tag at bytes 7 and 8.
void Header(uint8_t* apdu, uint8_t cla, uint8_t ins, uint8_t p2) {
    memset(apdu, 0, 7);
    apdu[0] = cla;
    apdu[1] = ins;
    apdu[3] = p2;
}

}  // namespace

// Passes the PIN on unencoded; a null PIN is accepted only with length 0.
uint32_t KvEdCopyOut(uint32_t, const uint8_t* pin, uint32_t length, uint8_t* out,
                     uint32_t* outLen) {
    if ((pin == nullptr && length != 0) || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvGetReturnData(pin, length, out, outLen);
}

// Gives out the key derived from the PIN instead of the PIN itself; the local copy lives in a
// wiped array.
uint32_t KvTokPinKeyOut(uint32_t, const uint8_t* pin, uint32_t length, uint8_t* out,
                        uint32_t* outLen) {
    if (outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvWipedArray<KV_TOK_PIN_KEY_LEN> key;
    const uint32_t rc = KvTokPinKey(pin, length, key.data());
    return rc != 0 ? rc : KvGetReturnData(key.data(), KV_TOK_PIN_KEY_LEN, out, outLen);
}

uint32_t KvEdBuildVerifyPinApdu(uint32_t device, uint32_t session, uint32_t pinType,
                                const uint8_t* pin, uint32_t length, uint8_t* apdu,
                                uint32_t* apduLen) {
    if (!KnownType(pinType) || pin == nullptr || apdu == nullptr || apduLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    uint32_t appId = 0;
    uint32_t rc = AppIdOf(device, session, &appId);
    KvWipedArray<kBlock> key;
    KvWipedArray<kBlock> plain;
    if (rc == 0) {
        rc = KvTokPinKey(pin, length, key.data());
    }
    uint8_t challenge[kChallenge] = {};
    if (rc == 0) {
        // The token is asked for a challenge only once the application and the key are at hand.
        // Encrypting it under the PIN's key proves knowledge of the PIN without sending it.
        rc = KvApduGenRandomDirect(device, challenge, kChallenge);
    }
    if (rc != 0) {
        return rc;
    }
    const bool devKey = pinType == KV_PIN_DEV_KEY;
    Header(apdu, 0x80, devKey ? 0x33 : 0x18, pinType == KV_PIN_USER ? 0x01 : 0x00);
    // Lc is 18: two bytes of id or tag and one cipher block of 16. A verify carries no MAC.
    apdu[6] = 0x12;
    apdu[7] = devKey ? 0xE1 : static_cast<uint8_t>(appId >> 8);
    apdu[8] = devKey ? 0x10 : static_cast<uint8_t>(appId);
    if (devKey) {
        memcpy(plain.data(), challenge, kChallenge);
    } else {
        // Same layout as PaddedPin: the length 8 in bytes 0 and 1, the challenge in bytes 2 to 9,
        // the marker in byte 10. The device key's form above puts the bare challenge at the start
        // of the block.
        plain.data()[0] = kChallenge;
        memcpy(plain.data() + 2, challenge, kChallenge);
        plain.data()[2 + kChallenge] = 0x80;
    }
    // Room for exactly one block after the header, so the caller's buffer must hold at least 9 +
    // 16 = 25 bytes.
    uint32_t cipherLen = kBlock;
    rc = KvSymmEncEcb(KV_SYMM_SM4, key.data(), plain.data(), kBlock, apdu + kHeader, &cipherLen);
    if (rc != 0) {
        return rc;
    }
    *apduLen = kHeader + kBlock;
    return 0;
}

uint32_t KvEdBuildChangePinApdu(uint32_t device, uint32_t session, uint32_t pinType,
                                const uint8_t* oldPin, uint32_t oldLen, const uint8_t* newPin,
                                uint32_t newLen, uint8_t* apdu, uint32_t* apduLen) {
    if (!KnownType(pinType) || oldPin == nullptr || newPin == nullptr || apdu == nullptr ||
        apduLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    const bool devKey = pinType == KV_PIN_DEV_KEY;
    KvWipedArray<32> data;
    uint32_t dataLen = 0;
    uint32_t rc = 0;
    // The device key's payload is the key derived from the new PIN; the other types send the new
    // PIN itself, padded, which limits it to 29 bytes here.
    if (devKey) {
        rc = KvTokPinKey(newPin, newLen, data.data());
        dataLen = KV_TOK_PIN_KEY_LEN;
    } else {
        rc = PaddedPin(newPin, newLen, data.data(), data.size(), &dataLen);
    }
    uint32_t appId = 0;
    if (rc == 0) {
        rc = AppIdOf(device, session, &appId);
    }
    KvWipedArray<kBlock> key;
    if (rc == 0) {
        rc = KvTokPinKey(oldPin, oldLen, key.data());
    }
    // Room on the way in, cipher length on the way out; Lc, the MAC's range and the command's
    // length are all worked out from it. With 32 cipher bytes the caller's buffer needs 9 + 32 + 4
    // = 45.
    uint32_t cipherLen = data.size();
    if (rc == 0) {
        rc =
            KvSymmEncEcb(KV_SYMM_SM4, key.data(), data.data(), dataLen, apdu + kHeader, &cipherLen);
    }
    uint8_t iv[kBlock];
    if (rc == 0) {
        rc = ChallengeIv(device, iv);
    }
    if (rc != 0) {
        return rc;
    }
    // The header, Lc and id must be complete before the MAC is computed, since a PIN's MAC covers
    // them.
    Header(apdu, devKey ? 0x80 : 0x84, devKey ? 0x33 : 0x16, pinType == KV_PIN_USER ? 0x01 : 0x00);
    // Lc counts the two id or tag bytes and the four MAC bytes still to be appended: a cipher of
    // 16 gives 22.
    apdu[6] = static_cast<uint8_t>(cipherLen + 6);
    apdu[7] = devKey ? 0xE2 : static_cast<uint8_t>(appId >> 8);
    apdu[8] = devKey ? 0x14 : static_cast<uint8_t>(appId);
    // The device key's MAC covers its cipher alone; a PIN's covers the command so far.
    const uint8_t* macced = devKey ? apdu + kHeader : apdu;
    // With a cipher of 16 the device key's MAC runs over 16 bytes and a PIN's over 25.
    const uint32_t maccedLen = devKey ? cipherLen : kHeader + cipherLen;
    uint8_t mac[kBlock] = {};
    uint32_t macLen = sizeof(mac);
    rc = KvSymmMac(KV_SYMM_SM4, key.data(), iv, macced, maccedLen, mac, &macLen);
    if (rc != 0) {
        return rc;
    }
    memcpy(apdu + kHeader + cipherLen, mac, kMac);
    *apduLen = kHeader + cipherLen + kMac;
    return 0;
}

// Takes the application id itself, not a session, and returns the token's verdict because it also
// sends the command. The admin PIN keys both cipher and MAC; the new user PIN is the payload.
uint32_t KvTokBuildUnblockPin(uint32_t device, uint32_t appId, const uint8_t* adminPin,
                              uint32_t adminLen, const uint8_t* newPin, uint32_t newLen) {
    if (adminPin == nullptr || newPin == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvWipedArray<64> block;
    uint32_t blockLen = 0;
    uint32_t rc = PaddedPin(newPin, newLen, block.data(), block.size(), &blockLen);
    if (rc != 0) {
        // PaddedPin reports an APDU-layer code, replaced here by this entry's own bad-argument
        // code.
        return KV_ERR_TOK_BAD_ARG;
    }
    KvWipedArray<kBlock> key;
    KvWipedArray<256> apdu;
    // Leaves space for the header and the MAC: 256 - 9 - 4 = 243, well above the 64 bytes the
    // padded block can reach.
    uint32_t cipherLen = apdu.size() - kHeader - kMac;
    rc = KvTokPinKey(adminPin, adminLen, key.data());
    if (rc == 0) {
        rc = KvSymmEncEcb(KV_SYMM_SM4, key.data(), block.data(), blockLen, apdu.data() + kHeader,
                          &cipherLen);
    }
    uint8_t iv[kBlock];
    if (rc == 0) {
        rc = ChallengeIv(device, iv);
    }
    if (rc != 0) {
        return rc;
    }
    Header(apdu.data(), 0x84, 0x1A, 0x00);
    apdu.data()[6] = static_cast<uint8_t>(cipherLen + 6);
    apdu.data()[7] = static_cast<uint8_t>(appId >> 8);
    apdu.data()[8] = static_cast<uint8_t>(appId);
    uint8_t mac[kBlock] = {};
    uint32_t macLen = sizeof(mac);
    // The MAC covers header and cipher, so it has to follow the three assignments that complete
    // the header.
    rc = KvSymmMac(KV_SYMM_SM4, key.data(), iv, apdu.data(), kHeader + cipherLen, mac, &macLen);
    if (rc != 0) {
        return rc;
    }
    memcpy(apdu.data() + kHeader + cipherLen, mac, kMac);
    uint8_t answer[KV_APDU_BUFFER];
    uint32_t answerLen = sizeof(answer);
    rc = KvTokTransmit(device, apdu.data(), kHeader + cipherLen + kMac, answer, &answerLen);
    // Card status 6986 gets a code of its own, so that callers can tell a refused unblock from
    // other card errors, which pass through unchanged.
    return rc == (KV_ERR_CARD_BASE | 0x6986) ? KV_ERR_TOK_UNBLOCK_REFUSED : rc;
}
