#pragma once
// PIN commands the driver builds without the edition's PIN protection, and the PIN key that
// every protected PIN command is keyed with. A PIN never travels in plain: the blocks these
// builders send are the caller's protected blocks, and the change is authenticated with a MAC
// under the old PIN's key.

#include <cstdint>

#include "driver/apdu/KvApdu.h"
#include "driver/apdu/KvApduCmd.h"

// PIN types of an application.
constexpr uint32_t KV_PIN_USER = 1;
constexpr uint32_t KV_PIN_ADMIN = 2;

constexpr uint32_t KV_TOK_PIN_KEY_LEN = 16;
// The key of a PIN: the first 16 bytes of its SHA-1 digest.
uint32_t KvTokPinKey(const uint8_t* pin, uint32_t length, uint8_t* key16);

// The three figures a PIN-information answer gives from `at`: maximum, remaining tries, default
// flag; each output optional. An answer too short for them is malformed.
uint32_t KvApduPinFigures(const CKvApduAnswer& answer, uint32_t at, uint32_t* maximum,
                          uint32_t* remaining, uint32_t* defaultFlag);

// 80 14 (direct): maximum, remaining tries and default-PIN flag; each output optional. An
// answer of fewer than 3 bytes is malformed.
uint32_t KvApduGetPinInfo(uint32_t device, uint32_t app, uint32_t pinType, uint32_t* remaining,
                          uint32_t* maximum, uint32_t* defaultFlag);
// 80 18 (hooked): the 16-byte PIN block.
uint32_t KvApduVerifyPinPlain(uint32_t device, uint32_t app, uint32_t pinType, const uint8_t* block,
                              uint32_t length);
// 84 16 (hooked): a direct challenge, then the new-PIN block with a MAC under the old PIN.
uint32_t KvApduChangePin(uint32_t device, uint32_t app, uint32_t pinType, const uint8_t* oldPin,
                         uint32_t oldLength, const uint8_t* block, uint32_t length);
// 84 1A (hooked): the caller's protected unblock block.
uint32_t KvApduUnblockPin(uint32_t device, uint32_t app, const uint8_t* block, uint32_t length);
// 80 1C (direct): forgets the application's verified PINs.
uint32_t KvApduLogout(uint32_t device, uint32_t app);
