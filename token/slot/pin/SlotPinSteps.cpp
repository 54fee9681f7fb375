// Handle split, PIN encoding and the cache side effects shared by the PIN slot functions.

#include "slot/pin/SlotPinSteps.h"

#include <initializer_list>

#include "base/KvEditionProfile.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ops/pin/KvTokPin.h"
#include "slot/pin/SlotPin.h"

// A handle of 0x0203 with a user type gives slot 3 and application 2, and bits above 15 are
// dropped. For the two device types the handle is not masked: the same 0x0203 would be looked up
// as slot 0x203.
SlotPinTarget SlotPinTargetOf(uint32_t h, uint32_t type) {
    if (type == KV_SLOT_PIN_DEV_AUTH_KEY || type == KV_SLOT_PIN_DEV_KEY) {
        return {h, KV_SLOT_DEVICE_APP};
    }
    return {h & 0xFF, (h >> 8) & 0xFF};
}

// outLength is set to the buffer's capacity before the call, so it tells the driver the room
// available and comes back as the encoded length. What the caller left in it is ignored.
uint32_t SlotPinEncode(const SlotDeviceObject* device, uint32_t* type, const uint8_t* pin,
                       uint32_t length, SlotPinBuffer& out, uint32_t* outLength) {
    *outLength = out.size();
    return SLOT_DRIVER(device, KvTokPinEncode, KV_TOK_FN_PIN_ENCODE, device->slot, type, pin,
                       length, out.data(), outLength);
}

// Results are discarded, so a failed clear does not replace the PIN result that the caller is
// about to return.
void SlotPinCacheDrop(const SlotDeviceObject* device, uint32_t app) {
    for (const uint32_t type : {KV_SLOT_CACHE_USER, KV_SLOT_CACHE_USER_FP}) {
        (void)SLOT_DRIVER(device, KvTokCachePinClr, KV_TOK_FN_CACHE_PIN_CLR, device->slot, app,
                          type);
    }
}

uint32_t SlotPinCacheStore(const SlotDeviceObject* device, uint32_t app, uint32_t cacheType,
                           const uint8_t* pin, uint32_t length) {
    if (cacheType != KV_SLOT_CACHE_USER && cacheType != KV_SLOT_CACHE_USER_FP &&
        cacheType != KV_SLOT_PIN_USER_PRESENTED) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    // A copy, because encoding may rewrite it: 17 comes back as 1, and that is the type the entry
    // is filed under below.
    uint32_t type = cacheType;
    SlotPinBuffer encoded;
    uint32_t encodedLength = 0;
    if ((rc = SlotPinEncode(device, &type, pin, length, encoded, &encodedLength)) != 0) {
        return rc;
    }
    // With the cache off the driver keeps nothing, and no store's key is to be had for it.
    const uint32_t store = profile->pinCacheMode;
    // Encoding has already run here, so a PIN that cannot be encoded is reported even when nothing
    // is cached.
    if (store != KV_PIN_CACHE_PROCESS && store != KV_PIN_CACHE_SHARED) {
        return 0;
    }
    SlotPinCacheRecord record;
    record.length = sizeof(record.pin);
    if ((rc = PinCacheEncrypt(device->slot, store, encoded.data(), encodedLength, record.pin,
                              &record.length)) != 0) {
        return rc;
    }
    record.expiry = PinCacheExpiry(profile->pinCacheLifetime);
    return SLOT_DRIVER(device, KvTokCachePinSet, KV_TOK_FN_CACHE_PIN_SET, device->slot, app, type,
                       record.bytes());
}
