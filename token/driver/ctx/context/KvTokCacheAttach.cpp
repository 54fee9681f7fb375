// Attaching a process to the shared token cache: reuse it when it was built for the token as it
// is plugged in now (the opener checks it against the token before it serves), otherwise keep the
// application records and counters and rebuild the rest.

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/ipc/KvShareMem.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/context/KvTokCtx.h"

namespace {

// Closes a handle on every exit unless released.
struct ShmCloser {
    BlkUnixShmTag* shm;
    ~ShmCloser() {
        if (shm != nullptr) {
            KvShareMemClose(shm);
        }
    }
};

// The bytes of the object that the rebuild may clear: the header's size word, bounded by the
// mapping and never below the cache's own layout.
uint32_t RebuildSize(const BlkTokenShmTag* shared, uint32_t mapped, bool created) {
    if (created || shared->size < sizeof(BlkTokenShmTag) || shared->size > mapped) {
        return mapped < KV_TOK_SHM_SIZE ? mapped : KV_TOK_SHM_SIZE;
    }
    return shared->size;
}

void Publish(BlkTokenShmTag* shared) {
    std::atomic_thread_fence(std::memory_order_release);
    shared->state = KV_TOK_STATE_BUILT;
}

// The token as this process's channel reaches it; a device layer that cannot tell (no
// channel) leaves every cache as good as its freshness.
struct Attachment {
    explicit Attachment(uint32_t device) : known(KvDevAttachment(device, &value) == 0) {}
    bool Matches(BlkTokenShmTag* shared) const {
        const BlkTokenAttachTag* record = KvTokCacheAttachRecord(shared);
        return !known || (record->known == 1 && record->attachment == value);
    }
    void Record(BlkTokenShmTag* shared) const {
        BlkTokenAttachTag* record = KvTokCacheAttachRecord(shared);
        record->attachment = value;
        record->known = known ? 1 : 0;
    }
    uint32_t value = 0;
    bool known;
};

}  // namespace

void KvTokCacheBeginRebuild(BlkTokenShmTag* shared) {
    shared->state = KV_TOK_STATE_BUILDING;
    std::atomic_thread_fence(std::memory_order_release);
}

void KvTokAdoptCacheImage(BlkTokenCtxTag* ctx, const BlkTokenShmTag* image) {
    if (image != ctx->cache) {
        memcpy(static_cast<void*>(ctx->cache), image, KV_TOK_CACHE_IMAGE);
    }
    if ((image->flags & KV_TOK_HDR_PROP_VALID) != 0 && image->propOffset == KV_TOK_PROP_OFFSET) {
        ctx->prop = &ctx->cache->prop;
    }
}

void KvTokCacheReplaceImage(BlkTokenCtxTag* ctx, BlkTokenShmTag* image) {
    // The state word says "building" from here until the whole image is in place.
    KvTokCacheBeginRebuild(ctx->cache);
    image->state = KV_TOK_STATE_BUILDING;
    KvTokAdoptCacheImage(ctx, image);
    Publish(ctx->cache);
}

uint32_t KvTokCacheAttach(BlkTokenCtxTag* ctx, BlkTokenShmTag* image, bool* reused) {
    *reused = false;
    char name[600];
    const uint32_t serialLen = image->devInfo.serialLen < sizeof(image->devInfo.serial)
                                   ? image->devInfo.serialLen
                                   : sizeof(image->devInfo.serial);
    uint32_t rc = KvTokCacheName(2, image->devInfo.serial, serialLen, name, sizeof(name));
    if (rc != 0) {
        return rc;
    }
    ShmCloser handle{nullptr};
    bool created = false;
    if (KvShareMemOpen(name, 0, &handle.shm) != 0) {
        rc = KvShareMemOpen(name, KV_TOK_SHM_SIZE, &handle.shm);
        if (rc != 0) {
            return rc;
        }
        created = true;
    }
    void* data = nullptr;
    uint32_t mapped = 0;
    if ((rc = KvShareMemGetData(handle.shm, &data)) != 0 ||
        (rc = KvShareMemGetSize(handle.shm, &mapped)) != 0) {
        return rc;
    }
    if (!created && mapped < KV_TOK_SHM_SIZE) {
        // An object too small for the layout (not one of ours): grow it, which keeps no content.
        KvShareMemClose(handle.shm);
        handle.shm = nullptr;
        if ((rc = KvShareMemOpen(name, KV_TOK_SHM_SIZE, &handle.shm)) != 0 ||
            (rc = KvShareMemGetData(handle.shm, &data)) != 0 ||
            (rc = KvShareMemGetSize(handle.shm, &mapped)) != 0) {
            return rc;
        }
        created = true;
    }
    if (mapped < KV_TOK_SHM_SIZE) {
        return KV_ERR_TOK_NO_CACHE;
    }
    auto* shared = static_cast<BlkTokenShmTag*>(data);
    ctx->cache = shared;
    const Attachment attachment(ctx->deviceId);
    if (!created && shared->state == KV_TOK_STATE_BUILT && shared->deviceId == ctx->deviceId &&
        attachment.Matches(shared)) {
        KvTokAdoptCacheImage(ctx, shared);
        ctx->shm = handle.shm;
        handle.shm = nullptr;
        *reused = true;
        return 0;
    }
    const uint32_t size = RebuildSize(shared, mapped, created);
    if (!created) {
        image->lastUse = shared->lastUse;
        image->pid = shared->pid;
        image->resetWord = shared->resetWord;
        memcpy(image->counters, shared->counters, sizeof(image->counters));
        KvTokResetAppPinStates(shared);
        memcpy(static_cast<void*>(image->apps), shared->apps, sizeof(image->apps));
    }
    image->size = size;
    image->deviceId = ctx->deviceId;
    image->flags |= KV_TOK_HDR_PROP_VALID;
    image->propOffset = KV_TOK_PROP_OFFSET;
    KvTokCacheBeginRebuild(shared);
    constexpr size_t kKept = offsetof(BlkTokenShmTag, flags);
    memset(reinterpret_cast<uint8_t*>(shared) + kKept, 0, size - kKept);
    attachment.Record(shared);
    KvTokCacheReplaceImage(ctx, image);
    KvTokCacheTrustBuilt(ctx);
    ctx->shm = handle.shm;
    handle.shm = nullptr;
    return 0;
}

void KvTokCacheForgetRead(BlkTokenCtxTag* ctx) {
    BlkTokenShmTag* shared = ctx->cache;
    KvTokResetAppPinStates(shared);
    KvTokResetSharedCnts(ctx);
    memset(static_cast<void*>(shared->fps), 0, sizeof(shared->fps));
    shared->devInfoFlags = 0;
}

uint32_t KvTokCacheRepair(BlkTokenCtxTag* ctx) {
    BlkTokenShmTag* shared = ctx->cache;
    if (shared->state == KV_TOK_STATE_BUILT) {
        return 0;
    }
    // Whoever rebuilt last did not finish: nothing but the application names can be trusted.
    KvTokCacheBeginRebuild(shared);
    ctx->prop = &shared->prop;
    KvTokCacheForgetRead(ctx);
    shared->size = KV_TOK_SHM_SIZE;
    shared->deviceId = ctx->deviceId;
    shared->flags |= KV_TOK_HDR_PROP_VALID;
    shared->propOffset = KV_TOK_PROP_OFFSET;
    Publish(shared);
    return KV_TOK_CHG_RESET;
}
