// The mark of the cached PIN the token last refused.

#include "driver/ctx/pincache/KvTokPinRefusal.h"

#include <cstddef>
#include <cstring>

#include "platform/base/KvMem.h"

namespace {

BlkTokenPinRefusalTag* Record(BlkTokenShmTag* cache) {
    return reinterpret_cast<BlkTokenPinRefusalTag*>(
        reinterpret_cast<uint8_t*>(cache) + sizeof(BlkTokenShmTag) + sizeof(BlkTokenPinSealsTag));
}

// The PIN's mark for the application; false when there is none to be had.
bool MarkOf(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* pin, uint32_t length,
            uint8_t* mark) {
    if (ctx->cache == nullptr) {
        return false;
    }
    const ptrdiff_t position = app - ctx->cache->apps;
    if (position < 0 || position >= static_cast<ptrdiff_t>(KV_TOK_APPS)) {
        return false;
    }
    return KvTokPinMark(KvTokPinSeals(ctx->cache)->key, static_cast<uint32_t>(position), pin,
                        length, mark) == KV_OK;
}

bool SameMark(const uint8_t* a, const uint8_t* b) {
    uint8_t differ = 0;
    for (uint32_t i = 0; i < KV_TOK_PIN_MARK; ++i) {
        differ |= static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return differ == 0;
}

}  // namespace

bool KvTokPinRefused(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* pin,
                     uint32_t length) {
    uint8_t mark[KV_TOK_PIN_MARK];
    if (!MarkOf(ctx, app, pin, length, mark)) {
        return true;
    }
    return SameMark(Record(ctx->cache)->mark, mark);
}

void KvTokPinNoteRefused(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* pin,
                         uint32_t length) {
    uint8_t mark[KV_TOK_PIN_MARK];
    if (MarkOf(ctx, app, pin, length, mark)) {
        memcpy(Record(ctx->cache)->mark, mark, sizeof(mark));
    }
}

void KvTokPinNoteAccepted(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* pin,
                          uint32_t length) {
    uint8_t mark[KV_TOK_PIN_MARK];
    if (MarkOf(ctx, app, pin, length, mark) && SameMark(Record(ctx->cache)->mark, mark)) {
        KvMemSafeClear(Record(ctx->cache)->mark, KV_TOK_PIN_MARK);
    }
}
