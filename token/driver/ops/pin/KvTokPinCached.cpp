// Presenting a cached user PIN again, only where it can cost no try.

#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinRefusal.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/pin/KvTokPin.h"

namespace {

bool Refusal(uint32_t rc) {
    return (rc & ~uint32_t{0xF}) == KV_ERR_PIN_WRONG_BASE || rc == KV_ERR_PIN_BLOCKED;
}

// The user PIN's figures of the session's application as the token tells them now: those this
// cache keeps follow only its own processes' answers, and another host session may have set the
// PIN since (which resets the counter). Asking costs no try.
uint32_t FreshFigures(BlkTokenCtxTag* ctx, uint32_t session, BlkTokenAppRecTag** app) {
    const uint32_t found = KvTokOpsApp(ctx, session, app);
    if (found != 0) {
        return found;
    }
    (*app)->state &= ~KV_TOK_APP_PIN_FIGURES;
    return KvTokAppPinInfoCached(ctx->deviceId, *app, KV_PIN_USER, nullptr, nullptr, nullptr);
}

}  // namespace

uint32_t KvTokVerifyCachedPin(uint32_t device, uint32_t session, const uint8_t* pin,
                              uint32_t length) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* app = nullptr;
    const uint32_t rc = entry.Run(FreshFigures, session, &app);
    if (rc != 0) {
        return rc;
    }
    // Below its maximum the counter tells of a refusal since the last good PIN, perhaps of this
    // very PIN by another process: presenting it could spend one more try.
    if (app->pinMax == 0 || app->pinRemaining != app->pinMax ||
        KvTokPinRefused(ctx, app, pin, length)) {
        return KV_ERR_TOK_PIN_KEPT_BACK;
    }
    const uint32_t verified = KvTokVerifyPin(device, session, KV_PIN_USER, pin, length);
    if (Refusal(verified)) {
        KvTokPinNoteRefused(ctx, app, pin, length);
    }
    return verified;
} catch (...) {
    return KvTokCaught();
}
