#pragma once
// The steps the PIN slot functions share, each on a device taken with SlotDeviceLease: where a
// handle points, PIN encoding into a buffer that clears itself, and the cache side effects of
// PIN results. Nothing here throws (fixed buffers only; the driver entries stop their own
// exceptions), so the slot functions need no barrier of their own.

#include <cstdint>

#include "platform/base/KvWiped.h"
#include "base/KvTokenIds.h"
#include "slot/library/SlotDevice.h"
#include "slot/pin/SlotPinCacheRecord.h"

// A PIN or its presented form; cleared when it goes, whatever the path.
using SlotPinBuffer = KvWipedArray<KV_SLOT_PIN_BUFFER>;

constexpr uint32_t KV_SLOT_DEVICE_APP = 255;  // the device-level application
constexpr uint32_t KV_SLOT_CACHE_USER = 1;
constexpr uint32_t KV_SLOT_CACHE_USER_FP = 6;

// Slot and application of a handle: bits 0-7 and 8-15, or, for the types that name the device
// itself (4 and 5), the bare slot id and application 255.
struct SlotPinTarget {
    uint32_t slot;
    uint32_t app;
    KvSlotId slotId() const { return KvSlotId{slot}; }
};
SlotPinTarget SlotPinTargetOf(uint32_t h, uint32_t type);

// 0xE06163C0..0xE06163CF: a wrong PIN, the low 4 bits the tries left.
inline bool SlotPinIsWrong(uint32_t rc) {
    return (rc & 0xFFFFFFF0) == KV_ERR_PIN_WRONG_BASE;
}

// The presented form of a PIN (driver entry 66); *type becomes 1 or 2 for 17 or 18.
uint32_t SlotPinEncode(const SlotDeviceObject* device, uint32_t* type, const uint8_t* pin,
                       uint32_t length, SlotPinBuffer& out, uint32_t* outLength);

// Drops the application's cached user PIN and fingerprint credential (driver entry 73 twice).
void SlotPinCacheDrop(const SlotDeviceObject* device, uint32_t app);

// Encodes a PIN and keeps it, enciphered and with the profile's expiry, in the store the
// edition profile selects (driver entry 72). Cache types 1, 6 and 17 (a user PIN in presented
// form, kept as type 1); others 0xE0603004. No profile hook: 0xE0600003.
uint32_t SlotPinCacheStore(const SlotDeviceObject* device, uint32_t app, uint32_t cacheType,
                           const uint8_t* pin, uint32_t length);
