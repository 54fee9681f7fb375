// Open, close, change tracking and the token-wide entries.

#include "driver/ops/open/KvTokOpen.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/context/KvTokCardState.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/device/KvApduDevice.h"
#include "driver/ops/entry/KvTokOps.h"

namespace {

// Status word 6A88, which ISO 7816-4 defines as referenced data not found, in the form of a card
// error code.
constexpr uint32_t kAppNotFound = KV_ERR_CARD_BASE | 0x6A88;
constexpr uint32_t kResetAnswerMax = 2048;

// Holds the default application's parameters, both PINs among them. The destructor clears them on
// every way out of OpenDefaultApp, early returns and exceptions included.
struct CKvDefaultApp {
    BlkTokenDefaultAppTag p = {};
    ~CKvDefaultApp() { KvMemSafeClear(&p, sizeof(p)); }
};

// An edition's hook takes precedence, and its error is final: the built-in parameters are used
// only when no hook is set, not when the hook fails.
uint32_t DefaultAppParam(uint32_t device, BlkTokenDefaultAppTag* out) {
    if (KvTokenHooks.slots.getDefaultAppParam != nullptr) {
        return KvTokenHooks.slots.getDefaultAppParam(device, out);
    }
    return KvTokGetDefaultAppParam(device, out);
}

uint32_t OpenDefaultApp(uint32_t device, BlkTokenCtxTag* ctx) {
    CKvDefaultApp app;
    uint32_t rc = DefaultAppParam(device, &app.p);
    if (rc != 0) {
        return rc;
    }
    BlkTokenAppSessTag* session = nullptr;
    BlkTokenAppRecTag* record = nullptr;
    rc = KvTokAppOpenCached(ctx, app.p.name, &session, &record);
    // Only the not-found status leads to creation. A blocked or otherwise failing application must
    // not be answered by creating a second one under its name.
    if (rc != kAppNotFound) {
        return 0;  // any other failure to open leaves the token usable without it
    }
    uint32_t index = 0;
    // The result of the creation becomes the result of the open. The new application's index is
    // required by the call but not used.
    return KvTokAppCreate(device, app.p.name, app.p.adminPin, app.p.adminPinLen, app.p.adminTries,
                          app.p.userPin, app.p.userPinLen, app.p.userTries, app.p.createRights,
                          &index);
}

// The context as the device attribute holds it, without the checks of KvTokGetCtx: null when
// the device has none or it is closed.
uint32_t AttachedCtx(uint32_t device, BlkTokenCtxTag** ctx) {
    uint32_t size = sizeof(*ctx);
    const uint32_t rc = KvDevGetAttr(device, KV_TOK_ATTR_CTX, ctx, &size);
    // A closed context can still hang on the device; its null cache gives it away. It is reported
    // as no context with rc 0, so callers must test the pointer as well as the code.
    if (rc == 0 && *ctx != nullptr && (*ctx)->cache == nullptr) {
        *ctx = nullptr;
    }
    return rc;
}

}  // namespace

uint32_t KvTokOpen(uint32_t device, uint8_t* head16, uint8_t* record112) {
    try {
        KvEditionProfile* profile = nullptr;
        uint32_t rc = KvTokGetProfile(&profile);
        if (rc != 0) {
            return rc;
        }
        // Cleared before anything can fail in opening, so a caller whose open fails there reads
        // zeros and not its old bytes.
        if (head16 != nullptr) {
            memset(head16, 0, KV_TOK_OPEN_HEAD);
        }
        if ((rc = KvTokCtxOpen(device)) != 0) {
            return rc;
        }
        BlkTokenCtxTag* ctx = nullptr;
        // KvTokCtxOpen hands back no pointer, so the context is fetched separately, and only after
        // the open has succeeded.
        if ((rc = KvTokGetCtx(device, &ctx)) != 0) {
            return rc;
        }
        if (head16 != nullptr) {
            memcpy(head16, ctx->cache, KV_TOK_OPEN_HEAD);
        }
        if (record112 != nullptr) {
            memset(record112, 0, KV_TOK_OPEN_RECORD);
            const uint32_t one = 1;
            // All zero except the last four bytes, which hold the number 1 in the host's byte
            // order: 01 00 00 00 on a little-endian machine.
            memcpy(record112 + KV_TOK_OPEN_RECORD - 4, &one, 4);
        }
        return profile->defaultAppFlag != 1 ? 0 : OpenDefaultApp(device, ctx);
    } catch (...) {
        // Any exception is reported as lack of memory here, while the guarded entries leave the
        // choice of code to KvTokCaught.
        return KV_ERR_NO_MEMORY;
    }
}

// Closing a device whose context is absent or already closed returns the attribute call's own
// code, so a second close is no error when that call succeeds.
uint32_t KvTokClose(uint32_t device, uint32_t flag) {
    BlkTokenCtxTag* ctx = nullptr;
    const uint32_t rc = AttachedCtx(device, &ctx);
    if (rc != 0 || ctx == nullptr) {
        return rc;
    }
    return KvTokCtxClose(ctx, flag);
}

uint32_t KvTokTouch(uint32_t device) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    // Still under the hold's claim of the token: its own changes go into the witness.
    const uint32_t rc = KvTokCacheTrustHoldEnd(ctx);
    // Runs even if ending the hold failed; that failure is still what the caller gets.
    KvTokCacheTouch(ctx->cache);
    return rc;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokGetChangeFlags(uint32_t device, uint32_t resetOnly, uint32_t* bits) try {
    if (bits == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    *bits = 0;
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    // In this mode only the bits of the repair are reported: the token is not asked and the change
    // counters are not compared.
    if (resetOnly != 0) {
        *bits = KvTokCacheRepair(ctx);
        return KV_OK;
    }
    // What other host sessions changed shows as this user's counters moving.
    const uint32_t repaired = KvTokCacheRepair(ctx);
    // A trusted cache spares the question to the token. Otherwise the check must run before
    // KvTokCacheGetChanges, since what it finds shows up as moved counters.
    if (!KvTokCacheTrusted(ctx)) {
        const uint32_t rc = KvTokCacheCheck(ctx, EnTokDevInfo::kAsk);
        if (rc != 0) {
            return rc;
        }
    }
    KvTokProofsSweep(ctx);
    *bits = repaired | KvTokCacheGetChanges(ctx);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSetChangeFlags(uint32_t device, uint32_t bits) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    KvTokBumpChangeCounters(ctx, bits);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

// Without an open context there is nothing to bring up to date, and the call succeeds if the
// attribute could be read.
uint32_t KvTokApplyChanges(uint32_t device, uint32_t bits) {
    BlkTokenCtxTag* ctx = nullptr;
    const uint32_t rc = AttachedCtx(device, &ctx);
    if (rc != 0 || ctx == nullptr) {
        return rc;
    }
    KvTokCacheApplyChanges(ctx, bits);
    return 0;
}

// Answers true only when a context is open, its counters have not moved and the cache is trusted.
// False can thus also mean that nothing is known, not that something changed.
bool KvTokChangesSeen(uint32_t device) {
    BlkTokenCtxTag* ctx = nullptr;
    return AttachedCtx(device, &ctx) == 0 && ctx != nullptr && KvTokCacheUnchanged(ctx) &&
           KvTokCacheTrusted(ctx);
}

uint32_t KvTokGetVidPid(uint32_t device, uint16_t* vendorId, uint16_t* productId) {
    if (vendorId == nullptr || productId == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvTokReadVidPid(device, vendorId, productId);
}

uint32_t KvTokGenRand(uint32_t device, uint8_t* out, uint32_t count) {
    // There is no built-in source to fall back on, in contrast to DefaultAppParam: without the
    // hook the call fails.
    if (KvTokenHooks.slots.getRandom == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    return KvTokenHooks.slots.getRandom(device, 1, out, count);
}

uint32_t KvTokChangeLabel(uint32_t device, const uint8_t* label, uint32_t length) try {
    // A null label is accepted with length 0, which sets an empty label.
    if (length > KV_TOK_LABEL_MAX || (label == nullptr && length != 0)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    // One byte longer than the longest label and zero-filled, so the text stays terminated even at
    // full length.
    uint8_t field[KV_TOK_LABEL_MAX + 1] = {};
    if (length != 0) {
        memcpy(field, label, length);
    }
    const uint32_t rc = KvApduSetLabel(device, field, length);
    // Only a label the token accepted makes the stored data stale. The shared record's valid flag,
    // the device information kept for this device and the cache as a whole each have to be
    // outdated, or the old label could still be read from one of them.
    if (rc == 0) {
        ctx->cache->devInfoFlags &= ~KV_TOK_DEVINFO_VALID;
        KvTokDropDevInfo(device);
        KvTokCacheOutdate(ctx);
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSetWarningMsg(uint32_t device, const char* text) {
    if (text == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // The length leaves out the terminating zero, so a reader must go by the stored size.
    return KvDevSetAttr(device, KV_TOK_ATTR_WARNING, text, static_cast<uint32_t>(strlen(text)));
}

uint32_t KvTokGetWarningMsg(uint32_t device, char* out, uint32_t* length) {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const char* text = nullptr;
    uint32_t size = 0;
    const uint32_t rc = KvDevGetAttr(device, KV_TOK_ATTR_WARNING, &text, &size);
    // A missing warning is not an error: the caller gets an empty string.
    if (rc != 0 || text == nullptr) {
        return KvGetReturnString("", 0, out, length);
    }
    // The stored size bounds the search, because the attribute was set without counting a
    // terminator.
    return KvGetReturnString(text, static_cast<uint32_t>(strnlen(text, size)), out, length);
}

uint32_t KvTokGetMediaId(uint32_t device, uint8_t* out, uint32_t* length) try {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenCacheDevInfoTag* info = nullptr;
    const uint32_t rc = KvTokOpsDevInfo(ctx, &info);
    if (rc != 0) {
        return rc;
    }
    // A recorded length beyond the field is not trusted and gives an empty id; clipping it would
    // return bytes that are no serial number.
    const uint32_t n = info->serialLen <= sizeof(info->serial) ? info->serialLen : 0;
    return KvGetReturnData(info->serial, n, out, length);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSendApdu(uint32_t device, uint32_t hooked, const uint8_t* command, uint32_t length,
                       uint8_t* answer, uint32_t* answerLen) {
    if (command == nullptr || answer == nullptr || answerLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // Neither path takes the context guard, so a caller that needs several commands kept together
    // must see to that itself.
    return hooked != 0 ? KvTokTransmit(device, command, length, answer, answerLen)
                       : KvTokTransmitDirect(device, command, length, answer, answerLen);
}

uint32_t KvTokReset(uint32_t device, uint8_t* answer, uint32_t* length) {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // The caller's own length is lowered before the reset: a room of 4,096 is passed on as 2,048.
    if (*length > kResetAnswerMax) {
        *length = kResetAnswerMax;
    }
    return KvTokResetDevice(device, answer, length);
}

uint32_t KvEdGetSerialNumber(uint32_t device, uint8_t* out, uint32_t* length) {
    BlkTokenDevInfoTag* info = nullptr;
    const uint32_t rc = KvApduGetDevInfo(device, &info);
    if (rc != 0) {
        return rc;
    }
    // A serial number that fills its field has no terminator, which a nonzero last byte shows; the
    // whole field is then returned. A shorter one ends at its first zero, so four characters
    // followed by zeros give n = 4.
    const uint32_t n = info->serial[sizeof(info->serial) - 1] != 0
                           ? static_cast<uint32_t>(sizeof(info->serial))
                           : static_cast<uint32_t>(strnlen(info->serial, sizeof(info->serial)));
    return KvGetReturnData(info->serial, n, out, length);
}

uint32_t KvEdGetRandom(uint32_t device, uint32_t hookPath, uint8_t* out, uint32_t count) {
    return hookPath != 0 ? KvApduGenRandom(device, out, count)
                         : KvApduGenRandomDirect(device, out, count);
}
