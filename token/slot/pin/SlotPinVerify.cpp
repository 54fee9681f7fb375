// Verifying and changing PINs.

#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/pin/KvTokPin.h"
#include "slot/pin/SlotPin.h"
#include "slot/pin/SlotPinSteps.h"

namespace {

// Upper bound on the type in SlotVerifyPin, tested before VerifiableType.
constexpr uint32_t kLastType = KV_SLOT_PIN_ADMIN_PRESENTED;
// Authentication kind of the device record under which the token asks for the PINs itself
// (PIN arguments may then be missing).
constexpr uint32_t kTokenAsks = 5;
// Longest new device authentication key accepted, in bytes and before encoding.
constexpr uint32_t kDevAuthKeyMax = 36;
constexpr uint32_t kOneAttempt = 1;

// Tells which types SlotVerifyPin accepts. It needs the leased device, because one of them depends
// on the kind of token.
bool VerifiableType(uint32_t type, const SlotDeviceObject* device) {
    switch (type) {
        case KV_SLOT_PIN_USER:
        case KV_SLOT_PIN_ADMIN:
        case KV_SLOT_PIN_PASS_ON:
        case KV_SLOT_PIN_DEV_AUTH_KEY:
        case KV_SLOT_PIN_USER_FP:
        case KV_SLOT_PIN_ADMIN_FP:
        case KV_SLOT_PIN_USER_PRESENTED:
        case KV_SLOT_PIN_ADMIN_PRESENTED:
            return true;
        // The device key can be verified only on tokens of the objects type; on others it is
        // refused like an unknown type.
        case KV_SLOT_PIN_DEV_KEY:
            return device->tokenType == KV_SLOT_TOKEN_TYPE_OBJECTS;
        default:
            return false;
    }
}

// A fingerprint touch; the user's released credential replaces the cached one, a wrong finger
// drops it.
uint32_t VerifyFinger(const SlotDeviceObject* device, uint32_t app, uint32_t type) {
    // Receives the credential the touch releases and clears itself on return. length starts as the
    // capacity and comes back as the number of bytes released, possibly 0.
    SlotPinBuffer credential;
    uint32_t length = credential.size();
    const uint32_t rc = SLOT_DRIVER(device, KvTokFpVerify, KV_TOK_FN_FP_VERIFY, device->slot, app,
                                    type, kOneAttempt, credential.data(), &length);
    // An administrator's finger leaves the cache alone, whatever the result.
    if (type != KV_SLOT_PIN_USER_FP) {
        return rc;
    }
    // Only a wrong finger, such as 0xE06163C2 with 2 tries left, drops the credential; other
    // errors keep it. The cached user PIN is a separate entry and stays. Failures of the cache
    // calls are ignored, so the caller sees the touch's own result.
    if (SlotPinIsWrong(rc)) {
        (void)SLOT_DRIVER(device, KvTokCachePinClr, KV_TOK_FN_CACHE_PIN_CLR, device->slot, app,
                          KV_SLOT_CACHE_USER_FP);
    } else if (rc == 0 && length != 0) {
        (void)SlotPinCacheStore(device, app, KV_SLOT_CACHE_USER_FP, credential.data(), length);
    }
    return rc;
}

// type is a local copy that encoding may rewrite: 17 becomes 1 and 18 becomes 2. The tests below
// therefore see a presented user PIN as an ordinary user PIN, and both forms get the same cache
// handling.
uint32_t VerifyEncoded(const SlotDeviceObject* device, uint32_t app, uint32_t type,
                       const uint8_t* pin, uint32_t length) {
    SlotPinBuffer encoded;
    uint32_t encodedLength = 0;
    uint32_t rc = SlotPinEncode(device, &type, pin, length, encoded, &encodedLength);
    if (rc != 0) {
        return rc;
    }
    // Device authentication addresses the device as a whole, so no application is passed and the
    // PIN cache is not touched.
    if (type == KV_SLOT_PIN_DEV_AUTH_KEY) {
        return SLOT_DRIVER(device, KvTokDevAuth, KV_TOK_FN_DEV_AUTH, device->slot, encoded.data(),
                           encodedLength);
    }
    rc = SLOT_DRIVER(device, KvTokVerifyPin, KV_TOK_FN_VERIFY_PIN, device->slot, app, type,
                     encoded.data(), encodedLength);
    // A wrong PIN drops both cached credentials, while a correct one is stored. The stored bytes
    // are already encoded, hence the presented type, which keeps SlotPinCacheStore from treating
    // them as a plain PIN. With a null pin, where the token asked for it itself, there is nothing
    // of the caller's to keep.
    if (type == KV_SLOT_PIN_USER) {
        if (SlotPinIsWrong(rc)) {
            SlotPinCacheDrop(device, app);
        } else if (rc == 0 && pin != nullptr) {
            (void)SlotPinCacheStore(device, app, KV_SLOT_PIN_USER_PRESENTED, encoded.data(),
                                    encodedLength);
        }
    }
    return rc;
}

// The driver entries whose commands a verification and a change of a PIN type send: device
// authentication and the change of its key answer a challenge the token gave out in an earlier
// call (SKF_GenRandom, then SKF_DevAuth), which their hold must keep (SlotDeviceLease::AcquireFor).
EnTokFn VerifyCommand(uint32_t type) {
    // Types that cannot be verified also get an answer here, because the lease is taken before the
    // type is checked; SlotVerifyPin refuses them afterwards.
    switch (type) {
        case KV_SLOT_PIN_DEV_AUTH_KEY:
            return KV_TOK_FN_DEV_AUTH;
        case KV_SLOT_PIN_USER_FP:
        case KV_SLOT_PIN_ADMIN_FP:
            return KV_TOK_FN_FP_VERIFY;
        default:
            return KV_TOK_FN_VERIFY_PIN;
    }
}

EnTokFn ChangeCommand(uint32_t type) {
    return type == KV_SLOT_PIN_DEV_AUTH_KEY ? KV_TOK_FN_CHANGE_DEV_AUTH_KEY : KV_TOK_FN_CHANGE_PIN;
}

// A pointer without a length, or a length without a pointer, counts as not given.
bool Given(const uint8_t* pin, uint32_t length) {
    return pin != nullptr && length != 0;
}

// The old key must be absent, with both pointer and length zero: the change rests on the earlier
// challenge, not on the old key. The new key must be present and at most 36 bytes long before
// encoding.
uint32_t ChangeDevAuthKey(const SlotDeviceObject* device, const uint8_t* oldKey, uint32_t oldLength,
                          const uint8_t* newKey, uint32_t newLength) {
    if (oldKey != nullptr || oldLength != 0 || !Given(newKey, newLength) ||
        newLength > kDevAuthKeyMax) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t type = KV_SLOT_PIN_DEV_AUTH_KEY;
    SlotPinBuffer encoded;
    uint32_t encodedLength = 0;
    const uint32_t rc = SlotPinEncode(device, &type, newKey, newLength, encoded, &encodedLength);
    return rc != 0 ? rc
                   : SLOT_DRIVER(device, KvTokChangeDevAuthKey, KV_TOK_FN_CHANGE_DEV_AUTH_KEY,
                                 device->slot, encoded.data(), encodedLength);
}

// Encodes both PINs and sends the change. On return *type holds the rewritten type, which
// SlotChangePin uses to decide about the cache.
uint32_t ChangeEncoded(const SlotDeviceObject* device, uint32_t app, uint32_t* type,
                       const uint8_t* oldPin, uint32_t oldLength, const uint8_t* newPin,
                       uint32_t newLength) {
    // Kept so that both PINs are encoded from the same starting type. With 17 the first call turns
    // *type into 1; without restoring it, the new PIN, already in presented form, would be encoded
    // again as a plain one.
    const uint32_t given = *type;
    SlotPinBuffer oldEncoded;
    SlotPinBuffer newEncoded;
    uint32_t oldEncodedLength = 0;
    uint32_t newEncodedLength = 0;
    uint32_t rc = SlotPinEncode(device, type, oldPin, oldLength, oldEncoded, &oldEncodedLength);
    if (rc != 0) {
        return rc;
    }
    *type = given;
    if ((rc = SlotPinEncode(device, type, newPin, newLength, newEncoded, &newEncodedLength)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device, KvTokChangePin, KV_TOK_FN_CHANGE_PIN, device->slot, app, *type,
                       oldEncoded.data(), oldEncodedLength, newEncoded.data(), newEncodedLength);
}

}  // namespace

// Takes the lease for the command that will be sent, reads the device record, then checks the type
// and sends fingers and PINs down separate paths. The type check comes after the lease because it
// looks at the token type.
uint32_t SlotVerifyPin(uint32_t h, uint32_t type, const uint8_t* pin, uint32_t length) {
    const SlotPinTarget target = SlotPinTargetOf(h, type);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.AcquireFor(target.slotId(), VerifyCommand(type)); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    BlkTokenDevRecTag* record = nullptr;
    const uint32_t rc = KvTokGetDevRecord(target.slot, &record);
    if (rc != 0) {
        return rc;
    }
    if (type > kLastType || !VerifiableType(type, device)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // For a fingerprint the pin and length arguments are ignored, so this comes before the checks
    // on them.
    if (type == KV_SLOT_PIN_USER_FP || type == KV_SLOT_PIN_ADMIN_FP) {
        return VerifyFinger(device, target.app, type);
    }
    // Index 1 of authKind governs verification; SlotChangePin looks at index 2 for changes. When
    // the token asks for the PIN itself, missing arguments go through to the driver.
    if (record->authKind[1] != kTokenAsks) {
        if (pin == nullptr && length == 0) {
            // An empty verification ends the cached login without asking the token.
            SlotPinCacheDrop(device, target.app);
            return 0u;
        }
        // Only one of the two is missing here, as the case where both are was handled above.
        if (pin == nullptr || length == 0) {
            return KV_ERR_SLOT_BAD_ARG;
        }
    }
    return VerifyEncoded(device, target.app, type, pin, length);
}

// Picks the change command by type and afterwards brings the cache into line with the result.
// Fingerprint types are not handled and end in the default case.
uint32_t SlotChangePin(uint32_t h, uint32_t type, const uint8_t* oldPin, uint32_t oldLength,
                       const uint8_t* newPin, uint32_t newLength) {
    const SlotPinTarget target = SlotPinTargetOf(h, type);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.AcquireFor(target.slotId(), ChangeCommand(type)); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    BlkTokenDevRecTag* record = nullptr;
    uint32_t rc = KvTokGetDevRecord(target.slot, &record);
    if (rc != 0) {
        return rc;
    }
    // A copy for ChangeEncoded to rewrite, so that after a change with type 17 the test at the end
    // sees 1.
    uint32_t encodedType = type;
    switch (type) {
        case KV_SLOT_PIN_DEV_AUTH_KEY:
            rc = ChangeDevAuthKey(device, oldPin, oldLength, newPin, newLength);
            break;
        case KV_SLOT_PIN_USER:
        case KV_SLOT_PIN_ADMIN:
        case KV_SLOT_PIN_DEV_KEY:
        case KV_SLOT_PIN_USER_PRESENTED:
        case KV_SLOT_PIN_ADMIN_PRESENTED:
            // Both PINs must be given unless the token collects them itself.
            if (record->authKind[2] != kTokenAsks &&
                (!Given(oldPin, oldLength) || !Given(newPin, newLength))) {
                return KV_ERR_SLOT_BAD_ARG;
            }
            rc = ChangeEncoded(device, target.app, &encodedType, oldPin, oldLength, newPin,
                               newLength);
            break;
        default:
            return KV_ERR_SLOT_BAD_ARG;
    }
    // A wrong PIN of whatever type handled here drops the cached user credentials. Success drops
    // them only if the user PIN changed, as either type 1 or 17; the new PIN is not cached here.
    if (SlotPinIsWrong(rc) || (rc == 0 && encodedType == KV_SLOT_PIN_USER)) {
        SlotPinCacheDrop(device, target.app);
    }
    return rc;
}
