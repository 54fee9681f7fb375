// Change counters: how a process tells the others that it changed the token, and learns what
// they changed since it last held the device.

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/context/KvTokCtx.h"

namespace {

struct CounterBit {
    uint32_t bit;
    uint32_t counter;
};

// The order in which a bump advances them.
constexpr CounterBit kCounters[] = {
    {KV_TOK_CHG_TOKEN, KV_TOK_CNT_TOKEN}, {KV_TOK_CHG_CONTENT, KV_TOK_CNT_CONTENT},
    {KV_TOK_CHG_PIN, KV_TOK_CNT_PIN},     {KV_TOK_CHG_200, KV_TOK_CNT_200},
    {KV_TOK_CHG_400, KV_TOK_CNT_400},
};

// A word of the cache's header, used atomically: the header's words sit at 4-byte offsets
// (pinned in KvTokCache.h) of a page-aligned mapping, which the packed struct does not promise.
uint32_t* HeaderWord(BlkTokenShmTag* shared, size_t offset) {
    return static_cast<uint32_t*>(__builtin_assume_aligned(
        reinterpret_cast<unsigned char*>(shared) + offset, alignof(uint32_t)));
}

constexpr size_t kTotalCounter =
    offsetof(BlkTokenShmTag, counters) + KV_TOK_CNT_TOTAL * sizeof(uint32_t);

}  // namespace

void KvTokBumpChangeCounters(BlkTokenCtxTag* ctx, uint32_t bits) {
    BlkTokenShmTag* shared = ctx->cache;
    KvTokCacheOutdate(ctx);
    for (const CounterBit& c : kCounters) {
        if ((bits & c.bit) == 0) {
            continue;
        }
        ++shared->counters[c.counter];
        // Read by KvTokCacheUnchanged without the device lock.
        __atomic_fetch_add(HeaderWord(shared, kTotalCounter), 1u, __ATOMIC_RELEASE);
        if (c.bit == KV_TOK_CHG_TOKEN || c.bit == KV_TOK_CHG_CONTENT) {
            shared->devInfoFlags &= ~KV_TOK_DEVINFO_VALID;
            KvTokDropDevInfo(shared->deviceId);
            KvTokFileNamesForget(ctx);
        }
    }
}

uint32_t KvTokContentChanged(BlkTokenCtxTag* ctx, uint32_t rc) {
    if (rc == 0) {
        KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    }
    return rc;
}

uint32_t KvTokCacheGetChanges(BlkTokenCtxTag* ctx) {
    uint32_t bits = KvTokCacheRepair(ctx);
    const uint32_t* shared = ctx->cache->counters;
    if (ctx->counters[KV_TOK_CNT_TOTAL] >= shared[KV_TOK_CNT_TOTAL]) {
        return bits;
    }
    for (const CounterBit& c : kCounters) {
        if (ctx->counters[c.counter] < shared[c.counter]) {
            bits |= c.bit;
        }
    }
    for (uint32_t i = 0; i < KV_TOK_COUNTERS; ++i) {
        __atomic_store_n(&ctx->counters[i], shared[i], __ATOMIC_RELEASE);
    }
    return bits;
}

bool KvTokCacheUnchanged(const BlkTokenCtxTag* ctx) {
    BlkTokenShmTag* shared = ctx->cache;
    return __atomic_load_n(HeaderWord(shared, offsetof(BlkTokenShmTag, state)), __ATOMIC_ACQUIRE) ==
               KV_TOK_STATE_BUILT &&
           __atomic_load_n(&ctx->counters[KV_TOK_CNT_TOTAL], __ATOMIC_ACQUIRE) >=
               __atomic_load_n(HeaderWord(shared, kTotalCounter), __ATOMIC_ACQUIRE);
}

void KvTokCacheApplyChanges(BlkTokenCtxTag* ctx, uint32_t bits) {
    KvTokDropDevInfo(ctx->deviceId);
    if ((bits & (KV_TOK_CHG_TOKEN | KV_TOK_CHG_PIN | KV_TOK_CHG_400)) != 0) {
        KvTokClearCachedPins(ctx, 1, 1);
        KvTokClearCachedPins(ctx, 6, 1);
    }
    if ((bits & KV_TOK_CHG_RESET) != 0) {
        ctx->cache->devInfoFlags &= ~KV_TOK_DEVINFO_VALID;
        KvTokResetAppPinStates(ctx->cache);
        KvTokResetSharedCnts(ctx);
    }
}
