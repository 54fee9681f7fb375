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

#include "crypto/asym/KvAsymKey.h"
#include "slot/client/SlotClient.h"
#include "slot/keys/SlotKeyCompact.h"

// Hash code of a context whose digest the caller sets ({u32 length, bytes} with
// SlotHashSetValue).
constexpr uint32_t KV_SLOT_HASH_CALLER_VALUE = 0x800000FF;

// The slot functions of this group and their SlotCall_ stubs (SlotClient.h).
#define KV_SLOT_ENTRY KV_SLOT_DECLARE
#include "slot/hash/SlotHashEntries.def"
#undef KV_SLOT_ENTRY

struct SlotDeviceObject;
// The data fed into a hash context of a device the caller holds, by the output-buffer
// convention (what is about to be signed, for SlotGetParamEx); 0xE0603005 without such a
// context.
uint32_t SlotHashCopyData(SlotDeviceObject* device, uint32_t hashHandle, uint8_t* data,
                          uint32_t* length);
