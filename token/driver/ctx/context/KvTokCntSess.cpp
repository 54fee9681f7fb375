// Container handles of a process (0x8000 + entry) and the shared container records behind them.

#include <cstring>

#include "driver/ctx/context/KvTokCtx.h"
#include "driver/file/KvApduFile.h"

namespace {

// Ties a process's container handles to the shared container records. A session entry belongs to
// the process and is matched by container and application name, while a record lives in the shared
// cache and is matched by application id and name. KvTokCntFindCached makes sure both exist,
// KvTokCntSessResolve later turns the handle back into the pair and loads the record if needed,
// and KvTokCntPurgeMissing removes what the token no longer lists. In both tables an empty name
// marks a free slot.
struct CntOfSession {
    uint32_t session;
    uint32_t handle;
};

// Returns 0 for a match, as a comparison function does, and 1 otherwise. The handle alone is not
// enough: the application session has to agree too.
int SKeyOfCnt(const void* item, const void* key) {
    const auto* a = static_cast<const BlkTokenSKeyItemTag*>(item);
    const auto* k = static_cast<const CntOfSession*>(key);
    return a->session == k->session && a->cntHandle == k->handle ? 0 : 1;
}

int CntKeyOfCnt(const void* item, const void* key) {
    const auto* a = static_cast<const BlkTokenCntKeyItemTag*>(item);
    const auto* k = static_cast<const CntOfSession*>(key);
    return a->session == k->session && a->cntHandle == k->handle ? 0 : 1;
}

BlkTokenCntSessTag* FindSession(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                                const char* name) {
    for (BlkTokenCntSessTag& s : ctx->cnts) {
        if (s.name[0] != '\0' && KvTokFieldEq(s.name, sizeof(s.name), name) &&
            KvTokFieldEq(s.appName, sizeof(s.appName), app->name)) {
            return &s;
        }
    }
    return nullptr;
}

BlkTokenCntSessTag* FindByHandle(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                                 uint32_t handle) {
    // With the base at 0x8000, handle 0x8003 gives position 3. A handle below the base wraps to a
    // huge number, which the next test rejects before the table is touched.
    const uint32_t position = handle - KV_TOK_CNT_HANDLE_BASE;
    if (handle < KV_TOK_CNT_HANDLE_BASE || position >= KV_TOK_CNTS) {
        return nullptr;
    }
    BlkTokenCntSessTag& s = ctx->cnts[position];
    // The slot must be in use and belong to this application, so a handle obtained under one
    // application does not resolve under another.
    if (s.handle != handle || s.name[0] == '\0' || strnlen(app->name, sizeof(app->name)) > 32 ||
        !KvTokFieldEq(s.appName, sizeof(s.appName), app->name)) {
        return nullptr;
    }
    return &s;
}

// Writing the name is what takes the slot. The application name goes through a zeroed buffer so
// that it is terminated even when the record's field is full.
void NameSession(BlkTokenCntSessTag* s, const BlkTokenAppRecTag* app, const char* name) {
    KvTokFieldSet(s->name, sizeof(s->name), name);
    char appName[sizeof(app->name)] = {};
    memcpy(appName, app->name, sizeof(appName) - 1);
    KvTokFieldSet(s->appName, sizeof(s->appName), appName);
}

// The record that stands for "no container" of the device-level application.
BlkTokenCntRecTag* NoContainer() {
    // One static record serves each call and is reset every time, so callers must not keep
    // anything in it.
    static BlkTokenCntRecTag record;
    memset(static_cast<void*>(&record), 0, sizeof(record));
    record.appId = KV_TOK_NO_ID;
    record.cntId = KV_TOK_NO_ID;
    // With all bits set, a test for any state flag succeeds and the record never looks unloaded.
    record.state = 0xFFFFFFFFu;
    return &record;
}

// Walks a list of zero-terminated names that ends at an empty name or at length. For "ab", "c" and
// an empty name it visits offsets 0 and 3 and stops at 5.
bool Listed(const uint8_t* names, uint32_t length, const char* name) {
    for (uint32_t at = 0; at < length && names[at] != 0;) {
        const auto* entry = reinterpret_cast<const char*>(names + at);
        const size_t n = strnlen(entry, length - at);
        // Lengths are compared first, so "ab" does not match a listed "abc".
        if (n == strnlen(name, 65) && memcmp(entry, name, n) == 0) {
            return true;
        }
        at += static_cast<uint32_t>(n) + 1;
    }
    return false;
}

}  // namespace

// The handle follows from the slot's position, so a freed slot hands out the same handle again.
// Null means the process's table is full.
BlkTokenCntSessTag* KvTokCntSessAlloc(BlkTokenCtxTag* ctx) {
    for (uint32_t i = 0; i < KV_TOK_CNTS; ++i) {
        BlkTokenCntSessTag& s = ctx->cnts[i];
        if (s.name[0] == '\0') {
            memset(&s, 0, sizeof(s));
            s.handle = KV_TOK_CNT_HANDLE_BASE + i;
            return &s;
        }
    }
    return nullptr;
}

BlkTokenCntSessTag* KvTokCntSessResolve(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                                        uint32_t handle, BlkTokenCntRecTag** record) {
    // The device-level application and the "no container" handle get static placeholders instead
    // of null, so callers can tell them from an unknown handle.
    if (app->appId == KV_TOK_NO_ID || handle == KV_TOK_NO_CNT) {
        static BlkTokenCntSessTag none;
        memset(&none, 0, sizeof(none));
        none.handle = KV_TOK_NO_CNT;
        *record = NoContainer();
        return &none;
    }
    BlkTokenCntSessTag* s = FindByHandle(ctx, app, handle);
    if (s == nullptr) {
        return nullptr;
    }
    char name[sizeof(s->name)];
    // The name, not a pointer, links the session to its record: if the shared record was dropped
    // meanwhile, the lookup below reads it from the token again.
    memcpy(name, s->name, sizeof(name));
    *record = KvTokCntRecFind(ctx, app->appId, name, true);
    return *record == nullptr ? nullptr : s;
}

uint32_t KvTokCntGetByHandle(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, uint32_t handle,
                             BlkTokenCntRecTag** out) {
    BlkTokenCntRecTag* record = nullptr;
    if (KvTokCntSessResolve(ctx, app, handle, &record) == nullptr) {
        // An unknown handle and a failed load both end here; the token's own error code is not
        // passed on.
        return KV_ERR_TOK_NOT_FOUND;
    }
    *out = record;
    return 0;
}

// Reuses whichever of session and record exists and creates the other. The device is asked just
// when the record is missing, and then only to open the container.
uint32_t KvTokCntFindCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const char* name,
                            BlkTokenCntSessTag** session, BlkTokenCntRecTag** record) {
    BlkTokenCntSessTag* s = FindSession(ctx, app, name);
    BlkTokenCntRecTag* r = KvTokCntRecFind(ctx, app->appId, name, false);
    if (s == nullptr || r == nullptr) {
        // Both slots are secured before the open command, so a full table is reported without
        // device traffic.
        if (s == nullptr && (s = KvTokCntSessAlloc(ctx)) == nullptr) {
            return KV_ERR_TOK_NO_FREE;
        }
        if (r == nullptr) {
            if ((r = KvTokCntRecAlloc(ctx)) == nullptr) {
                memset(s, 0, 8);
                return KV_ERR_TOK_NO_FREE;
            }
            uint32_t cntId = 0;
            const uint32_t rc =
                KvApduCntOpen(ctx->deviceId, app->appId, reinterpret_cast<const uint8_t*>(name),
                              static_cast<uint32_t>(strnlen(name, 64)), &cntId);
            if (rc != 0) {
                memset(s, 0, 8);
                memset(static_cast<void*>(r), 0, 8);
                return rc;
            }
            r->appId = app->appId;
            r->cntId = cntId;
            KvTokFieldSet(r->name, sizeof(r->name), name);
            // Opened but not loaded: the first lookup with load reads the rest, and skips the open
            // because the name already matches.
            r->state = 0;
        }
        NameSession(s, app, name);
    }
    if (session != nullptr) {
        *session = s;
    }
    if (record != nullptr) {
        *record = r;
    }
    return 0;
}

// Works from the caches alone and never asks the device. Null means that neither a session nor a
// record exists, or that no session slot is free.
BlkTokenCntSessTag* KvTokCntSessOpenCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                                           const char* name, BlkTokenCntRecTag** record) {
    BlkTokenCntSessTag* s = FindSession(ctx, app, name);
    BlkTokenCntRecTag* r = KvTokCntRecFind(ctx, app->appId, name, false);
    if (s == nullptr && r != nullptr && (s = KvTokCntSessAlloc(ctx)) != nullptr) {
        NameSession(s, app, name);
    }
    // A session can outlive its shared record, so the record handed out may be null even though a
    // session is returned.
    if (s != nullptr && record != nullptr) {
        *record = r;
    }
    return s;
}

// Expects the application's complete container list from the token: an empty list removes every
// session and record of the application.
void KvTokCntPurgeMissing(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app,
                          const uint8_t* names, uint32_t length) {
    for (BlkTokenCntSessTag& s : ctx->cnts) {
        if (s.name[0] == '\0' || !KvTokFieldEq(s.appName, sizeof(s.appName), app->name)) {
            continue;
        }
        char name[sizeof(s.name)];
        memcpy(name, s.name, sizeof(name));
        if (!Listed(names, length, name)) {
            // The key entries are found by the session's handle, so they have to go before the
            // slot is zeroed.
            const CntOfSession key{session, s.handle};
            KvListRemoveAll(ctx->cntKeys, &key, CntKeyOfCnt);
            KvListRemoveAll(ctx->sessionKeys, &key, SKeyOfCnt);
            memset(&s, 0, sizeof(s));
        }
    }
    // Shared records are checked on their own, since some may have no session in this process.
    for (BlkTokenCntRecTag& r : ctx->cache->cnts) {
        if (r.name[0] == '\0' || r.appId != app->appId) {
            continue;
        }
        char name[sizeof(r.name)] = {};
        memcpy(name, r.name, sizeof(name) - 1);
        if (!Listed(names, length, name)) {
            KvTokCntPropDrop(ctx, r.appId, r.cntId, 0);
            memset(static_cast<void*>(&r), 0, sizeof(r));
        }
    }
}
