// Container entries: handles, listing, finding, creating and deleting.

#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/base/KvMem.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/file/KvApduFile.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

constexpr uint32_t kCntListRoom = 33281;

// Calls visit(name) for each name of a multi-string, within its length.
template <typename Visit>
uint32_t ForEachName(const uint8_t* names, uint32_t length, Visit&& visit) {
    // Stops at the first empty name or at the end of the length. For the six bytes A B 0 C 0 0 it
    // visits "AB" at 0 and "C" at 3, then ends at the empty name at 5.
    for (uint32_t at = 0; at < length && names[at] != 0;) {
        const auto* entry = reinterpret_cast<const char*>(names + at);
        const size_t n = strnlen(entry, length - at);
        char name[65] = {};
        // A name over 64 bytes is cut for the visitor, while the step to the next one uses the
        // full n, so the walk stays in line with the names.
        memcpy(name, entry, n < 64 ? n : 64);
        const uint32_t rc = visit(name);
        if (rc != 0) {
            return rc;
        }
        at += static_cast<uint32_t>(n) + 1;
    }
    return 0;
}

// A container list just read from the token: the cache's view brought in line with it, and a
// change another host session made, which the listing noticed, told to the user's other processes.
void NoteListed(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app,
                const uint8_t* names, uint32_t length) {
    KvTokCntPurgeMissing(ctx, session, app, names, length);
    if (KvTokCacheNoteCntList(ctx, app, names, length)) {
        KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    }
}

// The names of an application's containers (80 46), with the cache's view brought in line.
uint32_t ListNames(BlkTokenCtxTag* ctx, uint32_t session, BlkTokenAppRecTag** app,
                   std::vector<uint8_t>* names) {
    uint32_t rc = KvTokGetAppRecord(ctx, session, app);
    if (rc != 0) {
        return rc;
    }
    names->assign(kCntListRoom, 0);
    uint32_t length = kCntListRoom;
    if ((rc = KvApduCntEnum(ctx->deviceId, (*app)->appId, names->data(), &length)) != 0) {
        return rc;
    }
    names->resize(length);
    NoteListed(ctx, session, *app, names->data(), length);
    return 0u;
}

// The same into the caller's buffer by the output-buffer rule, from the caller's room.
uint32_t ListNamesOut(BlkTokenCtxTag* ctx, uint32_t session, BlkTokenAppRecTag** app, uint8_t* out,
                      uint32_t* outLen, uint32_t room) {
    // room comes by value because *outLen is overwritten with the answer's length; setting *outLen
    // from it means a repeated run starts from the caller's room and not from an earlier result.
    uint32_t rc = KvTokGetAppRecord(ctx, session, app);
    if (rc != 0) {
        return rc;
    }
    *outLen = room;
    if (out != nullptr) {
        memset(out, 0, room);
    }
    if ((rc = KvApduCntEnum(ctx->deviceId, (*app)->appId, out, outLen)) == 0 && out != nullptr) {
        NoteListed(ctx, session, *app, out, *outLen);
    }
    return rc;
}

// The key that DropCntKey and DeleteWhole search by. Its three 32-bit fields have no padding,
// which lets CntKeyOfSide compare all 12 bytes at once.
struct CntKeyKey {
    uint32_t session;
    uint32_t handle;
    uint32_t keySpec;
};

// 0 means a match. The compare covers the first 12 bytes of the item, so a list item has to begin
// with session, handle and key spec in this order.
int CntKeyOfSide(const void* item, const void* key) {
    return memcmp(item, key, sizeof(CntKeyKey)) == 0 ? 0 : 1;
}

// Looks at session and container only, so keySpec in the key plays no part and DeleteWhole can
// pass 0 for it.
int SKeyOfCnt(const void* item, const void* key) {
    const auto* a = static_cast<const BlkTokenSKeyItemTag*>(item);
    const auto* k = static_cast<const CntKeyKey*>(key);
    return a->session == k->session && a->cntHandle == k->handle ? 0 : 1;
}

void DropCntKey(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle, uint32_t keySpec) {
    const CntKeyKey key{session, handle, keySpec};
    KvListRemoveAll(ctx->cntKeys, &key, CntKeyOfSide);
}

// Clears the cached key and its state bit only; resetting pubPresent is left to the callers.
void ClearPublicKey(BlkTokenCntRecTag* record, uint32_t keySpec, BlkTokenCntSideTag* side) {
    memset(&side->pubKey, 0, sizeof(side->pubKey));
    record->state &= keySpec == KV_KEY_SPEC_SIGNING ? ~KV_TOK_CNT_SIGN_PUB : ~KV_TOK_CNT_EXCH_PUB;
}

// One side of a container, part by part; what was deleted stays cleared if a later part fails.
uint32_t DeleteSide(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                    BlkTokenCntRecTag* record, uint32_t flags) {
    // One call handles one side, and signing wins if both side flags are given: 0x13 deletes the
    // signing certificate only. 0x33 does not come here, as KvTokCntDelete takes it as the whole
    // container.
    const uint32_t keySpec =
        (flags & KV_TOK_DEL_SIGN) != 0 ? KV_KEY_SPEC_SIGNING : KV_KEY_SPEC_EXCHANGE;
    const KvKeySpec spec{keySpec};
    BlkTokenCntSideTag& side = KvTokCntSide(record, spec);
    const uint32_t device = ctx->deviceId;
    const uint32_t app = record->appId;
    const uint32_t cnt = record->cntId;
    uint32_t rc = 0;
    if ((flags & KV_TOK_DEL_CERT) != 0) {
        // No command is sent for a certificate the record does not show, but its cached traces are
        // cleared below all the same.
        if (side.certPresent != 0 &&
            (rc = KvApduDeleteKeyPart(device, app, cnt, spec, KV_TOK_PART_CERT)) != 0) {
            return rc;
        }
        record->state &=
            keySpec == KV_KEY_SPEC_SIGNING ? ~KV_TOK_CNT_SIGN_CERT : ~KV_TOK_CNT_EXCH_CERT;
        side.certLen = 0;
        side.certPresent = 0;
        KvTokPropRemoveCert(ctx, app, cnt, keySpec);
        if (side.certObjSize != 0) {
            if ((rc = KvApduDeleteKeyObj(device, app, cnt, spec,
                                         KvApduKeyObjKind(KV_TOK_KIND_CERT, spec))) != 0) {
                return rc;
            }
            side.certObjSize = 0;
            KvTokPropRemoveKeyObj(ctx, app, cnt, keySpec, 1);
        }
    }
    // The pair command is sent only when both halves are present. A lone public or private key
    // passes this by and is left to the object flags below.
    if ((flags & KV_TOK_DEL_KEY_PAIR) != 0 && side.pubPresent != 0 && side.privPresent != 0) {
        if ((rc = KvApduDeleteKeyPart(device, app, cnt, spec, KV_TOK_PART_KEY_PAIR)) != 0) {
            return rc;
        }
        side.pubPresent = side.privPresent = 0;
        side.keyLen = 0;
        side.algorithm = 0;
        ClearPublicKey(record, keySpec, &side);
        for (uint32_t kind : {2u, 3u}) {
            KvTokPropRemoveKeyObj(ctx, app, cnt, keySpec, kind);
        }
    }
    // A pair deleted above has already set privPresent and pubPresent to 0, so with these flags
    // combined neither object branch sends a second delete.
    if ((flags & KV_TOK_DEL_PRIV_OBJ) != 0 && side.privPresent != 0) {
        if ((rc = KvApduDeleteKeyObj(device, app, cnt, spec,
                                     KvApduKeyObjKind(KV_TOK_KIND_PRIV, spec))) != 0) {
            return rc;
        }
        side.privObjSize = 0;
        side.privPresent = 0;
        KvTokPropRemoveKeyObj(ctx, app, cnt, keySpec, 3);
    }
    if ((flags & KV_TOK_DEL_PUB_OBJ) != 0 && side.pubPresent != 0) {
        if ((rc = KvApduDeleteKeyObj(device, app, cnt, spec,
                                     KvApduKeyObjKind(KV_TOK_KIND_PUB, spec))) != 0) {
            return rc;
        }
        side.pubPresent = 0;
        side.pubObjSize = 0;
        ClearPublicKey(record, keySpec, &side);
        KvTokPropRemoveKeyObj(ctx, app, cnt, keySpec, 2);
    }
    // The two halves share the algorithm and length, so these are reset only when neither is left.
    if (side.pubPresent == 0 && side.privPresent == 0) {
        side.algorithm = 0;
        side.keyLen = 0;
    }
    // Tied to the flag and not to a delete having happened, so a leftover cntKeys entry goes even
    // if the record showed no pair.
    if ((flags & KV_TOK_DEL_KEY_PAIR) != 0) {
        DropCntKey(ctx, session, handle, keySpec);
    }
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return 0;
}

// Removes the container on the token, then what this process keeps about it: cached properties,
// both entries, and the keys tied to its handle. A refused delete returns before any of these are
// touched.
uint32_t DeleteWhole(BlkTokenCtxTag* ctx, uint32_t session, BlkTokenCntSessTag* cnt,
                     BlkTokenCntRecTag* record) {
    const uint32_t rc =
        KvApduCntDelete(ctx->deviceId, record->appId, reinterpret_cast<const uint8_t*>(cnt->name),
                        static_cast<uint32_t>(strnlen(cnt->name, 64)));
    if (rc != 0) {
        return rc;
    }
    // Saved now because cnt is zeroed below and the key lists are searched by handle afterwards.
    // The properties are dropped before the zeroing for the same reason: they are found through
    // the record's ids.
    const uint32_t handle = cnt->handle;
    KvTokCntPropDrop(ctx, record->appId, record->cntId, 0);
    memset(cnt, 0, sizeof(*cnt));
    memset(static_cast<void*>(record), 0, sizeof(*record));
    DropCntKey(ctx, session, handle, KV_KEY_SPEC_SIGNING);
    DropCntKey(ctx, session, handle, KV_KEY_SPEC_EXCHANGE);
    const CntKeyKey key{session, handle, 0};
    KvListRemoveAll(ctx->sessionKeys, &key, SKeyOfCnt);
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return 0;
}

}  // namespace

uint32_t KvTokCntGetId(uint32_t device, uint32_t session, uint32_t handle, uint32_t* cntId) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* app = nullptr;
    BlkTokenCntRecTag* record = nullptr;
    uint32_t rc = cntId == nullptr ? KV_ERR_TOK_BAD_ARG : KvTokGetAppRecord(ctx, session, &app);
    if (rc != 0 || (rc = KvTokCntGetByHandle(ctx, app, handle, &record)) != 0) {
        return rc;
    }
    *cntId = record->cntId;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

// Lists the names on the token, then turns each into a handle. The first name that fails to
// resolve ends the call with its error, and nothing is written to handles or count.
uint32_t KvTokCntList(uint32_t device, uint32_t session, uint32_t* handles, uint32_t* count) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (count == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenAppRecTag* app = nullptr;
    std::vector<uint8_t> names;
    uint32_t rc = entry.Run(ListNames, session, &app, &names);
    if (rc != 0) {
        return rc;
    }
    std::vector<uint32_t> found;
    rc = ForEachName(names.data(), static_cast<uint32_t>(names.size()), [&](const char* name) {
        BlkTokenCntSessTag* cnt = nullptr;
        const uint32_t r = KvTokCntFindCached(ctx, app, name, &cnt, nullptr);
        if (r == 0) {
            found.push_back(cnt->handle);
        }
        return r;
    });
    if (rc != 0) {
        return rc;
    }
    // Too little room reports the needed count: room for 2 with 3 containers sets *count to 3 and
    // copies no handle. A null handles gets the same answer for a non-empty list whatever *count
    // says, while an empty list succeeds with 0.
    if (*count < found.size() || (handles == nullptr && !found.empty())) {
        *count = static_cast<uint32_t>(found.size());
        return KV_ERR_TOK_ARRAY_SMALL;
    }
    if (!found.empty()) {
        memcpy(handles, found.data(), found.size() * sizeof(uint32_t));
    }
    *count = static_cast<uint32_t>(found.size());
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntListName(uint32_t device, uint32_t session, uint8_t* out, uint32_t* outLen) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenAppRecTag* app = nullptr;
    const uint32_t rc = entry.Run(ListNamesOut, session, &app, out, outLen, *outLen);
    if (rc != 0 || out == nullptr) {
        return rc;
    }
    // The handles are not needed here, only the lookup's result; if one fails, its error is
    // returned although out is already filled.
    return ForEachName(out, *outLen, [&](const char* name) {
        return KvTokCntFindCached(ctx, app, name, nullptr, nullptr);
    });
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntFind(uint32_t device, uint32_t session, const char* name, uint32_t* handle) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (name == nullptr || name[0] == '\0' || handle == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenAppRecTag* app = nullptr;
    BlkTokenCntSessTag* cnt = nullptr;
    uint32_t rc = KvTokGetAppRecord(ctx, session, &app);
    if (rc != 0 || (rc = KvTokCntFindCached(ctx, app, name, &cnt, nullptr)) != 0) {
        return rc;
    }
    *handle = cnt->handle;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntCreate(uint32_t device, uint32_t session, const char* name, uint32_t* handle) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (name == nullptr || name[0] == '\0' || handle == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenAppRecTag* app = nullptr;
    uint32_t rc = KvTokGetAppRecord(ctx, session, &app);
    if (rc != 0) {
        return rc;
    }
    // A container that is already known is not an error, unlike in KvTokAppCreate: its handle is
    // returned and no create command is sent.
    if (BlkTokenCntSessTag* known = KvTokCntSessOpenCached(ctx, app, name, nullptr)) {
        *handle = known->handle;
        return KV_OK;
    }
    // Both entries are found before the token is asked, so a full table fails without leaving a
    // new container on the token.
    BlkTokenCntSessTag* cnt = KvTokCntSessAlloc(ctx);
    BlkTokenCntRecTag* record = KvTokCntRecAlloc(ctx);
    if (cnt == nullptr || record == nullptr) {
        return KV_ERR_TOK_NO_FREE;
    }
    uint32_t cntId = 0;
    if ((rc = KvTokContentChanged(
             ctx, KvApduCntCreate(device, app->appId, reinterpret_cast<const uint8_t*>(name),
                                  static_cast<uint32_t>(strnlen(name, 64)), &cntId))) != 0) {
        memset(cnt, 0, sizeof(*cnt));
        return rc;
    }
    KvTokFieldSet(cnt->name, sizeof(cnt->name), name);
    // KvTokFieldSet is given a terminated string: the last byte of this copy stays zero even if
    // app->name fills its whole field.
    char appName[sizeof(app->name)] = {};
    memcpy(appName, app->name, sizeof(appName) - 1);
    KvTokFieldSet(cnt->appName, sizeof(cnt->appName), appName);
    record->appId = app->appId;
    record->cntId = cntId;
    KvTokFieldSet(record->name, sizeof(record->name), name);
    record->state = 0;
    *handle = cnt->handle;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntDelete(uint32_t device, uint32_t session, uint32_t handle, uint32_t flags) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* app = nullptr;
    uint32_t rc = KvTokGetAppRecord(ctx, session, &app);
    if (rc != 0) {
        return rc;
    }
    BlkTokenCntRecTag* record = nullptr;
    BlkTokenCntSessTag* cnt = KvTokCntSessResolve(ctx, app, handle, &record);
    // An entry with an empty name is a freed one, since deletion zeroes it, so its old handle is
    // answered as not found.
    if (cnt == nullptr || cnt->name[0] == '\0') {
        return KV_ERR_TOK_NOT_FOUND;
    }
    // Only exactly 0x33 deletes the container itself. Any extra bit, as in 0x1033, leads to the
    // delete of one side's parts.
    if (flags == KV_TOK_DEL_ALL) {
        return DeleteWhole(ctx, session, cnt, record);
    }
    // Part flags without a side name nothing to delete, and that counts as success.
    if ((flags & (KV_TOK_DEL_SIGN | KV_TOK_DEL_EXCH)) == 0) {
        return KV_OK;
    }
    return DeleteSide(ctx, session, handle, record, flags);
} catch (...) {
    return KvTokCaught();
}
