// Shared application records: loading an application from the token, its cached PIN figures,
// and dropping PIN state when another process changed it.

#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/device/KvApduApp.h"
#include "driver/device/KvApduPin.h"

// Opens the application on the card and rebuilds the record from the answer, counting the caller
// in. On failure the record is untouched, which lets callers retry or leave it free.
uint32_t KvTokAppLoad(uint32_t device, const char* name, BlkTokenAppRecTag* record) {
    BlkTokenAppOpenTag answer = {};
    const uint32_t rc =
        KvApduAppOpen(device, reinterpret_cast<const uint8_t*>(name),
                      static_cast<uint32_t>(strnlen(name, sizeof(record->name))), &answer);
    if (rc != 0) {
        return rc;
    }
    // The open count and proven survive the wipe. Everything else goes, including the state word,
    // so the reload and closed marks and the cached PIN figures end here.
    const uint32_t openCount = record->openCount;
    const uint8_t proven = record->proven;
    KvMemSafeClear(record, sizeof(*record));
    record->proven = proven;
    record->appId = answer.appId;
    KvTokFieldSet(record->name, sizeof(record->name), name);
    record->openFirstWord = answer.firstWord;
    record->openByte4 = answer.byte4;
    record->openByte5 = answer.byte5;
    record->openWord6 = answer.word6;
    record->longOpen = answer.hasExtra;
    record->extraValue = answer.extraValue;
    record->openCount = openCount + 1;
    return 0;
}

// Only the user PIN's figures are cached in the record; other types are asked of the card on each
// call. Any output pointer may be null.
uint32_t KvTokAppPinInfoCached(uint32_t device, BlkTokenAppRecTag* record, uint32_t pinType,
                               uint32_t* remaining, uint32_t* maximum, uint32_t* defaultFlag) {
    const bool user = pinType == KV_PIN_USER;
    if (!user || (record->state & KV_TOK_APP_PIN_FIGURES) == 0) {
        uint32_t r = 0, m = 0, d = 0;
        const uint32_t rc = KvApduGetPinInfo(device, record->appId, pinType, &r, &m, &d);
        if (rc != 0) {
            return rc;
        }
        if (user) {
            record->pinRemaining = r;
            record->pinMax = m;
            record->pinDefault = d;
            // Set only after a successful answer, so a failed query is repeated next time.
            // KvTokNotePinChange clears this bit to force a fresh query.
            record->state |= KV_TOK_APP_PIN_FIGURES;
        } else {
            if (remaining != nullptr)
                *remaining = r;
            if (maximum != nullptr)
                *maximum = m;
            if (defaultFlag != nullptr)
                *defaultFlag = d;
            return 0;
        }
    }
    if (remaining != nullptr)
        *remaining = record->pinRemaining;
    if (maximum != nullptr)
        *maximum = record->pinMax;
    if (defaultFlag != nullptr)
        *defaultFlag = record->pinDefault;
    return 0;
}

BlkTokenAppRecTag* KvTokAppRecFind(BlkTokenCtxTag* ctx, const char* name) {
    // Free records have empty names, so an empty name must not be searched for.
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        BlkTokenAppRecTag& record = ctx->cache->apps[i];
        if (KvTokFieldEq(record.name, sizeof(record.name), name)) {
            return &record;
        }
    }
    return nullptr;
}

// Returns a wiped record without reserving it: until KvTokAppLoad writes a name, another call
// returns the same one. A record kept after its last close still has its name and isn't handed
// out.
BlkTokenAppRecTag* KvTokAppRecAlloc(BlkTokenCtxTag* ctx) {
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        BlkTokenAppRecTag& record = ctx->cache->apps[i];
        if (record.name[0] == '\0') {
            KvMemSafeClear(&record, sizeof(record));
            return &record;
        }
    }
    return nullptr;
}

void KvTokAppForgetPins(BlkTokenAppRecTag* record, uint32_t state) {
    record->pinMax = record->pinRemaining = record->pinDefault = 0;
    record->fpMax = record->fpRemaining = record->fpDefault = 0;
    KvMemSafeClear(record->pinItem, sizeof(record->pinItem));
    KvMemSafeClear(record->fpItem, sizeof(record->fpItem));
    // Assigned whole, so the given state replaces earlier flags, the valid mark of the PIN figures
    // among them. Name, id and open count are kept.
    record->state = state;
}

// Records stay named and counted, but the reload mark makes the next use open the application
// again before relying on them. Free records are skipped so that they don't pick up a state.
void KvTokResetAppPinStates(BlkTokenShmTag* shared) {
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        BlkTokenAppRecTag& record = shared->apps[i];
        if (record.name[0] != '\0') {
            KvTokAppForgetPins(&record, KV_TOK_APP_RELOAD);
        }
    }
}

// Store 1 is this process's own sessions, store 2 the shared records; type 6 selects the
// fingerprint item instead of the PIN item. Other values clear nothing, nor does store 2 without
// an attached cache.
void KvTokClearCachedPins(BlkTokenCtxTag* ctx, uint32_t type, uint32_t store) {
    if (type != KV_PIN_USER && type != 6) {
        return;
    }
    for (uint32_t i = 0; i < KV_TOK_APPS; ++i) {
        uint8_t* item = nullptr;
        if (store == 1) {
            item = type == KV_PIN_USER ? ctx->apps[i].pinItem : ctx->apps[i].fpItem;
        } else if (store == 2 && ctx->cache != nullptr) {
            item = type == KV_PIN_USER ? ctx->cache->apps[i].pinItem : ctx->cache->apps[i].fpItem;
        }
        if (item != nullptr) {
            KvMemSafeClear(item, KV_TOK_ITEM);
        }
    }
}

uint32_t KvTokNotePinChange(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record) {
    record->state &= ~KV_TOK_APP_PIN_FIGURES;
    ctx->cache->devInfoFlags &= ~KV_TOK_DEVINFO_VALID;
    KvTokDropDevInfo(ctx->deviceId);
    // The two bits raise the content and PIN counters by one each and the total by two. From PIN 5
    // and total 9, the call ends at PIN 7 and total 11, counting the extra step below.
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT | KV_TOK_CHG_PIN);
    // A PIN change moves the PIN counter once more, the total not.
    ++ctx->cache->counters[KV_TOK_CNT_PIN];
    return 0;
}

// Entries are matched by application name, not id, so this must run before the record is cleared.
void KvTokFpListForget(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* record) {
    for (BlkTokenFpRecTag& fp : ctx->cache->fps) {
        if (fp.name[0] != '\0' && KvTokFieldEq(fp.name, sizeof(fp.name), record->name)) {
            memset(&fp, 0, sizeof(fp));
        }
    }
}
