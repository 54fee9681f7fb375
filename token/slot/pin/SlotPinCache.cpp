// Caching a PIN, dropping it, and logging an application in with it.

#include "base/KvEditionProfile.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "driver/ops/pin/KvTokPin.h"
#include "slot/pin/SlotPin.h"
#include "slot/pin/SlotPinSteps.h"

namespace {

// The edition whose logins read the shared user-PIN record whatever store its profile names.
constexpr uint32_t kSharedLoginEdition = 'W' << 24 | 'D' << 16 | 'M' << 8 | 'R';
constexpr uint32_t kFingerprintDevice = 5;  // the token information's device type
constexpr uint32_t kFingerList = 32;

struct Candidates {
    uint32_t types[2];
    uint32_t count;
};

// The cached record of a type, deciphered into pin: 0 with an empty length when there is nothing
// usable (no record, empty, expired, no tries left, not decipherable); a failure to return.
uint32_t UsableRecord(const SlotDeviceObject* device, uint32_t app, uint32_t type, uint32_t store,
                      SlotPinBuffer& pin, uint32_t* length) {
    *length = 0;
    SlotPinCacheRecord record;
    uint32_t rc = SLOT_DRIVER(device, KvTokCachePinGet, KV_TOK_FN_CACHE_PIN_GET, device->slot, app,
                              type, store, record.bytes());
    if (rc == KV_ERR_SLOT_NO_CACHED_PIN) {
        return 0;
    }
    if (rc != 0 || record.length == 0 || PinCacheExpired(record.expiry)) {
        return rc;
    }
    uint32_t left = 0;
    if ((rc = SLOT_DRIVER(device, KvTokGetPinInfo, KV_TOK_FN_GET_PIN_INFO, device->slot, app, type,
                          nullptr, &left, nullptr)) != 0) {
        return rc;
    }
    if (left == 0) {
        // Presenting it could only block the PIN for good.
        (void)SLOT_DRIVER(device, KvTokCachePinClr, KV_TOK_FN_CACHE_PIN_CLR, device->slot, app,
                          type);
        return 0;
    }
    uint32_t plainLength = pin.size();
    if (record.length <= sizeof(record.pin) &&
        PinCacheDecrypt(device->slot, store, record.pin, record.length, pin.data(), &plainLength) ==
            0) {
        *length = plainLength;
    }
    return 0;
}

bool Refused(uint32_t rc) {
    return SlotPinIsWrong(rc) || rc == KV_ERR_PIN_BLOCKED;
}

// A cached user PIN goes to the token only where it can cost no try (driver entry 77).
uint32_t VerifyCachedUserPin(const SlotDeviceObject* device, uint32_t app, const SlotPinBuffer& pin,
                             uint32_t length) {
    return SLOT_DRIVER(device, KvTokVerifyCachedPin, KV_TOK_FN_VERIFY_CACHED_PIN, device->slot, app,
                       pin.data(), length);
}

// A cached user PIN the token refused is no usable cached PIN, as one the driver kept back: the
// caller asks the user, or the application logs in with the PIN it knows now.
uint32_t AsCachedLogin(uint32_t rc) {
    return Refused(rc) ? KV_ERR_SLOT_NO_CACHED_PIN : rc;
}

uint32_t PresentCached(const SlotDeviceObject* device, uint32_t app, uint32_t type,
                       const SlotPinBuffer& pin, uint32_t length) {
    const bool finger = type == KV_SLOT_CACHE_USER_FP;
    const uint32_t rc = finger ? SLOT_DRIVER(device, KvTokFpCacheVerify, KV_TOK_FN_FP_CACHE_VERIFY,
                                             device->slot, app, type, pin.data(), length)
                               : VerifyCachedUserPin(device, app, pin, length);
    if (Refused(rc)) {
        // A cached PIN the token refuses (changed elsewhere) would spend a try at every login:
        // this process's copy goes, the token cache's mark keeps the others' back.
        (void)SLOT_DRIVER(device, KvTokCachePinClr, KV_TOK_FN_CACHE_PIN_CLR, device->slot, app,
                          type);
    }
    return finger ? rc : AsCachedLogin(rc);
}

// The shared user-PIN record of the edition that always logs in from it. *done stays false when
// there is no record there: the profile's store is tried next.
uint32_t SharedLogin(const SlotDeviceObject* device, uint32_t app, bool* done) {
    *done = false;
    SlotPinCacheRecord record;
    uint32_t rc = SLOT_DRIVER(device, KvTokCachePinGet, KV_TOK_FN_CACHE_PIN_GET, device->slot, app,
                              KV_SLOT_CACHE_USER, KV_TOK_STORE_SHARED, record.bytes());
    if (rc == 0 && record.length == 0) {
        return 0;
    }
    *done = true;
    if (rc != 0) {
        return rc;
    }
    if (PinCacheExpired(record.expiry) || record.length > sizeof(record.pin)) {
        return KV_ERR_SLOT_NO_CACHED_PIN;
    }
    SlotPinBuffer pin;
    uint32_t length = pin.size();
    if ((rc = PinCacheDecrypt(device->slot, KV_TOK_STORE_SHARED, record.pin, record.length,
                              pin.data(), &length)) != 0) {
        return rc;
    }
    return AsCachedLogin(VerifyCachedUserPin(device, app, pin, length));
}

uint32_t CandidateTypes(const SlotDeviceObject* device, uint32_t app, uint32_t tryFingerprint,
                        Candidates* out) {
    *out = {{KV_SLOT_CACHE_USER, 0}, 1};
    BlkTokenInfoTag info{};
    info.size = KV_TOKEN_INFO_SIZE;
    info.version = KV_TOKEN_INFO_VERSION;
    uint32_t rc =
        SLOT_DRIVER(device, KvTokGetTokenInfo, KV_TOK_FN_GET_TOKEN_INFO, device->slot, &info);
    if (rc != 0 || (tryFingerprint & 1) == 0 || info.devValue != kFingerprintDevice) {
        return rc;
    }
    uint8_t fingers[kFingerList] = {};
    uint32_t count = kFingerList;
    if ((rc = SLOT_DRIVER(device, KvTokFpEnum, KV_TOK_FN_FP_ENUM, device->slot, app,
                          KV_SLOT_CACHE_USER_FP, fingers, &count)) != 0) {
        return rc;
    }
    if (count != 0) {
        *out = {{KV_SLOT_CACHE_USER_FP, KV_SLOT_CACHE_USER}, 2};
    }
    return 0;
}

// Each candidate's usable record in turn; the first answer other than "no usable PIN" ends it.
uint32_t LoginWithCandidates(const SlotDeviceObject* device, uint32_t app,
                             const Candidates& candidates, uint32_t store) {
    for (uint32_t i = 0; i < candidates.count; ++i) {
        const uint32_t type = candidates.types[i];
        SlotPinBuffer pin;
        uint32_t length = 0;
        uint32_t rc = UsableRecord(device, app, type, store, pin, &length);
        if (rc != 0) {
            return rc;
        }
        if (length == 0) {
            continue;
        }
        if ((rc = PresentCached(device, app, type, pin, length)) != KV_ERR_SLOT_NO_CACHED_PIN) {
            return rc;
        }
    }
    return KV_ERR_SLOT_NO_CACHED_PIN;
}

}  // namespace

uint32_t SlotCachePinSetEx(uint32_t h, uint32_t kind, const uint8_t* pin, uint32_t length) {
    const SlotPinTarget target = SlotPinTargetOf(h, KV_SLOT_PIN_USER);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId()); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    return SlotPinCacheStore(device, target.app,
                             kind == 1 ? KV_SLOT_CACHE_USER : KV_SLOT_PIN_USER_PRESENTED, pin,
                             length);
}

uint32_t SlotCachePinSet(uint32_t h, const uint8_t* pin, uint32_t length) {
    return SlotCachePinSetEx(h, 1, pin, length);
}

uint32_t SlotCachePinClr(uint32_t h) {
    const SlotPinTarget target = SlotPinTargetOf(h, KV_SLOT_PIN_USER);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId(), /*checkChanges=*/0); rc != 0) {
        return rc;
    }
    const uint32_t rc = SLOT_DRIVER(lease.get(), KvTokCachePinClr, KV_TOK_FN_CACHE_PIN_CLR,
                                    target.slot, target.app, KV_SLOT_CACHE_USER);
    return rc != 0 ? rc
                   : SLOT_DRIVER(lease.get(), KvTokCachePinClr, KV_TOK_FN_CACHE_PIN_CLR,
                                 target.slot, target.app, KV_SLOT_CACHE_USER_FP);
}

uint32_t SlotCachePinVerifyEx(uint32_t h, uint32_t tryFingerprint) {
    const SlotPinTarget target = SlotPinTargetOf(h, KV_SLOT_PIN_USER);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId()); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    if (profile->editionCode == kSharedLoginEdition) {
        bool done = false;
        rc = SharedLogin(device, target.app, &done);
        if (done) {
            return rc;
        }
    }
    const uint32_t store = profile->pinCacheMode;
    if (store == KV_PIN_CACHE_OFF) {
        return KV_ERR_SLOT_NO_CACHED_PIN;
    }
    Candidates candidates{};
    if ((rc = CandidateTypes(device, target.app, tryFingerprint, &candidates)) != 0) {
        return rc;
    }
    return LoginWithCandidates(device, target.app, candidates, store);
}

uint32_t SlotCachePinVerify(uint32_t h) {
    return SlotCachePinVerifyEx(h, 0);
}
