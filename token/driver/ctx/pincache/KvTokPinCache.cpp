// Storing, returning and clearing cached PIN and fingerprint items.

#include "KvTokPinCache.h"

#include <cstring>

#include "KvEditionProfile.h"
#include "KvMem.h"
#include "KvTokEntry.h"

namespace {

bool KnownType(uint32_t type) {
    return type == KV_TOK_ITEM_USER_PIN || type == KV_TOK_ITEM_USER_FP;
}

uint8_t* SessionItem(BlkTokenAppSessTag* session, uint32_t type) {
    return type == KV_TOK_ITEM_USER_PIN ? session->pinItem : session->fpItem;
}

uint8_t* RecordItem(BlkTokenAppRecTag* record, uint32_t type) {
    return type == KV_TOK_ITEM_USER_PIN ? record->pinItem : record->fpItem;
}

// The fixed opening of the entries on one application's items: context, item type, session.
template <typename Body>
uint32_t WithSession(uint32_t device, uint32_t index, uint32_t type, Body&& body) {
    return KvTokWithCtx(device, [&](BlkTokenCtxTag* ctx) {
        if (!KnownType(type)) {
            return KV_ERR_TOK_BAD_ARG;
        }
        BlkTokenAppSessTag* session = nullptr;
        BlkTokenAppRecTag* record = nullptr;
        const uint32_t rc = KvTokGetAppSessionRec(ctx, index, &session, &record);
        return rc != 0 ? rc : body(ctx, session, record);
    });
}

uint32_t Store(uint32_t device, uint32_t index, uint32_t type, const uint8_t* item) {
    KvEditionProfile* profile = nullptr;
    const uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    if (item == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return WithSession(
        device, index, type,
        [&](BlkTokenCtxTag*, BlkTokenAppSessTag* session, BlkTokenAppRecTag* record) {
            uint8_t* target = nullptr;
            if (profile->pinCacheMode == KV_PIN_CACHE_PROCESS) {
                target = SessionItem(session, type);
            } else if (profile->pinCacheMode == KV_PIN_CACHE_SHARED) {
                target = RecordItem(record, type);
            }
            if (target != nullptr) {
                KvMemSafeClear(target, KV_TOK_ITEM);
                memcpy(target, item, KV_TOK_ITEM);
            }
            return KV_OK;
        });
}

}  // namespace

uint32_t KvTokCachePinGet(uint32_t device, uint32_t index, uint32_t type, uint32_t store,
                          uint8_t* item72) {
    if (item72 == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return WithSession(
        device, index, type,
        [&](BlkTokenCtxTag*, BlkTokenAppSessTag* session, BlkTokenAppRecTag* record) {
            if (store == KV_TOK_STORE_SESSION) {
                memcpy(item72, SessionItem(session, type), KV_TOK_ITEM);
            } else if (store == KV_TOK_STORE_SHARED) {
                memcpy(item72, RecordItem(record, type), KV_TOK_ITEM);
            } else {
                return KV_ERR_TOK_BAD_STORE;
            }
            return KV_OK;
        });
}

uint32_t KvTokCachePinSet(uint32_t device, uint32_t session, uint32_t type, const uint8_t* item72) {
    return Store(device, session, type, item72);
}

uint32_t KvTokCachePinClr(uint32_t device, uint32_t session, uint32_t type) {
    static const uint8_t kNothing[KV_TOK_ITEM] = {};
    return Store(device, session, type, kNothing);
}

uint32_t KvTokCachePinClrAll(uint32_t device, uint32_t type, uint32_t store) {
    return KvTokWithCtx(device, [&](BlkTokenCtxTag* ctx) {
        if (!KnownType(type)) {
            return KV_OK;
        }
        uint32_t target = store;
        if (store == 0) {
            KvEditionProfile* profile = nullptr;
            const uint32_t rc = KvTokGetProfile(&profile);
            if (rc != 0) {
                return rc;
            }
            target = profile->pinCacheMode;
        } else if (store != KV_TOK_STORE_SESSION) {
            return KV_OK;
        }
        KvTokClearCachedPins(ctx, type, target);
        return KV_OK;
    });
}

uint32_t KvTokCachePinReset(uint32_t device, uint32_t index, uint32_t type) {
    return WithSession(device, index, type,
                       [&](BlkTokenCtxTag* ctx, BlkTokenAppSessTag*, BlkTokenAppRecTag* record) {
                           record->state &= type == KV_TOK_ITEM_USER_PIN ? ~KV_TOK_APP_PIN_FIGURES
                                                                         : ~KV_TOK_APP_FP_FIGURES;
                           KvTokClearCachedPins(ctx, type, KV_TOK_STORE_SESSION);
                           KvTokClearCachedPins(ctx, type, KV_TOK_STORE_SHARED);
                           if (type == KV_TOK_ITEM_USER_FP) {
                               KvTokFpListForget(ctx, record);
                           }
                           return KV_OK;
                       });
}
