#pragma once
// Small lookups that the operation entries share: an application session's record, a
// container's record and key side, all inside the context the entry already holds.

#include <cstdint>

#include "KvApdu.h"
#include "KvTokCtx.h"
#include "KvTokEntry.h"

// The application record of a session index (0xE0603005 above 255, 0xE0603107 when closed).
uint32_t KvTokOpsApp(BlkTokenCtxTag* ctx, uint32_t session, BlkTokenAppRecTag** app);
// The application and container records of a session's container handle.
uint32_t KvTokOpsCnt(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                     BlkTokenAppRecTag** app, BlkTokenCntRecTag** cnt);
inline bool KvTokOpsKnownSpec(uint32_t keySpec) {
    return keySpec == KV_KEY_SPEC_EXCHANGE || keySpec == KV_KEY_SPEC_SIGNING;
}
inline BlkTokenCntSideTag& KvTokOpsSide(BlkTokenCntRecTag* record, uint32_t keySpec) {
    return record->side[keySpec == KV_KEY_SPEC_SIGNING ? KV_TOK_SIDE_SIGN : KV_TOK_SIDE_EXCH];
}
// The cached device information of the context's shared cache (80 04 when not yet read).
uint32_t KvTokOpsDevInfo(BlkTokenCtxTag* ctx, BlkTokenCacheDevInfoTag** info);

// The entry frame with the session's application record: body(ctx, app).
template <typename Body>
uint32_t KvTokWithApp(uint32_t device, uint32_t session, Body&& body) noexcept {
    return KvTokWithCtx(device, [&](BlkTokenCtxTag* ctx) {
        BlkTokenAppRecTag* app = nullptr;
        const uint32_t rc = KvTokOpsApp(ctx, session, &app);
        return rc != 0 ? rc : body(ctx, app);
    });
}
// The records of a session's container, as an entry's opening finds them.
struct BlkTokOpsCntTag {
    BlkTokenCtxTag* ctx;
    BlkTokenAppRecTag* app;
    BlkTokenCntRecTag* cnt;
};
// The entry opening (KvTokEntryCtx) and the container of the session.
inline uint32_t KvTokOpsEntryCnt(uint32_t device, uint32_t session, uint32_t handle,
                                 BlkTokOpsCntTag* out) {
    const uint32_t rc = KvTokEntryCtx(device, &out->ctx);
    return rc != 0 ? rc : KvTokOpsCnt(out->ctx, session, handle, &out->app, &out->cnt);
}
// The entry frame with a container of the session: body(ctx, app, cnt).
template <typename Body>
uint32_t KvTokWithCnt(uint32_t device, uint32_t session, uint32_t handle, Body&& body) noexcept {
    try {
        BlkTokOpsCntTag found{};
        const uint32_t rc = KvTokOpsEntryCnt(device, session, handle, &found);
        return rc != 0 ? rc : body(found.ctx, found.app, found.cnt);
    } catch (...) {
        return KvTokCaught();
    }
}
