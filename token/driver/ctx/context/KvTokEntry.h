#pragma once
// The fixed opening of every driver entry that reaches the token or its cache: fetch the
// device's token context (the device layer's result when it has none, KV_ERR_TOK_NO_CACHE when
// its open failed), run the body, and let no C++ exception cross the table.

#include <new>

#include "KvTokCtx.h"

template <typename Body>
uint32_t KvTokWithCtx(uint32_t device, Body&& body) noexcept {
    try {
        BlkTokenCtxTag* ctx = nullptr;
        const uint32_t rc = KvTokGetCtx(device, &ctx);
        if (rc != 0) {
            return rc;
        }
        // A context whose open failed stays behind without its cache.
        return ctx->cache == nullptr ? KV_ERR_TOK_NO_CACHE : body(ctx);
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    } catch (...) {
        return KV_ERR_INVALID_DATA;
    }
}

// The edition profile through KvProfileHooks slot 0; KV_ERR_NO_HOOK when the slot is empty.
struct KvEditionProfile;
uint32_t KvTokGetProfile(KvEditionProfile** out);
