// The entries that read and change an application's fingerprint lists.

#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/pin/KvTokPin.h"

namespace {

// The reading entries take a snapshot of the list through LoadList and work on that copy after the
// guard is gone, while the changing entries hold the guard across the device command and the
// update of the cached state. A change to a user finger must drop whatever was cached about it, or
// later reads would return the old list. The administrator's fingers have no such follow-up here.
// Exceptions are turned into result codes at each entry.
bool TypeOk(uint32_t type) {
    return type == KV_PIN_USER_FP || type == KV_PIN_ADMIN_FP;
}

uint8_t UserFlag(uint32_t type) {
    return type == KV_PIN_USER_FP ? 1 : 0;
}

// The fingerprint list of a type in the session's application.
uint32_t LoadList(uint32_t device, uint32_t session, uint32_t type, BlkTokenFpRecTag* list) {
    if (!TypeOk(type)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // The guard ends with this function, so callers must use only the copy in list and not the
    // context.
    KvTokCntGuard entry;
    const uint32_t rc = entry.AcquireApp(device, session);
    return rc != 0 ? rc : KvTokFpListLoad(entry.ctx(), entry.app(), UserFlag(type), list);
}

// Byte 0 of an entry is the finger's index and the alias follows in up to 17 bytes. A full-length
// alias has no terminator, hence the bounded length.
uint32_t AliasLen(const uint8_t* entry) {
    return static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(entry + 1), 17));
}

}  // namespace

uint32_t KvTokFpEnum(uint32_t device, uint32_t session, uint32_t type, uint8_t* indexes,
                     uint32_t* count) try {
    if (count == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenFpRecTag list = {};
    if (const uint32_t rc = LoadList(device, session, type, &list); rc != 0) {
        return rc;
    }
    // A null array asks only for the count. With 5 fingers and room for 3, the count becomes 5 and
    // no index is written.
    if (indexes == nullptr || *count < list.count) {
        *count = list.count;
        return indexes == nullptr ? KV_OK : KV_ERR_TOK_ARRAY_SMALL;
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        indexes[i] = list.entries[i][0];
    }
    *count = list.count;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFpGetAlias(uint32_t device, uint32_t session, uint32_t type, uint8_t index,
                         uint8_t* out, uint32_t* length) try {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (index >= KV_FP_MAX_ENTRIES) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    BlkTokenFpRecTag list = {};
    if (const uint32_t rc = LoadList(device, session, type, &list); rc != 0) {
        return rc;
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        const uint8_t* entry = list.entries[i];
        // An enrolled finger without an alias is reported as not found, the same as an index that
        // is not in the list.
        if (entry[0] == index && AliasLen(entry) != 0) {
            return KvGetReturnData(entry + 1, AliasLen(entry), out, length);
        }
    }
    return KV_ERR_TOK_NOT_FOUND;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFpEnumAlias(uint32_t device, uint32_t session, uint32_t type,
                          BlkTokFpAliasListTag* out) try {
    if (out == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenFpRecTag list = {};
    if (const uint32_t rc = LoadList(device, session, type, &list); rc != 0) {
        return rc;
    }
    // This must come before the copy, since the output holds a fixed number of entries.
    if (list.count > KV_FP_MAX_ENTRIES) {
        return KV_ERR_TOK_ARRAY_SMALL;
    }
    out->pinType = type;
    out->count = list.count;
    for (uint32_t i = 0; i < list.count; ++i) {
        out->entries[i].index = list.entries[i][0];
        // All 17 bytes are copied, so a reader cannot count on a terminating zero. Entries beyond
        // the count keep what the caller had in them.
        memcpy(out->entries[i].alias, &list.entries[i][1], sizeof(out->entries[i].alias));
    }
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFpUnregister(uint32_t device, uint32_t session, uint32_t type, uint32_t index) try {
    if (!TypeOk(type)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    const uint32_t rc = KvApduFpDelete(device, app->appId, UserFlag(type), index);
    if (rc != 0 || type != KV_PIN_USER_FP) {
        return rc;
    }
    // The figures, the list and the cached credential all depend on the enrolled fingers, so all
    // three are dropped. The credential goes last, and its result becomes the result of the call.
    app->state &= ~KV_TOK_APP_FP_FIGURES;
    KvTokFpListForget(ctx, app);
    return KvTokCachePinClr(device, session, KV_TOK_ITEM_USER_FP);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFpSetAlias(uint32_t device, uint32_t session, uint32_t type, uint32_t index,
                         const char* alias) try {
    if (!TypeOk(type) || alias == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    const uint32_t rc = KvApduFpSetAlias(device, app->appId, UserFlag(type), index,
                                         reinterpret_cast<const uint8_t*>(alias),
                                         static_cast<uint32_t>(strnlen(alias, KV_FP_ALIAS_LEN)));
    // A new alias changes only the list; the figures and the cached credential still hold, because
    // the fingers are the same.
    if (rc == 0 && type == KV_PIN_USER_FP) {
        KvTokFpListForget(ctx, app);
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}
