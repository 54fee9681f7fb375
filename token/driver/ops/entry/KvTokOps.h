#pragma once
// Small lookups that the operation entries share: an application session's record, a
// container's record and key side, all inside the context the entry already holds.

#include <cstdint>

#include "base/KvTokenIds.h"
#include "driver/apdu/KvApdu.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/context/KvTokEntry.h"

// The application record of a session index (0xE0603005 above 255, 0xE0603107 when closed).
uint32_t KvTokOpsApp(BlkTokenCtxTag* ctx, uint32_t session, BlkTokenAppRecTag** app);
// The application and container records of a session's container handle.
uint32_t KvTokOpsCnt(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                     BlkTokenAppRecTag** app, BlkTokenCntRecTag** cnt);
// The cached device information of the context's shared cache (80 04 when not yet read).
uint32_t KvTokOpsDevInfo(BlkTokenCtxTag* ctx, BlkTokenCacheDevInfoTag** info);

// The device's token context and, inside it, a session's application record and, for a
// container handle, the container's record: what an entry opens with, held for its scope (as
// KvTokCtxGuard, nothing is let go at scope end).
class KvTokCntGuard {
public:
    KvTokCntGuard() = default;
    KvTokCntGuard(const KvTokCntGuard&) = delete;
    KvTokCntGuard& operator=(const KvTokCntGuard&) = delete;

    // The context and the session's application record.
    uint32_t AcquireApp(uint32_t device, uint32_t session) {
        const uint32_t rc = ctx_.Acquire(device);
        return rc != 0 ? rc : KvTokOpsApp(ctx_.get(), session, &app_);
    }
    // The context and the application and container records of a session's container handle.
    uint32_t Acquire(uint32_t device, uint32_t session, uint32_t handle) {
        const uint32_t rc = ctx_.Acquire(device);
        return rc != 0 ? rc : KvTokOpsCnt(ctx_.get(), session, handle, &app_, &cnt_);
    }
    BlkTokenCtxTag* ctx() const { return ctx_.get(); }
    BlkTokenAppRecTag* app() const { return app_; }
    BlkTokenCntRecTag* cnt() const { return cnt_; }

private:
    KvTokCtxGuard ctx_;
    BlkTokenAppRecTag* app_ = nullptr;
    BlkTokenCntRecTag* cnt_ = nullptr;
};
