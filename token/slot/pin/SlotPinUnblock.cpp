// Unblocking the user PIN: with the administrator PIN, or as a remote service authorised it.

#include "base/KvEditionProfile.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "driver/ops/pin/KvTokPin.h"
#include "slot/pin/SlotPin.h"
#include "slot/pin/SlotPinSteps.h"

namespace {

// The request kind whose new PIN goes to the token as given (the token checks the request).
constexpr uint32_t kRemoteAuthorised = KV_TOK_REMOTE_KIND;
// The request kind that replaces the profile's default user PIN.
constexpr uint32_t kRemoteFromDefault = 0;

// Takes the type by value, so the driver's rewriting of it ends here. The unblock calls have no
// use for the rewritten type, since they pass no PIN type on.
uint32_t Encode(const SlotDeviceObject* device, uint32_t type, const uint8_t* pin, uint32_t length,
                SlotPinBuffer& out, uint32_t* outLength) {
    return SlotPinEncode(device, &type, pin, length, out, outLength);
}

// Sends the remote unblock in one of two ways, chosen by the request's kind. The caller holds the
// lease, has checked that request and newPin are present, and drops the cache on success.
uint32_t RemoteUnblock(const SlotDeviceObject* device, uint32_t app,
                       const SlotRemoteUnblockRequest* request, uint32_t plainForm,
                       const uint8_t* newPin, uint32_t newLength) {
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    // Here the new PIN is passed on unencoded, so plainForm has no effect. The profile's
    // userPinMax is the upper limit on its length; an empty PIN was already refused by the caller.
    if (request->kind == kRemoteAuthorised) {
        if (request->data == nullptr || newLength > profile->userPinMax) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        return SLOT_DRIVER(device, KvTokUnblockPinRemote, KV_TOK_FN_UNBLOCK_PIN_REMOTE,
                           device->slot, app, request, 0, 0, newPin, newLength);
    }
    if (request->kind != kRemoteFromDefault || request->data == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The driver's entry has no room for the default PIN beside the request; it is encoded all
    // the same, so that a profile whose default cannot be presented fails here.
    SlotPinBuffer defaultPin;
    // Holds the new PIN in presented form, the only one of the two buffers that is sent.
    SlotPinBuffer encoded;
    uint32_t defaultLength = 0;
    uint32_t encodedLength = 0;
    // The default PIN is encoded first, and the || stops at the first failure, so rc holds the
    // code of the step that failed. The default is always encoded as a plain user PIN; plainForm
    // describes only the new one.
    if ((rc = Encode(device, KV_SLOT_PIN_USER, profile->defaultUserPin, profile->defaultUserPinLen,
                     defaultPin, &defaultLength)) != 0 ||
        (rc = Encode(device, plainForm != 0 ? KV_SLOT_PIN_USER : KV_SLOT_PIN_USER_PRESENTED, newPin,
                     newLength, encoded, &encodedLength)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device, KvTokUnblockPinRemote, KV_TOK_FN_UNBLOCK_PIN_REMOTE, device->slot,
                       app, request, 0, 0, encoded.data(), encodedLength);
}

}  // namespace

// One plainForm flag covers both PINs: nonzero means both are plain, zero means both are already
// in presented form. The lease comes before the argument check, so an unavailable slot is reported
// ahead of a missing PIN.
uint32_t SlotUnblockPinEx(uint32_t h, uint32_t plainForm, const uint8_t* adminPin,
                          uint32_t adminLength, const uint8_t* newUserPin, uint32_t newLength) {
    const SlotPinTarget target = SlotPinTargetOf(h, KV_SLOT_PIN_USER);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId()); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    if (adminPin == nullptr || adminLength == 0 || newUserPin == nullptr || newLength == 0) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    SlotPinBuffer admin;
    SlotPinBuffer user;
    uint32_t adminEncoded = 0;
    uint32_t userEncoded = 0;
    uint32_t rc = 0;
    // Both PINs are encoded before the unblock is sent, so a new PIN that cannot be encoded never
    // gets as far as KvTokUnblockPin.
    if ((rc = Encode(device, plainForm != 0 ? KV_SLOT_PIN_ADMIN : KV_SLOT_PIN_ADMIN_PRESENTED,
                     adminPin, adminLength, admin, &adminEncoded)) != 0 ||
        (rc = Encode(device, plainForm != 0 ? KV_SLOT_PIN_USER : KV_SLOT_PIN_USER_PRESENTED,
                     newUserPin, newLength, user, &userEncoded)) != 0) {
        return rc;
    }
    rc = SLOT_DRIVER(device, KvTokUnblockPin, KV_TOK_FN_UNBLOCK_PIN, target.slot, target.app,
                     admin.data(), adminEncoded, user.data(), userEncoded);
    // After success the cached user PIN and fingerprint credential belong to the old state and
    // must go. After a failure the user PIN has not been replaced, so the cache is kept.
    if (rc == 0) {
        SlotPinCacheDrop(device, target.app);
    }
    return rc;
}

// The plain-form case of SlotUnblockPinEx: the 1 marks both PINs as not yet encoded.
uint32_t SlotUnblockPin(uint32_t h, const uint8_t* adminPin, uint32_t adminLength,
                        const uint8_t* newUserPin, uint32_t newLength) {
    return SlotUnblockPinEx(h, 1, adminPin, adminLength, newUserPin, newLength);
}

// Acquires the device, checks the arguments common to both request kinds and leaves the
// kind-specific checks to RemoteUnblock. The lease lives to the end of the function, so it also
// covers the cache drop.
uint32_t SlotUnblockPinRemote(uint32_t h, const SlotRemoteUnblockRequest* request,
                              uint32_t plainForm, const uint8_t* newPin, uint32_t newLength) {
    const SlotPinTarget target = SlotPinTargetOf(h, KV_SLOT_PIN_USER);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId()); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    if (request == nullptr || newPin == nullptr || newLength == 0) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    const uint32_t rc = RemoteUnblock(device, target.app, request, plainForm, newPin, newLength);
    // As with the administrator's unblock, only a successful change makes the cached credentials
    // stale.
    if (rc == 0) {
        SlotPinCacheDrop(device, target.app);
    }
    return rc;
}

// The pointers are checked before the lease is taken, so bad arguments do not touch the device.
uint32_t SlotGetRemoteAuthParamEx(uint32_t h, uint32_t kind, uint8_t* data, uint32_t length,
                                  uint32_t* resultLength) {
    if (data == nullptr || resultLength == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    const SlotPinTarget target = SlotPinTargetOf(h, KV_SLOT_PIN_USER);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId()); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    uint32_t app = target.app;
    // An application is addressed only for the remote-authorised kind on a token of the objects
    // type. In the other cases the handle must be a bare slot id: 0x03 goes on as slot 3 with
    // application 255, while 0x0203 is refused instead of having its application silently ignored.
    if (kind != kRemoteAuthorised || device->tokenType != KV_SLOT_TOKEN_TYPE_OBJECTS) {
        if (h > 0xFF) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        app = KV_SLOT_DEVICE_APP;
    }
    return SLOT_DRIVER(device, KvTokGetRemoteAuthParam, KV_TOK_FN_GET_REMOTE_AUTH_PARAM,
                       target.slot, app, kind, data, length, resultLength);
}

// The form without a data length: it passes 0 for it, and data must still be non-null.
uint32_t SlotGetRemoteAuthParam(uint32_t h, uint32_t kind, uint8_t* data, uint32_t* resultLength) {
    return SlotGetRemoteAuthParamEx(h, kind, data, 0, resultLength);
}
