#pragma once
// The application's two secrets as the card sees them, and the operations on them.
//
// The user PIN reaches the card as a 6-byte value (translate); the SO PIN as a 16-byte
// two-key triple-DES key (Skf2SoKey) with which the driver answers the card's challenges and
// computes the MACs of key-changing commands. Before files are created or deleted the card
// demands authentication to the current directory (ZQ_AuthDir).
//
// `tries` (may be null) is set from the card's answer to a wrong PIN: 63Cx gives x, 6983
// (blocked) and 9303 give 0; other statuses leave it alone. User-PIN operations and
// ZQ_AuthDir return 0 or -1. The SO operations return 0, the tries left (1..15) after a wrong
// PIN, -1 for a failure (a blocked PIN included), or -1000 for a failed exchange or an
// unexpected status.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

constexpr int SKF2_USER_PIN_VALUE = 6;
constexpr int SKF2_SO_KEY = 16;
constexpr int SKF2_PIN_EXCHANGE_FAILED = -1000;

// The user PIN value: the PIN's bytes padded with zeros to 8 (a longer PIN: its MD5 digest
// with the halves XORed), enciphered with the PIN-value key; bytes 1..6 of the result with
// every nibble brought into 0..9. out[6] is 0.
void translate(const char* pin, uint8_t out[7]);

// The SO key: MD5 of the SO PIN's first 16 characters padded with 0x1E bytes to 16.
void Skf2SoKey(const char* soPin, uint8_t key[SKF2_SO_KEY]);

// VERIFY 00 20 00 00 06 with the PIN value.
int ZQ_VerifyUserPwd(zr_handle* h, const char* pin, int* tries);
// CHANGE PIN 80 5E 01 00 0D: old value, FF, new value.
int ZQ_ChangeUserPwd(zr_handle* h, const char* oldPin, const char* newPin, int* tries);
// Unblocks the user PIN with the SO PIN and sets it to `newPin`.
int ZQ_ReloadUserPwd(zr_handle* h, const char* soPin, const char* newPin, int* tries);
// The unblock command 80 5E 00 00 0A: the new value and its MAC under the SO key's halves
// XORed. 0, the tries left, -1 (none left or blocked) or -1000.
int reload_userpin(zr_handle* h, const uint8_t value[SKF2_USER_PIN_VALUE],
                   const uint8_t soKey[SKF2_SO_KEY]);
// EXTERNAL AUTHENTICATE with key 3 and the card's 8-byte challenge enciphered under the SO key.
int ZQ_VerifySoPwd(zr_handle* h, const char* soPin, int* tries);
// Writes the new SO key as key 1 of key file 0014 (secure messaging, MAC under the old key),
// then as keys 2 and 3 of key file 0015.
int ZQ_ChangeSoPwd(zr_handle* h, const char* oldSoPin, const char* newSoPin, int* tries);

// EXTERNAL AUTHENTICATE with key 0 and the card's 8-byte challenge enciphered under the
// directory key.
int ZQ_AuthDir(zr_handle* h);
