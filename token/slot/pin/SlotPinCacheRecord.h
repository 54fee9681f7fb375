#pragma once
// The PIN cache record the slot layer prepares and the token driver keeps (72 bytes a record,
// per application and cache type), and its cryptography. A record holds a PIN in presented form
// enciphered with two-key triple DES (ECB, PKCS#5 padding) under a key of the slot and of the
// store the record lives in. That key is SHA-1 of a secret of the store's random key (this
// process's for the process-local store, the token cache's for the shared store, see
// KvTokPinCache.h) followed by the slot id: nothing built into the library ever keys a record,
// so neither another user nor a copy of the library file can recover a cached PIN.

#include <cstdint>

#include "platform/base/KvMem.h"

constexpr uint32_t KV_SLOT_PIN_BUFFER = 64;
constexpr uint32_t KV_SLOT_PIN_KEY = 20;  // SHA-1 digest; triple DES takes its first 16 bytes

struct SlotPinCacheRecord {
    uint32_t length;                  // of the enciphered PIN; 0 = empty record
    uint8_t pin[KV_SLOT_PIN_BUFFER];  // enciphered PIN
    uint32_t expiry;                  // seconds of the monotonic clock; 0 = never expires

    SlotPinCacheRecord() : length(0), pin{}, expiry(0) {}
    SlotPinCacheRecord(const SlotPinCacheRecord&) = delete;
    SlotPinCacheRecord& operator=(const SlotPinCacheRecord&) = delete;
    ~SlotPinCacheRecord() { KvMemSafeClear(this, sizeof(*this)); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};
static_assert(sizeof(SlotPinCacheRecord) == 72, "PIN cache record");

// The record key of a slot for a store (1 process-local, 2 shared).
uint32_t PinCacheKey(uint32_t slot, uint32_t store, uint8_t* key, uint32_t* length);
// Pads and enciphers a presented PIN; output by the output-buffer convention.
uint32_t PinCacheEncrypt(uint32_t slot, uint32_t store, const uint8_t* data, uint32_t length,
                         uint8_t* out, uint32_t* outLength);
// Deciphers and unpads into out (*outLength: capacity in, length out); bad padding fails.
uint32_t PinCacheDecrypt(uint32_t slot, uint32_t store, const uint8_t* data, uint32_t length,
                         uint8_t* out, uint32_t* outLength);
// The expiry of a record made now: 0 for lifetime 0, else now + lifetime in whole seconds.
uint32_t PinCacheExpiry(uint32_t lifetime);
bool PinCacheExpired(uint32_t expiry);
