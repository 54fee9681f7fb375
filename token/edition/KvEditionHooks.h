#pragma once
// This edition's fillers of the SKF, slot and token hook slots (contracts in KvHooks.h) and the
// small routines they share. They live in token/edition/ (the KvTokenEdition target), above the
// device, driver, slot and SKF layers that most of them call; the token library's hook tables
// (token/lib/KvHookTables.cpp) name them, so that a missing one fails the link.

#include <cstdint>

#include "platform/base/KvResult.h"

struct SlotDeviceObject;

// SGD_SM2_1, the only ECC key-pair algorithm this edition generates: GM/T 0006 numbers it
// 0x00020200, GM/T 0016's own list 0x00020100, and callers use both.
constexpr uint32_t KV_ED_SGD_SM2_1 = 0x00020200;
constexpr uint32_t KV_ED_SGD_SM2_1_GMT0016 = 0x00020100;
// KvEdHashSizes: hash data type outside 0x80000001..0x80000007.
constexpr uint32_t KV_ED_ERR_UNKNOWN_HASH = 0xFFFFFFFE;

// KvTokenHooks slot 6: every token initialisation is refused (0xFFFFFFFF).
uint32_t KvEdRefreshHook(uint32_t device, const void* params, uint8_t* buffer, uint32_t* length);
// KvTokenHooks slot 8: values 0 and 259 of a new application.
uint32_t KvEdCreateAppValues(uint32_t device, const char* name, uint32_t* valueA, uint32_t* valueB);

// KvSkfHooks slots 0, 1, 4, 7, 8 and 12.
uint32_t KvEdSkfKeyGenPreHook(uint32_t device, uint32_t app, uint32_t container, uint32_t keySpec,
                              uint32_t algKind, uint32_t keyBits, uint32_t* flags);
uint32_t KvEdSkfSignPreHook(uint32_t device, uint32_t app, uint32_t container, uint32_t keySpec,
                            uint32_t hashAlg, uint32_t hashHandle);
// Answers 1 with *returned = 0xE0616300 for a status-6984 code of the device-authentication
// and PIN operations, named as the SKF standard ("SKF_VerifyPIN") or as the SKF layer passes
// them ("KvSKF_VerifyPIN"); otherwise 0.
uint32_t KvEdSkfOverrideError(const char* operation, uint32_t code, uint32_t* returned);
uint32_t KvEdCheckWaitEventArgs(char* name, uint32_t* nameLen, uint32_t* event);
uint32_t KvEdCheckEccKeyAlg(void* container, uint32_t algId);
uint32_t KvEdMarkRawRsaOp(uint32_t device, uint32_t app, uint32_t container, uint32_t keySpec,
                          const uint8_t* input, uint32_t length, uint32_t* flags);

// KvSlotHooks slot 11: the PIN policy of a slot-layer operation (0 to 8); never fails: outputs
// the profile or the token information cannot give stay as the caller preset them.
uint32_t KvEdGetOpPolicy(uint32_t slot, uint32_t operation, uint32_t* value, uint32_t* flag,
                         uint32_t* third);
// KvSlotHooks slots 16 and 19.
uint32_t KvEdSignatureLength(uint32_t slot, uint32_t keyKind, uint32_t keyBits, uint32_t keyWord,
                             uint32_t* length);
uint32_t KvEdUiOffOverride(uint32_t* uiOff);

// Block, state and digest sizes of the hash data types 0x80000001..0x80000007; null outputs are
// skipped.
uint32_t KvEdHashSizes(uint32_t hashType, uint32_t* blockSize, uint32_t* stateSize,
                       uint32_t* digestSize);

// Handle packing: slot in bits 0-7, application in 8-15, container in 16-31. Null outputs are
// skipped.
void KvEdSplitAppHandle(uint32_t handle, uint32_t* slot, uint32_t* app);
void KvEdMakeAppHandle(uint32_t slot, uint32_t app, uint32_t* handle);
void KvEdSplitCntHandle(uint32_t handle, uint32_t* slot, uint32_t* app, uint32_t* container);
void KvEdMakeCntHandle(uint32_t slot, uint32_t app, uint32_t container, uint32_t* handle);

// KvTokenHooks slot 0, the device layer's plain transmit KvEdRawTransmit, is declared in that
// layer's KvDevice.h.
// KvSkfHooks slots 3, 10 and 11.
uint32_t KvEdSkfLoginCheck(uint32_t device, uint32_t app, uint32_t reason);
uint32_t KvEdCreateAppLocked(uint32_t device, const char* name, const char* adminPin,
                             uint32_t adminPinLen, uint32_t adminRetries, const char* userPin,
                             uint32_t userPinLen, uint32_t userRetries, uint32_t rights,
                             uint32_t* app);
uint32_t KvEdPrepareWrappedKey(uint32_t device, uint32_t app, uint32_t container,
                               const void* params, const uint8_t* wrapped, uint32_t length,
                               uint8_t** out, uint32_t* outLen);
// KvSlotHooks slots 8, 13 and 14.
uint32_t KvEdSm2SignParams(uint32_t slot, uint32_t algorithm, const uint8_t* data, uint32_t length,
                           void* params);
uint32_t KvEdUiVerifyPin(uint32_t app, uint32_t pinType, uint32_t flag);
uint32_t KvEdUiChangePin(uint32_t app, uint32_t pinType);
// Changes a PIN from the old and new UI PIN fields (37 bytes each); both fields and the encoded
// PINs are wiped on every path.
uint32_t KvEdChangePinFromUi(uint32_t slot, uint32_t app, uint32_t pinType, uint8_t* oldField,
                             uint8_t* newField);
// The slot layer's device object of a slot (device attribute 258).
uint32_t KvEdGetSlotObject(uint32_t slot, SlotDeviceObject** object);
