// Another process's token cache made of arbitrary bytes: this process attaches to it, takes the
// device (repairing what it must), and reads and edits its records and property store. Nothing
// found in the mapping may lead outside it; after the acquisition the header is built, and the
// property store gives back what was stored in it.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ipc/KvCommon.h"
#include "platform/ipc/KvShareMem.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/context/KvTokProp.h"

namespace {

constexpr uint32_t kDevice = 1;

// The other process: the cache object, created and filled with the input.
struct CForeignCache {
    BlkUnixShmTag* shm = nullptr;
    ~CForeignCache() {
        if (shm != nullptr) {
            KvShareMemClose(shm);
        }
    }
};

void Exercise(BlkTokenCtxTag* ctx) {
    const uint32_t bits = KvTokCacheGetChanges(ctx);
    KvTokCacheApplyChanges(ctx, bits);
    if (ctx->cache->state != KV_TOK_STATE_BUILT || ctx->cache->deviceId != kDevice) {
        __builtin_trap();
    }
    BlkTokenShmTag* cache = ctx->cache;
    for (uint32_t i = 0; i < KV_TOK_CNTS; ++i) {
        BlkTokenCntRecTag& record = cache->cnts[i];
        char name[sizeof(record.name)] = {};
        memcpy(name, record.name, sizeof(name) - 1);
        KvTokCntRecFind(ctx, record.appId, name, false);
        BlkAsymKeyTag key;
        KvTokCntGetPubKey(ctx, 0, KV_TOK_CNT_HANDLE_BASE + i, &record, KvKeySpec{1 + (i & 1)},
                          &key);
        uint32_t length = 0;
        KvTokPropGetCert(ctx, record.appId, record.cntId, 2, nullptr, &length);
    }
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        char name[sizeof(cache->apps[i].name)] = {};
        memcpy(name, cache->apps[i].name, sizeof(name) - 1);
        KvTokAppRecFind(ctx, name);
        KvTokFpListForget(ctx, &cache->apps[i]);
    }
    // What the store gives back is what was stored last, whatever else it holds (unless the store
    // was too full to take it, which leaves it unchanged).
    const uint8_t item[] = {1, 2, 3};
    uint8_t back[8];
    uint32_t length = sizeof(back);
    const bool room = ctx->prop != nullptr && ctx->prop->used < KV_TOK_PROP_MAX - 64;
    if (room && KvTokPropSetCert(ctx, 0xFFFE, 1, 2, item, sizeof(item)) == 0 &&
        KvTokPropGetCert(ctx, 0xFFFE, 1, 2, back, &length) == 0 &&
        (length != sizeof(item) || memcmp(back, item, sizeof(item)) != 0)) {
        __builtin_trap();
    }
    KvTokPropRemoveApp(ctx, cache->apps[0].appId);
    KvTokClearCachedPins(ctx, 1, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = KvCommonLibInit() == 0;
    if (!started) {
        return 0;
    }
    // A serial of this process's own: the cache's name.
    std::unique_ptr<BlkTokenShmTag> image(new BlkTokenShmTag());
    image->devInfoFlags = KV_TOK_DEVINFO_VALID;
    image->devInfo.serialLen =
        static_cast<uint32_t>(snprintf(reinterpret_cast<char*>(image->devInfo.serial),
                                       sizeof(image->devInfo.serial), "FZ%d", getpid()));
    char name[128];
    KvTokCacheName(2, image->devInfo.serial, image->devInfo.serialLen, name, sizeof(name));

    CForeignCache foreign;
    if (KvShareMemOpen(name, KV_TOK_SHM_SIZE, &foreign.shm) != 0) {
        return 0;
    }
    void* mapping = nullptr;
    KvShareMemGetData(foreign.shm, &mapping);
    memset(mapping, 0, KV_TOK_SHM_SIZE);
    memcpy(mapping, data, size < KV_TOK_SHM_SIZE ? size : KV_TOK_SHM_SIZE);

    std::unique_ptr<BlkTokenCtxTag> ctx(new BlkTokenCtxTag());
    ctx->deviceId = kDevice;
    bool reused = false;
    if (KvTokCtxCreateLists(ctx.get()) == 0 &&
        KvTokCacheAttach(ctx.get(), image.get(), &reused) == 0) {
        Exercise(ctx.get());
        KvShareMemClose(ctx->shm);
    }
    KvTokCtxDestroyLists(ctx.get());
    return 0;
}
