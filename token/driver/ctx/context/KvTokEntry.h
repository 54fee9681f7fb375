#pragma once
// The fixed opening of every driver entry that reaches the token or its cache: the device's
// token context (the device layer's result when it has none, KV_ERR_TOK_NO_CACHE when its open
// failed) held by a KvTokCtxGuard, and a catch of every C++ exception at the entry
// (KvTokCaught), so none crosses the table.

#include "platform/base/KvNoThrow.h"
#include "driver/ctx/context/KvTokCtx.h"

// The device's token context, fetched at an entry's opening and held for the entry's scope.
// The context belongs to the device (KvTokCtxOpen, KvTokCtxClose) and the caller holds the
// device's lock, so nothing is let go at scope end. The entry catches with KvTokCaught.
class KvTokCtxGuard {
public:
    KvTokCtxGuard() = default;
    KvTokCtxGuard(const KvTokCtxGuard&) = delete;
    KvTokCtxGuard& operator=(const KvTokCtxGuard&) = delete;

    // The device layer's result when the device has no context, KV_ERR_TOK_NO_CACHE when its
    // open failed.
    uint32_t Acquire(uint32_t device) {
        const uint32_t rc = KvTokGetCtx(device, &ctx_);
        if (rc != 0) {
            return rc;
        }
        // A context whose open failed stays behind without its cache.
        return ctx_->cache == nullptr ? KV_ERR_TOK_NO_CACHE : 0;
    }
    BlkTokenCtxTag* get() const { return ctx_; }

private:
    BlkTokenCtxTag* ctx_ = nullptr;
};

// The result of an exception caught at a driver entry; only valid inside a catch block.
inline uint32_t KvTokCaught() noexcept {
    return KvCaughtResult(KV_ERR_NO_MEMORY, KV_ERR_INVALID_DATA);
}

// The edition profile through KvProfileHooks slot 0; KV_ERR_NO_HOOK when the slot is empty.
struct KvEditionProfile;
uint32_t KvTokGetProfile(KvEditionProfile** out);
