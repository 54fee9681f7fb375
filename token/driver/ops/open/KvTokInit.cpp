// Token initialisation: the edition's hook prepares the token (an edition that formats tokens
// does it there); the shared cache is then rebuilt from the token as it now is, and this process
// forgets what it had open on it.

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/base/KvMem.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/ops/open/KvTokOpen.h"

namespace {

constexpr uint32_t kInitBuffer = 1024;
// Size, state, flags and device id, then time, process id, reset word and counters, then the
// property-store offset: what the rebuilt image carries over from the shared header.
constexpr size_t kHeadKept = offsetof(BlkTokenShmTag, devInfoFlags);

uint32_t RebuildCache(BlkTokenCtxTag* ctx) {
    std::unique_ptr<BlkTokenShmTag> image(new BlkTokenShmTag());
    memcpy(static_cast<void*>(image.get()), ctx->cache, kHeadKept);
    // Read anew: the initialisation may have changed what the token reports.
    KvTokDropDevInfo(ctx->deviceId);
    BlkTokenCacheDevInfoTag* info = nullptr;
    const uint32_t rc = KvTokConvertDevInfo(ctx->deviceId, image.get(), &info);
    if (rc != 0) {
        return rc;
    }
    KvTokCacheReplaceImage(ctx, image.get());
    // The items of the containers just dropped would otherwise be served for new containers
    // that the token numbers the same way.
    KvTokPropClear(ctx);
    return 0;
}

void ForgetSessions(BlkTokenCtxTag* ctx) {
    KvTokCtxResetLists(ctx);
    ctx->flags = 0;
    KvMemSafeClear(ctx->remoteUnblock, sizeof(ctx->remoteUnblock));
    KvMemSafeClear(ctx->apps, sizeof(ctx->apps));
    KvMemSafeClear(ctx->cnts, sizeof(ctx->cnts));
}

}  // namespace

uint32_t KvTokInitToken(uint32_t device, const void* parameter) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    if (KvTokenHooks.slots.prepareInitToken == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    uint8_t buffer[kInitBuffer] = {};
    uint32_t length = sizeof(buffer);
    rc = KvTokenHooks.slots.prepareInitToken(device, parameter, buffer, &length);
    KvMemSafeClear(buffer, sizeof(buffer));
    if (rc != 0 || (rc = RebuildCache(ctx)) != 0) {
        return rc;
    }
    ForgetSessions(ctx);
    if (profile->defaultAppFlag == 1) {
        // A default application the initialisation removed is created at the next open.
        BlkTokenAppSessTag* session = nullptr;
        BlkTokenAppRecTag* record = nullptr;
        (void)KvTokAppOpenCached(ctx, profile->defaultAppName, &session, &record);
    }
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}
