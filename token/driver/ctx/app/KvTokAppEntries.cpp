// Application entries: create, list, delete, open, close, log out and describe.

#include "driver/ctx/app/KvTokAppEntries.h"

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "driver/ctx/context/KvTokCardState.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/device/KvApduApp.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

constexpr uint32_t kAppListRoom = 8449;
// The device value of tokens whose logins include a fingerprint, and the user's fingerprint type.
constexpr uint32_t kFingerDevice = 5;
constexpr uint8_t kUserFinger = 1;

// The record with its PINs, wiped whatever happens.
struct CAppRecord {
    BlkTokenAppRecordTag record = {};
    ~CAppRecord() { KvMemSafeClear(&record, sizeof(record)); }
};

// 0xFFFFFFFF in the device information becomes 0 in the record; any other value keeps its low
// byte, so 0x105 would give 0x05.
uint8_t DeviceDefault(uint32_t value) {
    return value == 0xFFFFFFFFu ? 0 : static_cast<uint8_t>(value);
}

// Chooses between the two create commands. An extCmdMode of 1 takes the tagged form whatever the
// name; otherwise only the edition's default application does, and only when the profile sets its
// flag to 1. An empty name does not match even if the profile's name is empty too.
bool TaggedForm(const BlkTokenCtxTag* ctx, const KvEditionProfile* profile, const char* name) {
    if (ctx->extCmdMode == 1) {
        return true;
    }
    const size_t profileLen = strnlen(profile->defaultAppName, sizeof(profile->defaultAppName));
    return profile->defaultAppFlag == 1 && name[0] != '\0' && profileLen <= 32 &&
           KvTokFieldEq(profile->defaultAppName, sizeof(profile->defaultAppName), name);
}

// Builds the create record from the caller's values and the device's defaults, then sends it in
// the plain or the tagged form. The PINs are set before either command goes out, so a refused PIN
// returns without a create reaching the token.
uint32_t SendCreate(uint32_t device, BlkTokenCtxTag* ctx, const char* name, const uint8_t* adminPin,
                    uint32_t adminLen, uint32_t adminTries, const uint8_t* userPin,
                    uint32_t userLen, uint32_t userTries, uint32_t rights) {
    BlkTokenCacheDevInfoTag* info = nullptr;
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokConvertDevInfo(device, ctx->cache, &info);
    if (rc != 0 || (rc = KvTokGetProfile(&profile)) != 0) {
        return rc;
    }
    CAppRecord app;
    BlkTokenAppRecordTag& r = app.record;
    memcpy(r.name, name, strnlen(name, sizeof(r.name)));
    if ((rc = KvTokAppRecordSetPin(r.adminPin, adminPin, adminLen)) != 0 ||
        (rc = KvTokAppRecordSetPin(r.userPin, userPin, userLen)) != 0) {
        return rc;
    }
    r.adminTries = adminTries;
    r.userTries = userTries;
    r.createRights = rights;
    r.devDefault1 = DeviceDefault(info->appDefault1);
    r.devDefault2 = DeviceDefault(info->appDefault2);
    // The test comes before the narrowing: cast straight to 16 bits, 0xFFFFFFFF would end up as
    // 0xFFFF instead of 0.
    r.devDefaultWord =
        static_cast<uint16_t>(info->appDefaultWord == 0xFFFFFFFFu ? 0 : info->appDefaultWord);
    if (!TaggedForm(ctx, profile, name)) {
        return KvApduAppCreate(device, &r);
    }
    if (KvTokenHooks.slots.createAppValues == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    if ((rc = KvTokenHooks.slots.createAppValues(device, name, &valueA, &valueB)) != 0) {
        return rc;
    }
    return KvApduAppCreateTlv(device, &r, valueA, valueB);
}

// Session index out of range, or a session this process does not have open.
uint32_t Record(BlkTokenCtxTag* ctx, uint32_t index, BlkTokenAppRecTag** record) {
    return KvTokGetAppRecord(ctx, index, record);
}

}  // namespace

// Creates the application, then opens it so that the caller gets a session index. The guard is
// taken before the arguments are checked, so if both would fail, the guard's error is the one
// returned.
uint32_t KvTokAppCreate(uint32_t device, const char* name, const uint8_t* adminPin,
                        uint32_t adminLen, uint32_t adminTries, const uint8_t* userPin,
                        uint32_t userLen, uint32_t userTries, uint32_t rights,
                        uint32_t* session) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (name == nullptr || session == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // Only this process's sessions are searched here. An application on the token that has no
    // session here gets past this test, and the create command decides.
    if (KvTokAppSessFind(ctx, name) != nullptr) {
        return KV_ERR_TOK_APP_EXISTS;
    }
    uint32_t rc =
        KvTokContentChanged(ctx, SendCreate(device, ctx, name, adminPin, adminLen, adminTries,
                                            userPin, userLen, userTries, rights));
    BlkTokenAppSessTag* s = nullptr;
    if (rc != 0 || (rc = KvTokAppOpenCached(ctx, name, &s, nullptr)) != 0) {
        return rc;
    }
    *session = s->index;
    return KV_OK;
} catch (...) {
    // A function-level handler runs after the function's locals are destroyed, so the guard is
    // already gone here and nothing may count on holding the device. The same goes for the other
    // entries written this way.
    return KvTokCaught();
}

uint32_t KvTokAppEnum(uint32_t device, uint8_t* out, uint32_t* outLen) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    if (outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // The list goes into a local buffer of full size, so the token's answer does not depend on the
    // caller's room; KvGetReturnData then applies that room to the real length.
    std::vector<uint8_t> names(kAppListRoom);
    uint32_t length = kAppListRoom;
    const uint32_t rc = KvApduAppEnum(device, names.data(), &length);
    return rc != 0 ? rc : KvGetReturnData(names.data(), length, out, outLen);
} catch (...) {
    return KvTokCaught();
}

// Deletes on the token first and touches the process's view only when that succeeded, so a refused
// delete leaves the sessions, records and counters as they were.
uint32_t KvTokAppDelete(uint32_t device, const char* name) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (name == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const uint32_t rc = KvApduAppDelete(device, reinterpret_cast<const uint8_t*>(name),
                                        static_cast<uint32_t>(strnlen(name, 33)));
    if (rc != 0) {
        return rc;
    }
    if (BlkTokenAppSessTag* session = KvTokAppSessFind(ctx, name)) {
        // The purge needs the session's fields, so it has to come before the clear.
        KvTokAppSessPurge(ctx, session);
        KvMemSafeClear(session, sizeof(*session));
    }
    // Looked up apart from the session, since either may be present without the other.
    if (BlkTokenAppRecTag* record = KvTokAppRecFind(ctx, name)) {
        KvTokAppRecPurge(ctx, record);
    }
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokAppOpen(uint32_t device, const char* name, uint32_t* session) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppSessTag* s = nullptr;
    const uint32_t rc = KvTokAppOpenCached(ctx, name, &s, nullptr);
    if (rc == 0 && session != nullptr) {
        *session = s->index;
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokAppGetId(uint32_t device, uint32_t session, uint32_t* appId) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* record = nullptr;
    const uint32_t rc = appId == nullptr ? KV_ERR_TOK_BAD_ARG : Record(ctx, session, &record);
    if (rc == 0) {
        *appId = record->appId;
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokAppClose(uint32_t device, uint32_t session) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    return KvTokAppSessionClose(entry.get(), session, 0, 0);
} catch (...) {
    return KvTokCaught();
}

// Logs the application out on the token, then, on fingerprint devices, drops a verified
// fingerprint, and last clears the cached PIN. The device information is read first, so failing to
// get it stops the call before the logout.
uint32_t KvTokClearSecureState(uint32_t device, uint32_t session) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* record = nullptr;
    BlkTokenCacheDevInfoTag* info = nullptr;
    uint32_t rc = KvTokConvertDevInfo(device, ctx->cache, &info);
    if (rc != 0 || (rc = Record(ctx, session, &record)) != 0 ||
        (rc = KvTokLogoutApp(ctx, session, record)) != 0) {
        return rc;
    }
    if (info->devValue == kFingerDevice) {
        // A verified fingerprint is a login too: the token forgets it on request.
        BlkTokenFpRecTag fingers = {};
        if ((rc = KvTokFpListLoad(ctx, record, kUserFinger, &fingers)) != 0) {
            return rc;
        }
        // The command below is sent for its effect on the token's login state, hence the null
        // outputs. An empty fingerprint list leaves nothing to forget, so it is skipped.
        if (fingers.count >= 1) {
            if ((rc = KvApduFpGetInfo(device, record->appId, kUserFinger, true, nullptr, nullptr,
                                      nullptr)) != 0) {
                return rc;
            }
            KvTokCachePinClr(device, session, KV_TOK_ITEM_USER_FP);
        }
    }
    return KvTokCachePinClr(device, session, KV_TOK_ITEM_USER_PIN);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokAppGetInfo(uint32_t device, uint32_t session, BlkTokenAppInfoTag* out) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* record = nullptr;
    const uint32_t rc = out == nullptr ? KV_ERR_TOK_BAD_ARG : Record(ctx, session, &record);
    if (rc != 0) {
        return rc;
    }
    // Clearing the whole record sets its leading zero field and also terminates the name, of which
    // at most 32 of the 33 bytes are copied below.
    memset(out, 0, sizeof(*out));
    out->length = sizeof(*out);
    memcpy(out->name, record->name, strnlen(record->name, sizeof(out->name) - 1));
    out->longOpen = record->longOpen;
    out->extraValue = record->extraValue;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

// Takes no guard: the device number is only handed to the hook, and the profile path does not use
// it.
uint32_t KvTokGetDefaultAppParam(uint32_t device, BlkTokenDefaultAppTag* out) {
    if (out == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (KvTokenHooks.slots.getDefaultAppParam != nullptr) {
        return KvTokenHooks.slots.getDefaultAppParam(device, out);
    }
    KvEditionProfile* profile = nullptr;
    const uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    // Cleared first so that the pad bytes are zero and the name, copied up to 32 bytes into a
    // field of 33, stays terminated.
    KvMemSafeClear(out, sizeof(*out));
    memcpy(out->name, profile->defaultAppName, strnlen(profile->defaultAppName, 32));
    static_assert(sizeof(out->userPin) == sizeof(profile->defaultUserPin), "PIN fields");
    memcpy(out->userPin, profile->defaultUserPin, sizeof(out->userPin));
    out->userPinLen = profile->defaultUserPinLen;
    out->userPinMin = profile->userPinMin;
    out->userPinMax = profile->userPinMax;
    // The try counts and the rights are constants here, while the PINs and their length limits
    // come from the profile; a hook may give other values.
    out->userTries = 6;
    memcpy(out->adminPin, profile->defaultAdminPin, sizeof(out->adminPin));
    out->adminPinLen = profile->defaultAdminPinLen;
    out->adminPinMin = profile->adminPinMin;
    out->adminPinMax = profile->adminPinMax;
    out->adminTries = 14;
    out->createRights = 0x11;
    return KV_OK;
}
