// Application sessions of a process: the slot layer's application handles, each bound to a
// shared application record of the cache.

#include <cstring>

#include "platform/base/KvMem.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/context/KvTokCardState.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/device/KvApduApp.h"

namespace {

// Match callback for KvListRemoveAll: 0 means the item belongs to the application named by the
// key, 1 means it stays.
int FileOfApp(const void* item, const void* key) {
    const auto* file = static_cast<const BlkTokenFileItemTag*>(item);
    return KvTokFieldEq(file->appName, sizeof(file->appName), static_cast<const char*>(key)) ? 0
                                                                                             : 1;
}

// The key is the session's slot index, not its name, so the index must still be intact when the
// list is swept.
int SKeyOfSession(const void* item, const void* key) {
    return static_cast<const BlkTokenSKeyItemTag*>(item)->session ==
                   *static_cast<const uint32_t*>(key)
               ? 0
               : 1;
}

int CntKeyOfSession(const void* item, const void* key) {
    return static_cast<const BlkTokenCntKeyItemTag*>(item)->session ==
                   *static_cast<const uint32_t*>(key)
               ? 0
               : 1;
}

// Zeroing also empties the name, and an empty name is what marks the slot as free to SessAlloc.
void ClearSession(BlkTokenAppSessTag* session) {
    KvMemSafeClear(session, sizeof(*session));
}

void ClearRecord(BlkTokenAppRecTag* record) {
    KvMemSafeClear(record, sizeof(*record));
}

// When the profile can't be read or doesn't enable a default application, no name counts as the
// default and slot 0 stays unused.
bool IsDefaultApp(const char* name) {
    KvEditionProfile* profile = nullptr;
    if (KvTokGetProfile(&profile) != 0 || profile->defaultAppFlag != 1) {
        return false;
    }
    // The empty-name test keeps an unnamed request from matching a profile whose default name is
    // blank.
    return name[0] != '\0' &&
           KvTokFieldEq(profile->defaultAppName, sizeof(profile->defaultAppName), name);
}

// Slot 0 is reserved for the default application: it gets that slot or nothing, and other
// applications never take it, even when slots 1 and up are full. The slot isn't claimed here; it
// stays free until NameSession writes the name.
BlkTokenAppSessTag* SessAlloc(BlkTokenCtxTag* ctx, const char* name) {
    if (IsDefaultApp(name)) {
        return ctx->apps[0].name[0] == '\0' ? &ctx->apps[0] : nullptr;
    }
    for (uint32_t i = 1; i < KV_TOK_PSEUDO_APP; ++i) {
        if (ctx->apps[i].name[0] == '\0') {
            return &ctx->apps[i];
        }
    }
    return nullptr;
}

void NameSession(BlkTokenCtxTag* ctx, BlkTokenAppSessTag* session, const char* name) {
    ClearSession(session);
    // The index comes from the slot's position, so the session must be an element of ctx->apps.
    // The open count is still 0 afterwards, and KvTokAppSessFind skips the session until the
    // caller sets it.
    session->index = static_cast<uint32_t>(session - ctx->apps);
    KvTokFieldSet(session->name, sizeof(session->name), name);
}

// The application closed on the card by its last user: the card forgot its verified PINs, so
// the record does too; what was read of its content stays for the next process to confirm.
void KeepClosed(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record) {
    KvTokFpListForget(ctx, record);
    // The state word is replaced, not added to, while name, id and open answer remain. The next
    // new session for this name therefore goes through KvTokCacheReopenApp.
    KvTokAppForgetPins(record, KV_TOK_APP_CLOSED);
}

// Loads the application again into a record this process already counts.
uint32_t Reload(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record, const char* name) {
    const uint32_t rc = KvTokAppLoad(ctx->deviceId, name, record);
    // KvTokAppLoad adds one to the count it finds. With 2 processes counted it leaves 3, and this
    // takes it back to 2; a record found at 0 is left at 1, which counts the caller.
    if (rc == 0 && record->openCount > 1) {
        --record->openCount;
    }
    return rc;
}

}  // namespace

BlkTokenAppSessTag* KvTokAppSessFind(BlkTokenCtxTag* ctx, const char* name) {
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        BlkTokenAppSessTag& session = ctx->apps[i];
        if (session.openCount != 0 && KvTokFieldEq(session.name, sizeof(session.name), name)) {
            return &session;
        }
    }
    return nullptr;
}

// Resolves a slot index to its session and shared record. With load set, success means a loaded
// record; without it no command is sent and the record may come back null.
uint32_t KvTokGetAppSession(BlkTokenCtxTag* ctx, uint32_t index, bool load,
                            BlkTokenAppSessTag** session, BlkTokenAppRecTag** record) {
    if (index > KV_TOK_PSEUDO_APP) {
        return KV_ERR_TOK_BAD_SESSION;
    }
    // The pseudo application has no name and isn't opened on the card. Its session and record are
    // rebuilt on each call, so nothing stored in them lasts until the next one.
    if (index == KV_TOK_PSEUDO_APP) {
        BlkTokenAppSessTag* s = &ctx->apps[index];
        ClearSession(s);
        s->index = index;
        s->openCount = 0xFFFFFFFFu;
        BlkTokenAppRecTag* r = &ctx->cache->apps[index];
        ClearRecord(r);
        r->appId = KV_TOK_NO_ID;
        r->state = 0xFFFFFFFFu;
        r->openCount = 0xFFFFFFFFu;
        *session = s;
        *record = r;
        return 0;
    }
    BlkTokenAppSessTag* s = &ctx->apps[index];
    // The index test alone can't reject a cleared slot 0, whose zeroed index equals the requested
    // one; the name and count tests do.
    if (s->index != index || s->name[0] == '\0' || s->openCount == 0) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    BlkTokenAppRecTag* r = KvTokAppRecFind(ctx, s->name);
    if (load) {
        if (r == nullptr) {
            r = KvTokAppRecAlloc(ctx);
            if (r == nullptr) {
                return KV_ERR_TOK_NOT_FOUND;
            }
            // A failed load writes nothing to the record, so the one just allocated stays nameless
            // and free.
            const uint32_t rc = KvTokAppLoad(ctx->deviceId, s->name, r);
            if (rc != 0) {
                return rc;
            }
        } else if ((r->state & KV_TOK_APP_RELOAD) != 0) {
            // The PIN state was dropped and the record marked stale, but this process is already
            // in its count, hence Reload and not a plain load.
            const uint32_t rc = Reload(ctx, r, s->name);
            if (rc != 0) {
                return rc;
            }
        }
    }
    *session = s;
    *record = r;
    return 0;
}

uint32_t KvTokGetAppSessionRec(BlkTokenCtxTag* ctx, uint32_t index, BlkTokenAppSessTag** session,
                               BlkTokenAppRecTag** record) {
    return KvTokGetAppSession(ctx, index, true, session, record);
}

uint32_t KvTokGetAppRecord(BlkTokenCtxTag* ctx, uint32_t index, BlkTokenAppRecTag** record) {
    BlkTokenAppSessTag* session = nullptr;
    return KvTokGetAppSession(ctx, index, true, &session, record);
}

// Purely a lookup: it neither loads nor reloads, and the outputs are untouched unless both session
// and record exist.
uint32_t KvTokAppFindByName(BlkTokenCtxTag* ctx, const char* name, BlkTokenAppSessTag** session,
                            BlkTokenAppRecTag** record) {
    BlkTokenAppSessTag* s = KvTokAppSessFind(ctx, name);
    BlkTokenAppRecTag* r = KvTokAppRecFind(ctx, name);
    if (s == nullptr || r == nullptr) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    *session = s;
    *record = r;
    return 0;
}

// Opens by name, with four cases by whether this process has a session and the cache has a record.
// The session count holds this process's opens; the record count holds processes, so a repeated
// open raises only the former.
uint32_t KvTokAppOpenCached(BlkTokenCtxTag* ctx, const char* name, BlkTokenAppSessTag** session,
                            BlkTokenAppRecTag** record) {
    if (name == nullptr || name[0] == '\0') {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenAppSessTag* s = KvTokAppSessFind(ctx, name);
    BlkTokenAppRecTag* r = KvTokAppRecFind(ctx, name);
    uint32_t rc = 0;
    if (s != nullptr && r != nullptr) {
        // Reloading comes before the count is raised, so a failure leaves the session as it was.
        if ((r->state & KV_TOK_APP_RELOAD) != 0 && (rc = Reload(ctx, r, name)) != 0) {
            return rc;
        }
        ++s->openCount;
    } else if (s != nullptr) {
        // The record was dropped while the session lived on. Loading a fresh one counts this
        // process in again, and the session keeps its earlier opens.
        if ((r = KvTokAppRecAlloc(ctx)) == nullptr) {
            return KV_ERR_TOK_NO_FREE;
        }
        if ((rc = KvTokAppLoad(ctx->deviceId, name, r)) != 0) {
            ClearRecord(r);
            return rc;
        }
        ++s->openCount;
    } else if (r != nullptr) {
        // The slot is found before any command is sent or the record's count changes, so a full
        // table leaves nothing to undo.
        if ((s = SessAlloc(ctx, name)) == nullptr) {
            return KV_ERR_TOK_NO_FREE;
        }
        if ((r->state & KV_TOK_APP_RELOAD) != 0) {
            // The load counts this process in.
            if ((rc = KvTokAppLoad(ctx->deviceId, name, r)) != 0) {
                return rc;
            }
        } else if ((r->state & KV_TOK_APP_CLOSED) != 0) {
            // So does the reopening.
            if ((rc = KvTokCacheReopenApp(ctx, r)) != 0) {
                return rc;
            }
        } else {
            // Another process holds the application open and the record is current, so joining it
            // needs no command.
            ++r->openCount;
        }
        NameSession(ctx, s, name);
        s->openCount = 1;
    } else {
        r = KvTokAppRecAlloc(ctx);
        s = SessAlloc(ctx, name);
        // Both places are secured before the card is asked to open the application.
        if (r == nullptr || s == nullptr) {
            return KV_ERR_TOK_NO_FREE;
        }
        if ((rc = KvTokAppLoad(ctx->deviceId, name, r)) != 0) {
            ClearRecord(r);
            return rc;
        }
        NameSession(ctx, s, name);
        s->openCount = 1;
    }
    if (session != nullptr) {
        *session = s;
    }
    if (record != nullptr) {
        *record = r;
    }
    return 0;
}

// Drops what this process keeps under the session: files and containers by application name, keys
// by slot index. The session itself stays named and indexed for the caller to finish with.
void KvTokAppSessPurge(BlkTokenCtxTag* ctx, BlkTokenAppSessTag* session) {
    char name[sizeof(session->name)] = {};
    // The copy stops one byte short of the zeroed buffer, so the name is terminated even if the
    // field is full.
    memcpy(name, session->name, sizeof(name) - 1);
    KvListRemoveAll(ctx->files, name, FileOfApp);
    KvListRemoveAll(ctx->sessionKeys, &session->index, SKeyOfSession);
    KvListRemoveAll(ctx->cntKeys, &session->index, CntKeyOfSession);
    for (BlkTokenCntSessTag& cnt : ctx->cnts) {
        if (cnt.name[0] != '\0' && KvTokFieldEq(cnt.appName, sizeof(cnt.appName), name)) {
            memset(&cnt, 0, sizeof(cnt));
        }
    }
    KvMemSafeClear(session->pinItem, sizeof(session->pinItem));
    KvMemSafeClear(session->fpItem, sizeof(session->fpItem));
}

// Properties and containers are found by the record's id and fingerprint entries by its name, so
// the record must still be filled in; KvTokAppRecPurge clears it only afterwards.
void KvTokAppForgetContent(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag& record) {
    KvTokPropRemoveApp(ctx, record.appId);
    for (BlkTokenCntRecTag& cnt : ctx->cache->cnts) {
        if (cnt.name[0] != '\0' && cnt.appId == record.appId) {
            memset(static_cast<void*>(&cnt), 0, sizeof(cnt));
        }
    }
    KvTokFpListForget(ctx, &record);
}

void KvTokAppRecPurge(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record) {
    KvTokAppForgetContent(ctx, *record);
    ClearRecord(record);
}

// Undoes one open, or all of them when forced or when the device is gone. An index without an open
// session counts as already closed and also returns 0.
uint32_t KvTokAppSessionClose(BlkTokenCtxTag* ctx, uint32_t index, uint32_t deviceGone,
                              uint32_t force) {
    BlkTokenAppSessTag* session = nullptr;
    BlkTokenAppRecTag* record = nullptr;
    if (index >= KV_TOK_PSEUDO_APP ||
        KvTokGetAppSession(ctx, index, false, &session, &record) != 0) {
        return 0;
    }
    if (force == 0 && deviceGone == 0) {
        // With 3 opens the first close leaves 2 and stops here; only the last one goes on to
        // release the record.
        if (--session->openCount != 0) {
            return 0;
        }
    } else {
        session->openCount = 0;
    }
    KvTokAppSessPurge(ctx, session);
    if (record != nullptr) {
        // A record nobody is counted in is just cleared; decrementing it would wrap the count to
        // 0xFFFFFFFF.
        if (record->openCount == 0) {
            ClearRecord(record);
        } else if (--record->openCount == 0) {
            if (deviceGone == 0) {
                // Only the last counted process closes the application on the card, since closing
                // makes the card forget PINs the others still rely on.
                KvApduAppClose(ctx->deviceId, record->appId);
                KeepClosed(ctx, record);
            } else {
                // With the device gone there is nothing to close or to confirm later, so the
                // content goes too.
                KvTokAppRecPurge(ctx, record);
            }
        }
        // This needs the session's fields, so it runs before ClearSession. The last argument is
        // true only while other processes still hold the application on a present device.
        KvTokProofsClose(ctx, session, record, record->openCount != 0 && deviceGone == 0);
    }
    ClearSession(session);
    return 0;
}
