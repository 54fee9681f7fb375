// Lookups shared by the operation entries.

#include "driver/ops/entry/KvTokOps.h"

uint32_t KvTokOpsApp(BlkTokenCtxTag* ctx, uint32_t session, BlkTokenAppRecTag** app) {
    if (session > KV_TOK_PSEUDO_APP) {
        return KV_ERR_TOK_BAD_SESSION;
    }
    return KvTokGetAppRecord(ctx, session, app);
}

uint32_t KvTokOpsCnt(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                     BlkTokenAppRecTag** app, BlkTokenCntRecTag** cnt) {
    const uint32_t rc = KvTokOpsApp(ctx, session, app);
    return rc != 0 ? rc : KvTokCntGetByHandle(ctx, *app, handle, cnt);
}

uint32_t KvTokOpsDevInfo(BlkTokenCtxTag* ctx, BlkTokenCacheDevInfoTag** info) {
    return KvTokConvertDevInfo(ctx->deviceId, ctx->cache, info);
}
