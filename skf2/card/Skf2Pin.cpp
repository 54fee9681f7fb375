/*
 * Turns PIN texts into the values the card checks, and runs the commands that verify, change and
 * unblock them. The user PIN passes through translate and the SO PIN through Skf2SoKey, and
 * neither text is sent itself. The SO key either enciphers a challenge fetched from the card just
 * before, or makes the MAC of a command that carries a new secret. UserPinResult and SoResult turn
 * status words into return values and the `tries` output. ZQ_AuthDir needs no PIN: it answers its
 * challenge with a fixed key.
 */
#include "skf2/card/Skf2Pin.h"

#include <cstring>
#include <initializer_list>

#include "skf2/card/Skf2CardKeys.h"
#include "skf2/apdu/Skf2Command.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/crypto/Skf2Des.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/crypto/Skf2Mac.h"
#include "skf2/crypto/Skf2Md5.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr uint16_t kSwTries = 0x63C0;
constexpr uint16_t kSwBlocked = 0x6983;
constexpr uint16_t kSwExhausted = 0x9303;
constexpr uint8_t kUserPin = 0x00;  // P2 of the user PIN's commands
constexpr uint8_t kSoKeyId = 0x03;
constexpr uint8_t kDirKeyId = 0x00;
constexpr int kChallenge = 8;

bool IsTries(uint16_t sw) {
    // The low digit is the count and is masked off: 63C2 matches, with two tries left.
    return (sw & 0xFFF0) == kSwTries;
}

// Sets the tries from a refusal; true when the status told them.
bool TriesFrom(uint16_t sw, int* tries) {
    int left;
    if (IsTries(sw)) {
        left = sw & 0x0F;
    } else if (sw == kSwBlocked || sw == kSwExhausted) {
        left = 0;
    } else {
        return false;
    }
    if (tries != nullptr) {
        *tries = left;
    }
    return true;
}

// The user-PIN commands: 0 on 9000, else the tries from the status and -1.
int UserPinResult(int rc, const uint8_t status[2], int* tries) {
    if (rc < 0) {
        return -1;
    }
    const uint16_t sw = Skf2StatusWord(status);
    if (sw == SKF2_SW_OK) {
        return 0;
    }
    // The result is dropped on purpose: with or without a count, a refused user-PIN command
    // returns -1.
    TriesFrom(sw, tries);
    return -1;
}

// The SO commands: 0 on 9000; a wrong PIN with tries left gives their number; none left or
// blocked -1; anything else -1000.
int SoResult(int rc, const uint8_t status[2], int* tries) {
    if (rc < 0) {
        return SKF2_PIN_EXCHANGE_FAILED;
    }
    const uint16_t sw = Skf2StatusWord(status);
    if (sw == SKF2_SW_OK) {
        return 0;
    }
    if (!TriesFrom(sw, tries)) {
        return SKF2_PIN_EXCHANGE_FAILED;
    }
    // 63C2 returns 2. 63C0 has to become -1, since its count of 0 would read as success; 6983 and
    // 9303 end as -1 as well.
    return IsTries(sw) && (sw & 0x0F) != 0 ? (sw & 0x0F) : -1;
}

// A challenge of exactly `n` bytes; false when the card does not give one.
bool Challenge(zr_handle* h, uint8_t n, uint8_t* out) {
    uint8_t status[2];
    // Comparing the length with `n` refuses a short answer, so callers never work on bytes the
    // card did not send.
    return Get_Challenge(h, n, out, status) == n && Skf2StatusWord(status) == SKF2_SW_OK;
}

// Leaves 0..9 alone and moves A..F to 4..9: 0x0C gives 6.
uint8_t Decimal(uint8_t nibble) {
    return nibble < 10 ? nibble : static_cast<uint8_t>(nibble - 6);
}

}  // namespace

void translate(const char* pin, uint8_t out[7]) {
    Skf2Secret<8> block;
    const size_t n = strlen(pin);
    // Relies on `block` starting out as zeros, since a short PIN overwrites only its front. A PIN
    // of exactly 8 bytes is still used as it is; the digest begins at 9.
    if (n <= 8) {
        memcpy(block.b, pin, n);
    } else {
        Skf2Secret<16> digest;
        MDString(reinterpret_cast<const uint8_t*>(pin), static_cast<int>(n), digest.b);
        for (int i = 0; i < 8; ++i) {
            block.b[i] = digest.b[i] ^ digest.b[8 + i];
        }
    }
    Skf2Secret<8> enciphered;
    MURN_IFD_Des(block.b, enciphered.b, kSkf2PinValueKey);
    for (int i = 0; i < SKF2_USER_PIN_VALUE; ++i) {
        // Bytes 0 and 7 of the enciphered block are left out. A byte 0xA7 becomes 0x47.
        const uint8_t b = enciphered.b[i + 1];
        out[i] = static_cast<uint8_t>((Decimal(b >> 4) << 4) | Decimal(b & 0x0F));
    }
    out[SKF2_USER_PIN_VALUE] = 0;
}

void Skf2SoKey(const char* soPin, uint8_t key[SKF2_SO_KEY]) {
    Skf2Secret<16> block;
    // Filled before the copy, so that the padding remains behind a short PIN: six characters are
    // followed by ten bytes 0x1E. The digest covers all 16 bytes, without a terminator.
    memset(block.b, 0x1E, sizeof(block.b));
    memcpy(block.b, soPin, strnlen(soPin, sizeof(block.b)));
    MDString(block.b, sizeof(block.b), key);
}

int ZQ_VerifyUserPwd(zr_handle* h, const char* pin, int* tries) {
    // Null has to be refused here, because translate takes the length with strlen.
    if (pin == nullptr) {
        return -1;
    }
    Skf2Secret<7> value;
    translate(pin, value.b);
    uint8_t status[2];
    const int rc = Verify_Pin(h, kUserPin, SKF2_USER_PIN_VALUE, value.b, status);
    return UserPinResult(rc, status, tries);
}

int ZQ_ChangeUserPwd(zr_handle* h, const char* oldPin, const char* newPin, int* tries) {
    if (oldPin == nullptr || newPin == nullptr) {
        return -1;
    }
    Skf2Secret<7> oldValue, newValue;
    translate(oldPin, oldValue.b);
    translate(newPin, newValue.b);
    // 6 + 1 + 6 = 13 bytes, the 0D of the command. The FF between the values can't occur inside
    // them, as their nibbles are 0..9.
    Skf2Secret<2 * SKF2_USER_PIN_VALUE + 1> data;
    memcpy(data.b, oldValue.b, SKF2_USER_PIN_VALUE);
    data.b[SKF2_USER_PIN_VALUE] = 0xFF;
    memcpy(data.b + SKF2_USER_PIN_VALUE + 1, newValue.b, SKF2_USER_PIN_VALUE);
    uint8_t status[2];
    const int rc = Change_Pin(h, kUserPin, sizeof(data.b), data.b, status);
    return UserPinResult(rc, status, tries);
}

int reload_userpin(zr_handle* h, const uint8_t value[SKF2_USER_PIN_VALUE],
                   const uint8_t soKey[SKF2_SO_KEY]) {
    Skf2Secret<8> macKey;
    // Folds the 16-byte key into the 8 bytes that MacOpt gets as its key below.
    for (int i = 0; i < 8; ++i) {
        macKey.b[i] = soKey[i] ^ soKey[8 + i];
    }
    // Initial value (8 zero bytes), then the value padded with 80 00.
    Skf2Secret<16> macInput;
    // Bytes 0..7 and 15 keep the zeros the buffer starts with, so 8 + 6 + 80 00 make two full
    // 8-byte blocks.
    memcpy(macInput.b + 8, value, SKF2_USER_PIN_VALUE);
    macInput.b[14] = 0x80;
    Skf2Secret<SKF2_USER_PIN_VALUE + 4> data;
    memcpy(data.b, value, SKF2_USER_PIN_VALUE);
    // The MAC goes directly behind the value, in the last four of the 10 bytes sent.
    if (MacOpt(macInput.b, sizeof(macInput.b), data.b + SKF2_USER_PIN_VALUE, macKey.b, 8) != 0) {
        return -1;
    }
    uint8_t status[2];
    const int rc = Skf2SendData(h, 0x80, 0x5E, 0x00, kUserPin, sizeof(data.b), data.b, status);
    if (rc < 0) {
        return SKF2_PIN_EXCHANGE_FAILED;
    }
    const uint16_t sw = Skf2StatusWord(status);
    if (sw == SKF2_SW_OK) {
        return 0;
    }
    // The count travels in the return value, as there is no `tries` argument here;
    // ZQ_ReloadUserPwd passes it on.
    if (IsTries(sw)) {
        return (sw & 0x0F) != 0 ? (sw & 0x0F) : -1;
    }
    return sw == kSwBlocked || sw == kSwExhausted ? -1 : SKF2_PIN_EXCHANGE_FAILED;
}

int ZQ_ReloadUserPwd(zr_handle* h, const char* soPin, const char* newPin, int* tries) {
    if (soPin == nullptr || newPin == nullptr) {
        return -1;
    }
    Skf2Secret<7> value;
    Skf2Secret<SKF2_SO_KEY> key;
    translate(newPin, value.b);
    Skf2SoKey(soPin, key.b);
    const int rc = reload_userpin(h, value.b, key.b);
    // -1000 says nothing about the PIN and leaves `tries` alone. The return value below is folded
    // to 0 or -1, so the count reaches the caller only through the pointer.
    if (rc > 0 || rc == -1) {
        if (tries != nullptr) {
            *tries = rc > 0 ? rc : 0;
        }
    }
    return rc == 0 ? 0 : -1;
}

int ZQ_VerifySoPwd(zr_handle* h, const char* soPin, int* tries) {
    if (soPin == nullptr) {
        return -1;
    }
    Skf2Secret<SKF2_SO_KEY> key;
    Skf2SoKey(soPin, key.b);
    uint8_t challenge[kChallenge];
    if (!Challenge(h, kChallenge, challenge)) {
        return -1;
    }
    Skf2Secret<kChallenge> cryptogram;
    // Shows knowledge of the SO key without sending it: only the enciphered challenge goes out.
    DesOpt(challenge, kChallenge, cryptogram.b, key.b, SKF2_SO_KEY);
    uint8_t status[2];
    const int rc = External_Authentication(h, kSoKeyId, cryptogram.b, status);
    return SoResult(rc, status, tries);
}

int ZQ_ChangeSoPwd(zr_handle* h, const char* oldSoPin, const char* newSoPin, int* tries) {
    if (oldSoPin == nullptr || newSoPin == nullptr) {
        return -1;
    }
    Skf2Secret<SKF2_SO_KEY> oldKey, newKey;
    Skf2SoKey(oldSoPin, oldKey.b);
    Skf2SoKey(newSoPin, newKey.b);
    uint8_t challenge[4];
    if (!Challenge(h, sizeof(challenge), challenge)) {
        return -1;
    }
    // The secure-messaging WRITE KEY of key 1 in file 0014: its header and data are MACed
    // under the old key, behind the challenge and four zero bytes as the initial value.
    static const uint8_t kHeader[] = {0x84, 0xD4, 0x01, 0x14, 0x17};
    static const uint8_t kKey1[] = {0x01, 0x01, 0x00};
    // Five 8-byte blocks: challenge in 0..3, zeros in 4..7, header in 8..12, key head in 13..15,
    // new key in 16..31, then 80 and zeros up to 39.
    Skf2Secret<40> macInput;
    memcpy(macInput.b, challenge, 4);
    memcpy(macInput.b + 8, kHeader, sizeof(kHeader));
    memcpy(macInput.b + 13, kKey1, sizeof(kKey1));
    memcpy(macInput.b + 16, newKey.b, SKF2_SO_KEY);
    macInput.b[32] = 0x80;
    // 3 + 16 + 4 = 23 bytes, the 0x17 at the end of the header. The MAC covers that length, so a
    // change to this layout must change the header too.
    Skf2Secret<3 + SKF2_SO_KEY + 4> data;
    memcpy(data.b, kKey1, sizeof(kKey1));
    memcpy(data.b + 3, newKey.b, SKF2_SO_KEY);
    if (MacOpt(macInput.b, sizeof(macInput.b), data.b + 3 + SKF2_SO_KEY, oldKey.b, SKF2_SO_KEY) !=
        0) {
        return -1;
    }
    uint8_t status[2];
    // The header's D4 is part of the MAC input but is not passed on here; the other four bytes
    // must be the same in both places.
    int rc = Write_Key(h, kHeader[0], kHeader[2], kHeader[3], kHeader[4], data.b, status);
    rc = SoResult(rc, status, tries);
    // A wrong old PIN ends the call here, so keys 2 and 3 are written only after the card has
    // accepted the MAC.
    if (rc != 0) {
        return rc;
    }
    // Keys 2 and 3 of file 0015, plainly.
    for (const uint8_t head : {0x01, 0x00}) {
        Skf2Secret<3 + SKF2_SO_KEY> plain;
        // Key 2 gets the head 01 02 00 and key 3 gets 00 03 00; the third byte is the zero the
        // buffer starts with.
        plain.b[0] = head;
        plain.b[1] = head == 0x01 ? 0x02 : 0x03;
        memcpy(plain.b + 3, newKey.b, SKF2_SO_KEY);
        if (Write_Key(h, 0x80, 0x01, 0x15, sizeof(plain.b), plain.b, status) < 0 ||
            Skf2StatusWord(status) != SKF2_SW_OK) {
            return -1;
        }
    }
    return 0;
}

// Counts for the directory that is current now. After selecting another one, a caller has to
// authenticate again, as ZQ_CreateCON does.
int ZQ_AuthDir(zr_handle* h) {
    uint8_t challenge[kChallenge];
    if (!Challenge(h, kChallenge, challenge)) {
        return -1;
    }
    Skf2Secret<kChallenge> cryptogram;
    MURN_IFD_Des(challenge, cryptogram.b, kSkf2DirAuthKey);
    uint8_t status[2];
    return External_Authentication(h, kDirKeyId, cryptogram.b, status) >= 0 &&
                   Skf2StatusWord(status) == SKF2_SW_OK
               ? 0
               : -1;
}
