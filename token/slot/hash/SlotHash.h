#pragma once
// Hash contexts, signing and verification. A caller hashes data on the host in a slot hash
// context (a SlotHashHandle: slot id << 24 | a 24-bit id unique on the device); the token then
// signs the context's signing digest with a container key: for SM2 keys SM3(Z_A || data), else
// the context's own digest. Verification runs on the host through the token driver.
//
// Results: 0xE0603005 unknown hash handle, 0xE060300B data fed to a finished context,
// 0xE060300E signing or verifying an unfinished context, 0xE060300C digest buffer too small (the
// size written back), 0xE0603004 bad arguments, 0xE0603006 the container side holds no key pair,
// 0xE0603001 token-side hashing (hash codes 1..6).

#include <cstdint>

#include "KvAsymKey.h"
#include "SlotKeyCompact.h"

// Hash code of a context whose digest the caller sets ({u32 length, bytes} with
// SlotHashSetValue).
constexpr uint32_t KV_SLOT_HASH_CALLER_VALUE = 0x800000FF;

// Entries 40-45, 34, 128, 35 of the slot table.
uint32_t SlotHashInit(uint32_t slot, uint32_t hashCode, uint32_t* hashHandle);
uint32_t SlotHashData(uint32_t hashHandle, const uint8_t* data, uint32_t length, uint32_t final);
// Before the final call the hash's chaining value, not a digest of the data so far.
uint32_t SlotHashGetValue(uint32_t hashHandle, uint8_t* digest, uint32_t* length);
// For KV_SLOT_HASH_CALLER_VALUE value is {u32 length, bytes}; else the raw digest of the code's
// digest size. The context becomes finished and forgets its data (no Z value when signed).
uint32_t SlotHashSetValue(uint32_t hashHandle, const uint8_t* value);
uint32_t SlotHashGetDataType(uint32_t hashHandle, uint32_t* dataType);
uint32_t SlotHashRelease(uint32_t hashHandle);
// A null signature asks for the length (0 with *signatureLength set); a short one gets the
// length and 0xE0603004.
uint32_t SlotCntSignHash(uint32_t cntHandle, uint32_t keySpec, uint32_t hashHandle,
                         uint8_t* signature, uint32_t* signatureLength);
uint32_t SlotVerifySignHash2(uint32_t slot, const BlkAsymKeyTag* publicKey, uint32_t hashHandle,
                             const uint8_t* signature, uint32_t signatureLength);
uint32_t SlotVerifySignHash(uint32_t slot, const BlkAsymKeyCompactTag* publicKey,
                            uint32_t hashHandle, const uint8_t* signature,
                            uint32_t signatureLength);

// The stubs of the slot client (entry 35 has none).
uint32_t SlotCall_HashInit(uint32_t slot, uint32_t hashCode, uint32_t* hashHandle);
uint32_t SlotCall_HashData(uint32_t hashHandle, const uint8_t* data, uint32_t length,
                           uint32_t final);
uint32_t SlotCall_HashGetValue(uint32_t hashHandle, uint8_t* digest, uint32_t* length);
uint32_t SlotCall_HashSetValue(uint32_t hashHandle, const uint8_t* value);
uint32_t SlotCall_HashGetDataType(uint32_t hashHandle, uint32_t* dataType);
uint32_t SlotCall_HashRelease(uint32_t hashHandle);
uint32_t SlotCall_CntSignHash(uint32_t cntHandle, uint32_t keySpec, uint32_t hashHandle,
                              uint8_t* signature, uint32_t* signatureLength);
uint32_t SlotCall_VerifySignHash2(uint32_t slot, const BlkAsymKeyTag* publicKey,
                                  uint32_t hashHandle, const uint8_t* signature,
                                  uint32_t signatureLength);

struct SlotDeviceObject;
// The data fed into a hash context of a device the caller holds, by the output-buffer
// convention (what is about to be signed, for SlotGetParamEx); 0xE0603005 without such a
// context.
uint32_t SlotHashCopyData(SlotDeviceObject* device, uint32_t hashHandle, uint8_t* data,
                          uint32_t* length);
