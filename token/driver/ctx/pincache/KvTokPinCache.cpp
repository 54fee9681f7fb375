// Storing, returning and clearing cached PIN and fingerprint items.

#include "driver/ctx/pincache/KvTokPinCache.h"

#include <cstddef>

#include "platform/base/KvMem.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinSeal.h"

namespace {

bool KnownType(uint32_t type) {
    return type == KV_TOK_ITEM_USER_PIN || type == KV_TOK_ITEM_USER_FP;
}

// The slot of an item in store 1 (this process's session record) or 2 (the shared record).
// A record outside the shared mapping's array has no slot.
bool ItemSlot(BlkTokenCtxTag* ctx, BlkTokenAppSessTag* session, BlkTokenAppRecTag* record,
              uint32_t type, uint32_t store, KvTokPinSlot* slot) {
    const bool pin = type == KV_TOK_ITEM_USER_PIN;
    const uint32_t kind = pin ? 0 : 1;
    if (store == KV_TOK_STORE_SESSION) {
        const ptrdiff_t position = session - ctx->apps;
        if (position < 0 || position >= static_cast<ptrdiff_t>(KV_TOK_APPS)) {
            return false;
        }
        *slot = {pin ? session->pinItem : session->fpItem, pin ? session->pinSeal : session->fpSeal,
                 store, type, static_cast<uint32_t>(position)};
        return true;
    }
    if (ctx->cache == nullptr) {
        return false;
    }
    const ptrdiff_t position = record - ctx->cache->apps;
    if (position < 0 || position >= static_cast<ptrdiff_t>(KV_TOK_APPS)) {
        return false;
    }
    BlkTokenPinSealsTag* seals = KvTokPinSeals(ctx->cache);
    *slot = {pin ? record->pinItem : record->fpItem,
             seals->seal[position][kind],
             store,
             type,
             static_cast<uint32_t>(position),
             seals->key};
    return true;
}

// The fixed opening of the entries on one application's items: context, item type, session.
uint32_t OpenSession(KvTokCtxGuard* entry, uint32_t device, uint32_t index, uint32_t type,
                     BlkTokenAppSessTag** session, BlkTokenAppRecTag** record) {
    const uint32_t rc = entry->Acquire(device);
    if (rc != 0) {
        return rc;
    }
    if (!KnownType(type)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvTokGetAppSessionRec(entry->get(), index, session, record);
}

uint32_t Store(uint32_t device, uint32_t index, uint32_t type, const uint8_t* item) try {
    KvEditionProfile* profile = nullptr;
    const uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    if (item == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    BlkTokenAppSessTag* session = nullptr;
    BlkTokenAppRecTag* record = nullptr;
    if (const uint32_t rc = OpenSession(&entry, device, index, type, &session, &record); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    const uint32_t store = profile->pinCacheMode;
    if (store != KV_PIN_CACHE_PROCESS && store != KV_PIN_CACHE_SHARED) {
        return KV_OK;
    }
    KvTokPinSlot slot{};
    if (!ItemSlot(ctx, session, record, type, store, &slot)) {
        return KV_ERR_TOK_NO_CACHE;
    }
    return KvTokPinSeal(slot, item);
} catch (...) {
    return KvTokCaught();
}

}  // namespace

uint32_t KvTokCachePinGet(uint32_t device, uint32_t index, uint32_t type, uint32_t store,
                          uint8_t* item72) try {
    if (item72 == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    BlkTokenAppSessTag* session = nullptr;
    BlkTokenAppRecTag* record = nullptr;
    if (const uint32_t rc = OpenSession(&entry, device, index, type, &session, &record); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (store != KV_TOK_STORE_SESSION && store != KV_TOK_STORE_SHARED) {
        return KV_ERR_TOK_BAD_STORE;
    }
    KvTokPinSlot slot{};
    if (!ItemSlot(ctx, session, record, type, store, &slot)) {
        KvMemSafeClear(item72, KV_TOK_ITEM);
        return KV_ERR_TOK_NO_CACHE;
    }
    return KvTokPinOpen(slot, item72);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCachePinSet(uint32_t device, uint32_t session, uint32_t type, const uint8_t* item72) {
    return Store(device, session, type, item72);
}

uint32_t KvTokCachePinClr(uint32_t device, uint32_t session, uint32_t type) {
    static const uint8_t kNothing[KV_TOK_ITEM] = {};
    return Store(device, session, type, kNothing);
}

uint32_t KvTokCachePinClrAll(uint32_t device, uint32_t type, uint32_t store) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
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
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCachePinReset(uint32_t device, uint32_t index, uint32_t type) try {
    KvTokCtxGuard entry;
    BlkTokenAppSessTag* session = nullptr;
    BlkTokenAppRecTag* record = nullptr;
    if (const uint32_t rc = OpenSession(&entry, device, index, type, &session, &record); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    record->state &=
        type == KV_TOK_ITEM_USER_PIN ? ~KV_TOK_APP_PIN_FIGURES : ~KV_TOK_APP_FP_FIGURES;
    KvTokClearCachedPins(ctx, type, KV_TOK_STORE_SESSION);
    KvTokClearCachedPins(ctx, type, KV_TOK_STORE_SHARED);
    if (type == KV_TOK_ITEM_USER_FP) {
        KvTokFpListForget(ctx, record);
    }
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokPinCacheSecret(uint32_t device, uint32_t store, uint8_t* secret) try {
    if (secret == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    return KvTokPinSecret(store, KvTokPinSeals(ctx->cache)->key, secret);
} catch (...) {
    return KvTokCaught();
}
