// PIN entries: encoding, verification, change, unblock and retry figures.

#include <cstring>

#include "driver/ops/pin/KvTokPin.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvWiped.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "driver/ctx/context/KvTokCardState.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinRefusal.h"
#include "driver/device/KvApduPin.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Carries out the PIN operations on a token. The verify, change, unblock and figures entries
// acquire the context guard, run a helper through it that finds the application and talks to the
// token, and then bring the cached application record into line with the answer. That record's
// remaining PIN and fingerprint tries are the state they share, so the order of sending, following
// the answer and noting a change matters. Verify and change commands come from replaceable hooks,
// which the entries check for null before a helper calls them.
constexpr uint32_t kWrongPinMask = 0xFFFFFFF0;
constexpr uint32_t kWrongPin = KV_ERR_CARD_BASE | 0x63C0;

// The low four bits of a 63Cx status carry the tries left, so they are masked off for the
// comparison: 63C2 matches and means two more tries.
bool WrongPin(uint32_t rc) {
    return (rc & kWrongPinMask) == kWrongPin;
}

// The command a hook builds, sent through the transmit hook; its buffer is wiped after.
struct CKvPinApdu {
    KvWipedArray<KV_APDU_BUFFER> bytes;
    uint32_t length = 0;
    uint32_t Send(uint32_t device) {
        // The answer's bytes are dropped; callers see only the result code.
        uint8_t answer[KV_APDU_BUFFER];
        uint32_t answerLen = sizeof(answer);
        return KvTokTransmit(device, bytes.data(), length, answer, &answerLen);
    }
};

// The user PIN's remaining tries follow the token's answer.
void FollowUserAnswer(BlkTokenAppRecTag* app, uint32_t rc) {
    // Other results, such as a failed transmission, say nothing about the counter and leave it as
    // it was. A 63C2 sets 2; success restores the maximum.
    if (WrongPin(rc)) {
        app->pinRemaining = rc & 0x0F;
    } else if (rc == 0) {
        app->pinRemaining = app->pinMax;
    }
}

// After a change of the user PIN made outside a verification: figures read anew, fingerprint
// tries restored.
uint32_t AfterUserPinReset(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* app) {
    // The change is noted before the figures are read. The read alone decides the result, and
    // fingerprint tries are restored only if it succeeds.
    KvTokNotePinChange(ctx, app);
    const uint32_t rc =
        KvTokAppPinInfoCached(ctx->deviceId, app, KV_PIN_USER, nullptr, nullptr, nullptr);
    if (rc == 0) {
        app->fpRemaining = app->fpMax;
    }
    return rc;
}

// The verification's command: the figures of the session's application (but for the device
// key), then the command the hook builds.
uint32_t SendVerify(BlkTokenCtxTag* ctx, uint32_t session, uint32_t pinType, const uint8_t* pin,
                    uint32_t length, BlkTokenAppRecTag** app) {
    const uint32_t device = ctx->deviceId;
    // The figures are fetched before the command is sent because FollowUserAnswer copies pinMax on
    // success. For the device key this block is skipped and the caller's app pointer stays null.
    if (pinType != KV_PIN_DEV_KEY) {
        uint32_t r = KvTokOpsApp(ctx, session, app);
        if (r == 0) {
            r = KvTokAppPinInfoCached(device, *app, pinType, nullptr, nullptr, nullptr);
        }
        if (r != 0) {
            return r;
        }
    }
    CKvPinApdu apdu;
    uint32_t r = KvTokenHooks.slots.buildVerifyPinApdu(device, session, pinType, pin, length,
                                                       apdu.bytes.data(), &apdu.length);
    if (r != 0) {
        return r;
    }
    r = apdu.Send(device);
    // Only an answer to a sent command gets here, since a failed build has already returned. An
    // admin PIN's answer leaves the user PIN's counter alone.
    if (pinType == KV_PIN_USER) {
        FollowUserAnswer(*app, r);
    }
    return r;
}

uint32_t SendChange(BlkTokenCtxTag* ctx, uint32_t session, uint32_t pinType, const uint8_t* oldPin,
                    uint32_t oldLen, const uint8_t* newPin, uint32_t newLen,
                    BlkTokenAppRecTag** app) {
    // Sets the caller's app pointer before anything is sent, so KvTokChangePin can still follow
    // the counter when the token rejects the old PIN.
    uint32_t rc = KvTokOpsApp(ctx, session, app);
    if (rc != 0) {
        return rc;
    }
    CKvPinApdu apdu;
    rc = KvTokenHooks.slots.buildChangePinApdu(ctx->deviceId, session, pinType, oldPin, oldLen,
                                               newPin, newLen, apdu.bytes.data(), &apdu.length);
    return rc != 0 ? rc : apdu.Send(ctx->deviceId);
}

uint32_t SendUnblock(BlkTokenCtxTag* ctx, uint32_t session, const uint8_t* adminPin,
                     uint32_t adminLen, const uint8_t* newPin, uint32_t newLen,
                     BlkTokenAppRecTag** app) {
    const uint32_t rc = KvTokOpsApp(ctx, session, app);
    // No hook is involved: KvTokBuildUnblockPin builds and transmits in one call.
    return rc != 0 ? rc
                   : KvTokBuildUnblockPin(ctx->deviceId, (*app)->appId, adminPin, adminLen, newPin,
                                          newLen);
}

// Collects the figures locally, so KvTokGetPinInfo writes to its caller only after a successful
// read.
struct PinFigures {
    uint32_t maximum = 0;
    uint32_t remaining = 0;
    uint32_t defaultFlag = 0;
};

uint32_t ReadFigures(BlkTokenCtxTag* ctx, uint32_t session, uint32_t pinType, PinFigures* out) {
    // The device key belongs to no application, so the session index is not looked at for it.
    if (pinType == KV_PIN_DEV_KEY) {
        return KvApduGetDevPinInfo(ctx->deviceId, 0, &out->maximum, &out->remaining,
                                   &out->defaultFlag);
    }
    BlkTokenAppRecTag* app = nullptr;
    const uint32_t found = KvTokOpsApp(ctx, session, &app);
    if (found != 0) {
        return found;
    }
    if (pinType == KV_PIN_USER_FP || pinType == KV_PIN_ADMIN_FP) {
        return KvTokFpFigures(ctx, app, pinType == KV_PIN_USER_FP, &out->maximum, &out->remaining,
                              &out->defaultFlag);
    }
    // This call takes remaining before maximum, the reverse of the two calls above. Both are
    // uint32_t pointers, so a swap would compile without complaint.
    return KvTokAppPinInfoCached(ctx->deviceId, app, pinType, &out->remaining, &out->maximum,
                                 &out->defaultFlag);
}

}  // namespace

// Takes maximum before remaining and swaps them for the cached call; user true selects kind 1,
// false kind 0.
uint32_t KvTokFpFigures(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* app, bool user, uint32_t* maximum,
                        uint32_t* remaining, uint32_t* defaultFlag) {
    return KvTokFpPinInfoCached(ctx->deviceId, app, user ? 1 : 0, remaining, maximum, defaultFlag);
}

// A fingerprint earns the same rights as the matching PIN. Other types, the device key among them,
// earn 0.
uint32_t KvTokPinRights(uint32_t pinType) {
    switch (pinType) {
        case KV_PIN_USER:
        case KV_PIN_USER_FP:
            return KV_TOK_RIGHTS_USER;
        case KV_PIN_ADMIN:
        case KV_PIN_ADMIN_FP:
            return KV_TOK_RIGHTS_ADMIN;
        default:
            return 0;
    }
}

uint32_t KvTokPinEncode(uint32_t device, uint32_t* pinType, const uint8_t* pin, uint32_t length,
                        uint8_t* out, uint32_t* outLen) {
    if (pinType == nullptr || length > KV_ED_PIN_MAX) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // The two plain types go through the edition's encoding hook and fail if there is none. The
    // alias types skip it: the PIN is copied as it is and pinType is rewritten to the plain type,
    // so the caller must go on with the changed value. Further types are copied with pinType
    // unchanged.
    if (*pinType == KV_PIN_USER || *pinType == KV_PIN_ADMIN) {
        if (KvTokenHooks.slots.encodePin == nullptr) {
            return KV_ERR_NO_HOOK;
        }
        return KvTokenHooks.slots.encodePin(device, pin, length, out, outLen);
    }
    if (*pinType == KV_PIN_USER_ALIAS) {
        *pinType = KV_PIN_USER;
    } else if (*pinType == KV_PIN_ADMIN_ALIAS) {
        *pinType = KV_PIN_ADMIN;
    }
    return KvEdCopyOut(device, pin, length, out, outLen);
}

uint32_t KvTokVerifyPin(uint32_t device, uint32_t session, uint32_t pinType, const uint8_t* pin,
                        uint32_t length) try {
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    KvTokCtxGuard entry;
    if ((rc = entry.Acquire(device)) != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (KvTokenHooks.slots.buildVerifyPinApdu == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    BlkTokenAppRecTag* app = nullptr;
    rc = entry.Run(SendVerify, session, pinType, pin, length, &app);
    // Runs for failures as well as successes, hence its place before the early return; the result
    // code is passed along to tell them apart.
    KvTokNoteProof(ctx, session, KvTokPinRights(pinType), rc);
    // For the device key app is still null, so this return must stay ahead of the uses of app
    // below.
    if (rc != 0 || pinType == KV_PIN_DEV_KEY) {
        return rc;
    }
    if (pinType == KV_PIN_USER) {
        KvTokPinNoteAccepted(ctx, app, pin, length);
    }
    // pinType serves as a bit mask here: if its bit is set in the profile's mask, a successful
    // verification also restores the fingerprint tries.
    if ((profile->pinVerifyVariantMask & pinType) != 0) {
        app->fpRemaining = app->fpMax;
    }
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokChangePin(uint32_t device, uint32_t session, uint32_t pinType, const uint8_t* oldPin,
                        uint32_t oldLen, const uint8_t* newPin, uint32_t newLen) try {
    // Fingerprint and alias types are refused; an alias has to be resolved by KvTokPinEncode
    // first.
    if (pinType != KV_PIN_USER && pinType != KV_PIN_ADMIN && pinType != KV_PIN_DEV_KEY) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (KvTokenHooks.slots.buildChangePinApdu == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    BlkTokenAppRecTag* app = nullptr;
    const uint32_t r =
        entry.Run(SendChange, session, pinType, oldPin, oldLen, newPin, newLen, &app);
    // app is null when the session's application was not found, and then there is no record to
    // update. Admin and device key changes leave the user PIN's figures alone.
    if (pinType != KV_PIN_USER || app == nullptr) {
        return r;
    }
    // Must come before the error return, so that a wrong old PIN lowers the cached count too: 63C3
    // leaves 3.
    FollowUserAnswer(app, r);
    if (r != 0) {
        return r;
    }
    app->fpRemaining = app->fpMax;
    // The note's result becomes the entry's result, so an error from here can reach the caller
    // although the token has already taken the new PIN.
    return KvTokNotePinChange(ctx, app);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokUnblockPin(uint32_t device, uint32_t session, const uint8_t* adminPin,
                         uint32_t adminLen, const uint8_t* newPin, uint32_t newLen) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* app = nullptr;
    const uint32_t r = entry.Run(SendUnblock, session, adminPin, adminLen, newPin, newLen, &app);
    // A failed unblock leaves the cached user figures untouched, because the status then concerns
    // the admin PIN.
    return r != 0 ? r : AfterUserPinReset(ctx, app);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokGetPinInfo(uint32_t device, uint32_t session, uint32_t pinType, uint32_t* maximum,
                         uint32_t* remaining, uint32_t* defaultFlag) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    PinFigures figures;
    const uint32_t rc = entry.Run(ReadFigures, session, pinType, &figures);
    if (rc != 0) {
        return rc;
    }
    // The three outputs are optional; a null pointer skips that figure.
    if (maximum != nullptr) {
        *maximum = figures.maximum;
    }
    if (remaining != nullptr) {
        *remaining = figures.remaining;
    }
    // Whatever non-zero value was read is reported as 1.
    if (defaultFlag != nullptr) {
        *defaultFlag = figures.defaultFlag != 0 ? 1 : 0;
    }
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}
