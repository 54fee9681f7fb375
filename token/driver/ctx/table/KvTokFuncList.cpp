// Producing the driver table for the slot layer.

#include "driver/ctx/table/KvTokFuncList.h"

#include <cstring>

#include "platform/base/KvResult.h"
#include "base/KvHooks.h"

extern "C" uint32_t KvTokGetFuncList(uint32_t tokenType, BlkTokenFuncListTag* table) {
    if (table == nullptr || table->size <= 15) {
        return KV_ERR_TOK_BAD_ARG;
    }
    uint32_t (*filler)(BlkTokenFuncListTag*) = nullptr;
    if (tokenType == 1) {
        filler = KvProfileHooks.slots.fillTokenDriverType1;
    } else if (tokenType == 2) {
        filler = KvProfileHooks.slots.fillTokenDriverType2;
    } else {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (filler == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    return KvTokCopyFuncList(filler, table);
}

uint32_t KvTokCopyFuncList(uint32_t (*filler)(BlkTokenFuncListTag*), BlkTokenFuncListTag* table) {
    if (table == nullptr || table->size <= 15) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenFuncListTag local = {};
    local.size = KV_TOK_FN_LIST_SIZE;
    local.version = KV_TOK_FN_LIST_VERSION;
    const uint32_t rc = filler(&local);
    if (rc != 0) {
        return rc;
    }
    const uint32_t n = table->size;
    auto* bytes = reinterpret_cast<uint8_t*>(table);
    if (n >= KV_TOK_FN_LIST_SIZE) {
        memset(bytes, 0, n);
        memcpy(bytes, &local, KV_TOK_FN_LIST_SIZE);
        return 0;
    }
    // A smaller table keeps its own header and receives the entries that fit.
    memset(bytes + 8, 0, n - 8);
    memcpy(bytes + 8, reinterpret_cast<const uint8_t*>(&local) + 8, n - 8);
    return 0;
}

uint32_t KvTokNotSupported() {
    return KV_ERR_TOK_NOT_SUPPORTED;
}

uint32_t KvTokGenTempAsymKey() {
    return KV_ERR_NOT_SUPPORTED;
}
