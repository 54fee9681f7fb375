#pragma once
// The fixed opening of every driver entry that reaches the token or its cache: fetch the
// device's token context (the device layer's result when it has none, KV_ERR_TOK_NO_CACHE when
// its open failed), run the body, and let no C++ exception cross the table.

#include "KvNoThrow.h"
#include "KvTokCtx.h"

// An entry that opens for itself calls KvTokEntryCtx and catches with KvTokCaught.

// The opening: the device's token context, with its cache.
inline uint32_t KvTokEntryCtx(uint32_t device, BlkTokenCtxTag** ctx) {
    const uint32_t rc = KvTokGetCtx(device, ctx);
    if (rc != 0) {
        return rc;
    }
    // A context whose open failed stays behind without its cache.
    return (*ctx)->cache == nullptr ? KV_ERR_TOK_NO_CACHE : 0;
}

// The result of an exception caught at a driver entry; only valid inside a catch block.
inline uint32_t KvTokCaught() noexcept {
    return KvCaughtResult(KV_ERR_NO_MEMORY, KV_ERR_INVALID_DATA);
}

template <typename Body>
uint32_t KvTokWithCtx(uint32_t device, Body&& body) noexcept {
    try {
        BlkTokenCtxTag* ctx = nullptr;
        const uint32_t rc = KvTokEntryCtx(device, &ctx);
        return rc != 0 ? rc : body(ctx);
    } catch (...) {
        return KvTokCaught();
    }
}

// The edition profile through KvProfileHooks slot 0; KV_ERR_NO_HOOK when the slot is empty.
struct KvEditionProfile;
uint32_t KvTokGetProfile(KvEditionProfile** out);
