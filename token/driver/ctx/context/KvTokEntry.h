#pragma once
// The fixed opening of every driver entry that reaches the token or its cache: the device's
// token context (the device layer's result when it has none, KV_ERR_TOK_NO_CACHE when its open
// failed) held by a KvTokCtxGuard, and a catch of every C++ exception at the entry
// (KvTokCaught), so none crosses the table. The guard also runs an entry's work once more when
// the token had lost the card state the work relied on (KvTokCtxGuard::Run).

#include "platform/base/KvNoThrow.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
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

    // Runs the entry's work, work(context, args...), for the acquired context, and once more
    // when its first run failed because the token had lost an application this cache holds
    // open (another host session closed it on the card, which then forgets it and the PINs
    // verified on it): the check that this answer sets off opens it again
    // (KvTokCacheRecovered), and the second run's answer stands. A work is what may run twice:
    // it looks up its application and container records afresh and sets up whatever it sends
    // (a PIN command its challenge); an in-out length it starts from the caller's room, which
    // the entry passes by value beside it. What an entry does with the work's answer (notes
    // of proofs, of accepted PINs) happens once, after it.
    template <typename... Params, typename... Args>
    uint32_t Run(uint32_t (*work)(BlkTokenCtxTag*, Params...), const Args&... args) const {
        const uint32_t rc = work(ctx_, args...);
        return KvTokCacheRecovered(ctx_, rc) ? work(ctx_, args...) : rc;
    }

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
