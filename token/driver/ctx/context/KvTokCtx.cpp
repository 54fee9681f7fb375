// Opening and closing a process's token context and the per-device record beside it.

#include "driver/ctx/context/KvTokCtx.h"

#include <memory>

#include "platform/ipc/KvShareMem.h"
#include "base/KvHooks.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/context/KvTokEntry.h"

namespace {

// Fetches a device attribute whose value is the address of a blob and returns it typed. The size
// passed in is that of the pointer, while the size checked afterwards is compared with T, so a
// blob shorter than T counts as not found instead of being read past its end. *out is written only
// on success.
template <typename T>
uint32_t GetBlob(uint32_t device, uint32_t id, T** out) {
    void* pointer = nullptr;
    uint32_t size = sizeof(pointer);
    const uint32_t rc = KvDevGetAttr(device, id, &pointer, &size);
    if (rc != 0) {
        return rc;
    }
    if (pointer == nullptr || size < sizeof(T)) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    *out = static_cast<T*>(pointer);
    return 0;
}

// A nonzero code is kept, so the profile hook is asked once per context. KvTokCtxOpen starts from
// a zeroed blob, which makes each open ask again.
uint32_t ReadEditionCode(BlkTokenCtxTag* ctx) {
    if (ctx->editionCode != 0) {
        return 0;
    }
    KvEditionProfile* profile = nullptr;
    const uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    ctx->editionCode = profile->editionCode;
    return 0;
}

// Run after the attach and before anything reads the cache's contents. A cache that is not in the
// built state, or that was built for another device id, fails the open.
uint32_t CheckHeader(BlkTokenCtxTag* ctx) {
    if (ctx->shm == nullptr || ctx->cache == nullptr) {
        return KV_ERR_TOK_NO_CACHE;
    }
    if (ctx->cache->state != KV_TOK_STATE_BUILT) {
        return KV_ERR_TOK_CACHE_STATE;
    }
    if (ctx->cache->deviceId != ctx->deviceId) {
        return KV_ERR_TOK_CACHE_DEVICE;
    }
    return 0;
}

// All three pointers are cleared together, so nothing follows cache or prop once the mapping is
// gone. A null cache is also what KvTokCtxGuard::Acquire recognises as a failed open.
void CloseCache(BlkTokenCtxTag* ctx) {
    if (ctx->shm != nullptr) {
        KvShareMemClose(ctx->shm);
    }
    ctx->shm = nullptr;
    ctx->cache = nullptr;
    ctx->prop = nullptr;
}

uint32_t OpenSteps(uint32_t device, BlkTokenCtxTag* ctx) {
    uint32_t rc = ReadEditionCode(ctx);
    if (rc != 0 || (rc = KvTokCtxCreateLists(ctx)) != 0) {
        return rc;
    }
    // Must be set before KvTokDevRecordInit, which stores its record under ctx->deviceId, and
    // before CheckHeader, which compares it with the cache's.
    ctx->deviceId = device;
    std::unique_ptr<BlkTokenShmTag> image(new BlkTokenShmTag());
    BlkTokenCacheDevInfoTag* info = nullptr;
    bool reused = false;
    if ((rc = KvTokConvertDevInfo(device, image.get(), &info)) != 0 ||
        (rc = KvTokDevRecordInit(ctx, info)) != 0 ||
        (rc = KvTokCacheAttach(ctx, image.get(), &reused)) != 0) {
        KvTokCtxDestroyLists(ctx);
        return rc;
    }
    // A process new to the token trusts a cache that others kept only once the token confirmed
    // it; the 80 04 just sent is the check's first command.
    if ((rc = CheckHeader(ctx)) != 0 ||
        (reused && (rc = KvTokCacheCheck(ctx, EnTokDevInfo::kJustRead)) != 0)) {
        KvTokCtxDestroyLists(ctx);
        CloseCache(ctx);
        return rc;
    }
    // Start this process's copies level with the shared counters, so that a later difference means
    // a change made after this open.
    for (uint32_t i = 0; i < KV_TOK_COUNTERS; ++i) {
        ctx->counters[i] = ctx->cache->counters[i];
    }
    KvTokCacheTouch(ctx->cache);
    return 0;
}

}  // namespace

uint32_t KvTokGetCtx(uint32_t device, BlkTokenCtxTag** out) {
    return GetBlob(device, KV_TOK_ATTR_CTX, out);
}

uint32_t KvTokGetDevRecord(uint32_t device, BlkTokenDevRecTag** out) {
    return GetBlob(device, KV_TOK_ATTR_DEVREC, out);
}

void KvTokDropDevInfo(uint32_t device) {
    KvDevSetAttr(device, KV_TOK_ATTR_DEVINFO, nullptr, 0);
}

// Builds the record from zero, so slotLayer and cleared start empty. authKind 1 gives the three
// entries 1, 2, 4, authKind 4 gives 5, 5, 5, and other values leave them 0. The record is then
// fetched again through KvTokGetDevRecord, so success also means that a full-sized record can be
// found.
uint32_t KvTokDevRecordInit(BlkTokenCtxTag* ctx, const BlkTokenCacheDevInfoTag* info) {
    BlkTokenDevRecTag record = {};
    record.ready = 1;
    if (info->authKind == 1) {
        record.authKind[0] = 1;
        record.authKind[1] = 2;
        record.authKind[2] = 4;
    } else if (info->authKind == 4) {
        record.authKind[0] = record.authKind[1] = record.authKind[2] = 5;
    }
    const uint32_t rc = KvDevSetAttr(ctx->deviceId, KV_TOK_ATTR_DEVREC, &record, sizeof(record));
    BlkTokenDevRecTag* stored = nullptr;
    return rc != 0 ? rc : KvTokGetDevRecord(ctx->deviceId, &stored);
}

uint32_t KvTokCtxOpen(uint32_t device) {
    BlkTokenCtxTag* previous = nullptr;
    uint32_t size = sizeof(previous);
    // Asks the device layer directly because having no context yet is normal here. A context
    // without a cache is not closed, since it has no shared mapping to let go.
    if (KvDevGetAttr(device, KV_TOK_ATTR_CTX, &previous, &size) == 0 && previous != nullptr &&
        previous->cache != nullptr) {
        // Opening again replaces the context: what the one before holds goes first, or it leaks.
        KvTokCtxClose(previous, KV_TOK_CLOSE_ABANDON);
    }
    // The old blob is dropped, then a new one of the context's size is set without data. OpenSteps
    // relies on its zeroes: a zero editionCode is looked up, and null list pointers are created.
    KvDevSetAttr(device, KV_TOK_ATTR_CTX, nullptr, 0);
    uint32_t rc = KvDevSetAttr(device, KV_TOK_ATTR_CTX, nullptr, sizeof(BlkTokenCtxTag));
    BlkTokenCtxTag* ctx = nullptr;
    if (rc != 0 || (rc = KvTokGetCtx(device, &ctx)) != 0) {
        return rc;
    }
    return OpenSteps(device, ctx);
}

uint32_t KvTokCtxClose(BlkTokenCtxTag* ctx, uint32_t deviceGone) {
    if (ctx == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // Abandoning skips the loop altogether, so no application is closed on a device whose lock
    // another process holds. The pseudo session's slot, at KV_TOK_PSEUDO_APP, lies outside the
    // range.
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP && deviceGone != KV_TOK_CLOSE_ABANDON; ++i) {
        if (ctx->apps[i].name[0] != '\0') {
            KvTokAppSessionClose(ctx, i, deviceGone, 1);
        }
    }
    // When the unmapping fails, the close stops here with the pointers and lists still in the
    // context.
    if (ctx->shm != nullptr) {
        const uint32_t rc = KvShareMemClose(ctx->shm);
        if (rc != 0) {
            return rc;
        }
    }
    ctx->shm = nullptr;
    ctx->cache = nullptr;
    ctx->prop = nullptr;
    KvTokCtxDestroyLists(ctx);
    // Read before the call below, which resets the blob that ctx points into. Callers must not use
    // ctx after a successful close.
    const uint32_t device = ctx->deviceId;
    // The blob stays allocated at the context's size, all zero.
    return KvDevSetAttr(device, KV_TOK_ATTR_CTX, nullptr, sizeof(BlkTokenCtxTag));
}

uint32_t KvTokGetProfile(KvEditionProfile** out) {
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    return KvProfileHooks.slots.getEditionProfile(out);
}
