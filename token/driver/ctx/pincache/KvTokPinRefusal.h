#pragma once
// The cached PIN the token last refused, kept in the token cache for every process of the user.
// A PIN set elsewhere (another user, root, a sandbox, an administrator's unblock) leaves a stale
// copy in the PIN cache of each of the user's processes; the first of them to present it is
// refused and marks it here, so that none of the others presents the same PIN and spends another
// try. The mark binds the application (KvTokPinMark); a PIN that verifies takes its mark away
// (the PIN was set back to it). All three run under the device lock.

#include <cstdint>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/pincache/KvTokPinSeal.h"

// In the mapping's room after the shared store's seals; all zero: nothing refused.
struct BlkTokenPinRefusalTag {
    uint8_t mark[KV_TOK_PIN_MARK];
};
static_assert(sizeof(BlkTokenShmTag) + sizeof(BlkTokenPinSealsTag) +
                      sizeof(BlkTokenPinRefusalTag) <=
                  KV_TOK_TRUST_OFFSET,
              "the refused PIN's mark fits the mapping before the witness");

// Whether the presented PIN is the one last refused for the application; true also when that
// cannot be told (no cache, no key), as presenting it could then cost a try.
bool KvTokPinRefused(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* pin,
                     uint32_t length);
void KvTokPinNoteRefused(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* pin,
                         uint32_t length);
void KvTokPinNoteAccepted(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* pin,
                          uint32_t length);
