// The entries that read and change an application's fingerprint lists.

#include <cstring>

#include "KvApduFinger.h"
#include "KvMem.h"
#include "KvTokEntry.h"
#include "KvTokFinger.h"
#include "KvTokOps.h"
#include "KvTokPin.h"
#include "KvTokPinCache.h"

namespace {

bool TypeOk(uint32_t type) {
    return type == KV_PIN_USER_FP || type == KV_PIN_ADMIN_FP;
}

uint8_t UserFlag(uint32_t type) {
    return type == KV_PIN_USER_FP ? 1 : 0;
}

template <typename Body>
uint32_t WithList(uint32_t device, uint32_t session, uint32_t type, Body&& body) {
    if (!TypeOk(type)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvTokWithCtx(device, [&](BlkTokenCtxTag* ctx) {
        BlkTokenAppRecTag* app = nullptr;
        BlkTokenFpRecTag list = {};
        uint32_t rc = KvTokOpsApp(ctx, session, &app);
        if (rc == 0) {
            rc = KvTokFpListLoad(ctx, app, UserFlag(type), &list);
        }
        return rc != 0 ? rc : body(&list);
    });
}

uint32_t AliasLen(const uint8_t* entry) {
    return static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(entry + 1), 17));
}

}  // namespace

uint32_t KvTokFpEnum(uint32_t device, uint32_t session, uint32_t type, uint8_t* indexes,
                     uint32_t* count) {
    if (count == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return WithList(device, session, type, [&](const BlkTokenFpRecTag* list) {
        if (indexes == nullptr || *count < list->count) {
            *count = list->count;
            return indexes == nullptr ? KV_OK : KV_ERR_TOK_ARRAY_SMALL;
        }
        for (uint32_t i = 0; i < list->count; ++i) {
            indexes[i] = list->entries[i][0];
        }
        *count = list->count;
        return KV_OK;
    });
}

uint32_t KvTokFpGetAlias(uint32_t device, uint32_t session, uint32_t type, uint8_t index,
                         uint8_t* out, uint32_t* length) {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (index >= KV_FP_MAX_ENTRIES) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    return WithList(device, session, type, [&](const BlkTokenFpRecTag* list) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const uint8_t* entry = list->entries[i];
            if (entry[0] == index && AliasLen(entry) != 0) {
                return KvGetReturnData(entry + 1, AliasLen(entry), out, length);
            }
        }
        return KV_ERR_TOK_NOT_FOUND;
    });
}

uint32_t KvTokFpEnumAlias(uint32_t device, uint32_t session, uint32_t type,
                          BlkTokFpAliasListTag* out) {
    if (out == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return WithList(device, session, type, [&](const BlkTokenFpRecTag* list) {
        if (list->count > KV_FP_MAX_ENTRIES) {
            return KV_ERR_TOK_ARRAY_SMALL;
        }
        out->pinType = type;
        out->count = list->count;
        for (uint32_t i = 0; i < list->count; ++i) {
            out->entries[i].index = list->entries[i][0];
            memcpy(out->entries[i].alias, &list->entries[i][1], sizeof(out->entries[i].alias));
        }
        return KV_OK;
    });
}

uint32_t KvTokFpUnregister(uint32_t device, uint32_t session, uint32_t type, uint32_t index) {
    if (!TypeOk(type)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvTokWithCtx(device, [&](BlkTokenCtxTag* ctx) {
        BlkTokenAppRecTag* app = nullptr;
        uint32_t rc = KvTokOpsApp(ctx, session, &app);
        if (rc == 0) {
            rc = KvApduFpDelete(device, app->appId, UserFlag(type), index);
        }
        if (rc != 0 || type != KV_PIN_USER_FP) {
            return rc;
        }
        app->state &= ~KV_TOK_APP_FP_FIGURES;
        KvTokFpListForget(ctx, app);
        return KvTokCachePinClr(device, session, KV_TOK_ITEM_USER_FP);
    });
}

uint32_t KvTokFpSetAlias(uint32_t device, uint32_t session, uint32_t type, uint32_t index,
                         const char* alias) {
    if (!TypeOk(type) || alias == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvTokWithCtx(device, [&](BlkTokenCtxTag* ctx) {
        BlkTokenAppRecTag* app = nullptr;
        uint32_t rc = KvTokOpsApp(ctx, session, &app);
        if (rc == 0) {
            rc = KvApduFpSetAlias(device, app->appId, UserFlag(type), index,
                                  reinterpret_cast<const uint8_t*>(alias),
                                  static_cast<uint32_t>(strnlen(alias, KV_FP_ALIAS_LEN)));
        }
        if (rc == 0 && type == KV_PIN_USER_FP) {
            KvTokFpListForget(ctx, app);
        }
        return rc;
    });
}
