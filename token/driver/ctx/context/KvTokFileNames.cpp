// The names of an application's files as the token listed them (80 34), kept in the shared
// cache's property store: listing the files, or learning that a file is not there, then asks the
// token nothing. The user's own processes drop the lists at each change of the token's content
// (KvTokBumpChangeCounters); a file created or deleted by another host session changes the
// token's free space, which the cache's witness holds, so the check that finds it drops these
// lists with everything else read from the token.

#include <vector>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/file/KvApduFile.h"

namespace {

constexpr uint32_t kNoFiles = KV_ERR_CARD_BASE | 0x6A94;

}  // namespace

uint32_t KvTokFileNames(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                        std::vector<uint8_t>* names) {
    names->assign(KV_TOK_FILE_LIST_ROOM, 0);
    uint32_t length = KV_TOK_FILE_LIST_ROOM;
    if (KvTokPropGet(ctx, app->appId, KV_TOK_PROP_FILE_NAMES, names->data(), &length) == 0) {
        names->resize(length);
        return 0;
    }
    length = KV_TOK_FILE_LIST_ROOM;
    const uint32_t rc = KvApduFileList(ctx->deviceId, app->appId, names->data(), &length);
    if (rc == kNoFiles) {
        names->clear();  // nothing to keep: the property store holds no empty item
        return 0;
    }
    if (rc != 0) {
        return rc;
    }
    names->resize(length);
    KvTokPropSet(ctx, app->appId, KV_TOK_PROP_FILE_NAMES, names->data(), length);
    return 0;
}

bool KvTokFileNotListed(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const char* name,
                        size_t width) {
    std::vector<uint8_t> names;
    return KvTokFileNames(ctx, app, &names) == 0 &&
           !KvTokNameListed(names.data(), static_cast<uint32_t>(names.size()), name, width);
}

void KvTokFileNamesForget(BlkTokenCtxTag* ctx) {
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        const BlkTokenAppRecTag& app = ctx->cache->apps[i];
        if (app.name[0] != '\0') {
            KvTokPropRemove(ctx, app.appId, KV_TOK_PROP_FILE_NAMES);
        }
    }
}
