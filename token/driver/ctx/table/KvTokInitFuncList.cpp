// The entries of this driver, by position.

#include "KvTokAppEntries.h"
#include "KvTokFuncList.h"
#include "KvTokPinCache.h"

namespace {

template <typename F>
KvTokFn Entry(F function) {
    return reinterpret_cast<KvTokFn>(function);
}

}  // namespace

uint32_t KvTokInitFuncList(BlkTokenFuncListTag* table) {
    KvTokFn* e = table->entries;
    // No position is ever null: one that no entry of this driver takes answers "not supported".
    for (uint32_t position = 0; position < KV_TOK_FN_COUNT; ++position) {
        e[position] = Entry(KvTokNotSupported);
    }
    e[KV_TOK_FN_GEN_TEMP_ASYM_KEY] = Entry(KvTokGenTempAsymKey);
    e[KV_TOK_FN_APP_CREATE] = Entry(KvTokAppCreate);
    e[KV_TOK_FN_APP_ENUM] = Entry(KvTokAppEnum);
    e[KV_TOK_FN_APP_DELETE] = Entry(KvTokAppDelete);
    e[KV_TOK_FN_APP_OPEN] = Entry(KvTokAppOpen);
    e[KV_TOK_FN_APP_GET_ID] = Entry(KvTokAppGetId);
    e[KV_TOK_FN_APP_CLOSE] = Entry(KvTokAppClose);
    e[KV_TOK_FN_CLEAR_SECURE_STATE] = Entry(KvTokClearSecureState);
    e[KV_TOK_FN_APP_GET_INFO] = Entry(KvTokAppGetInfo);
    e[KV_TOK_FN_CNT_GET_ID] = Entry(KvTokCntGetId);
    e[KV_TOK_FN_CNT_LIST] = Entry(KvTokCntList);
    e[KV_TOK_FN_CNT_LIST_NAME] = Entry(KvTokCntListName);
    e[KV_TOK_FN_CNT_FIND] = Entry(KvTokCntFind);
    e[KV_TOK_FN_CNT_CREATE] = Entry(KvTokCntCreate);
    e[KV_TOK_FN_CNT_DELETE] = Entry(KvTokCntDelete);
    e[KV_TOK_FN_CNT_WRITE_CERT] = Entry(KvTokCntWriteCert);
    e[KV_TOK_FN_CNT_READ_CERT] = Entry(KvTokCntReadCert);
    e[KV_TOK_FN_CNT_GET_INFO] = Entry(KvTokCntGetInfo);
    e[KV_TOK_FN_CNT_READ_PUB_KEY] = Entry(KvTokCntReadPubKey);
    e[KV_TOK_FN_CNT_GET_KEY_USAGE] = Entry(KvTokCntGetKeyUsage);
    e[KV_TOK_FN_CACHE_PIN_GET] = Entry(KvTokCachePinGet);
    e[KV_TOK_FN_CACHE_PIN_SET] = Entry(KvTokCachePinSet);
    e[KV_TOK_FN_CACHE_PIN_CLR] = Entry(KvTokCachePinClr);
    e[KV_TOK_FN_CACHE_PIN_CLR_ALL] = Entry(KvTokCachePinClrAll);
    e[KV_TOK_FN_CACHE_PIN_RESET] = Entry(KvTokCachePinReset);
    return 0;
}
