// The entries of this driver, by position.

#include "KvTokInitFuncList.h"

#include "KvTokAdmin.h"
#include "KvTokAppEntries.h"
#include "KvTokFile.h"
#include "KvTokFinger.h"
#include "KvTokKeys.h"
#include "KvTokOpen.h"
#include "KvTokPin.h"
#include "KvTokSKey.h"
#include "KvTokTokenInfo.h"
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
    e[KV_TOK_FN_OPEN] = Entry(KvTokOpen);
    e[KV_TOK_FN_CLOSE] = Entry(KvTokClose);
    e[KV_TOK_FN_TOUCH] = Entry(KvTokTouch);
    e[KV_TOK_FN_GET_CHANGES] = Entry(KvTokGetChangeFlags);
    e[KV_TOK_FN_SET_CHANGES] = Entry(KvTokSetChangeFlags);
    e[KV_TOK_FN_APPLY_CHANGES] = Entry(KvTokApplyChanges);
    e[KV_TOK_FN_GET_VID_PID] = Entry(KvTokGetVidPid);
    e[KV_TOK_FN_INIT_TOKEN] = Entry(KvTokInitToken);
    e[KV_TOK_FN_GET_TOKEN_INFO] = Entry(KvTokGetTokenInfo);
    e[KV_TOK_FN_GEN_RAND] = Entry(KvTokGenRand);
    e[KV_TOK_FN_CHANGE_LABEL] = Entry(KvTokChangeLabel);
    e[KV_TOK_FN_SET_WARNING] = Entry(KvTokSetWarningMsg);
    e[KV_TOK_FN_GET_WARNING] = Entry(KvTokGetWarningMsg);
    e[KV_TOK_FN_GET_MEDIA_ID] = Entry(KvTokGetMediaId);
    e[KV_TOK_FN_SEND_APDU] = Entry(KvTokSendApdu);
    e[KV_TOK_FN_RESET] = Entry(KvTokReset);
    e[KV_TOK_FN_UI_PREPARE] = Entry(KvTokUiPrepare);
    e[KV_TOK_FN_CNT_GEN_KEY] = Entry(KvTokCntGenKey);
    e[KV_TOK_FN_CNT_WRITE_ASYM_KEY] = Entry(KvTokCntWriteAsymKey);
    e[KV_TOK_FN_CNT_ENCRYPT] = Entry(KvTokCntEncrypt);
    e[KV_TOK_FN_CNT_DECRYPT] = Entry(KvTokCntDecrypt);
    e[KV_TOK_FN_CNT_SIGN_HASH] = Entry(KvTokCntSignHash);
    e[KV_TOK_FN_VERIFY_SIGN_HASH] = Entry(KvTokVerifySignHash);
    e[KV_TOK_FN_VERIFY_SIGN_DATA] = Entry(KvTokVerifySignData);
    e[KV_TOK_FN_CNT_ENV_IMPORT] = Entry(KvTokCntEnvImportAsymKey);
    e[KV_TOK_FN_PIN_ENCODE] = Entry(KvTokPinEncode);
    e[KV_TOK_FN_VERIFY_PIN] = Entry(KvTokVerifyPin);
    e[KV_TOK_FN_CHANGE_PIN] = Entry(KvTokChangePin);
    e[KV_TOK_FN_UNBLOCK_PIN] = Entry(KvTokUnblockPin);
    e[KV_TOK_FN_GET_PIN_INFO] = Entry(KvTokGetPinInfo);
    e[KV_TOK_FN_GET_REMOTE_AUTH_PARAM] = Entry(KvTokGetRemoteAuthParam);
    e[KV_TOK_FN_DEV_AUTH] = Entry(KvTokDevAuth);
    e[KV_TOK_FN_CHANGE_DEV_AUTH_KEY] = Entry(KvTokChangeDevAuthKey);
    e[KV_TOK_FN_UNBLOCK_PIN_REMOTE] = Entry(KvTokUnblockPinRemote);
    e[KV_TOK_FN_OBJECT_LIST] = Entry(KvTokObjectList);
    e[KV_TOK_FN_OBJECT_FILTER] = Entry(KvTokObjectFilter);
    e[KV_TOK_FN_OBJECT_READ] = Entry(KvTokObjectRead);
    e[KV_TOK_FN_OBJECT_WRITE] = Entry(KvTokObjectWrite);
    e[KV_TOK_FN_OBJECT_CREATE] = Entry(KvTokObjectCreate);
    e[KV_TOK_FN_OBJECT_DELETE] = Entry(KvTokObjectDelete);
    e[KV_TOK_FN_OBJECT_KEY_PAIR_ID] = Entry(KvTokObjectGetKeyPairId);
    e[KV_TOK_FN_OBJECT_CNT_HANDLE] = Entry(KvTokObjectGetCntHandle);
    e[KV_TOK_FN_SET_EXT_CMD_MODE] = Entry(KvTokSetExtCmdMode);
    e[KV_TOK_FN_SET_E0] = Entry(KvTokSetE0Param);
    e[KV_TOK_FN_CLEAR_E0] = Entry(KvTokClearE0Param);
    e[KV_TOK_FN_CHANGE_MEDIA_ID] = Entry(KvTokChangeMediaId);
    e[KV_TOK_FN_FP_REGISTER] = Entry(KvTokFpRegister);
    e[KV_TOK_FN_FP_UNREGISTER] = Entry(KvTokFpUnregister);
    e[KV_TOK_FN_FP_ENUM] = Entry(KvTokFpEnum);
    e[KV_TOK_FN_FP_GET_ALIAS] = Entry(KvTokFpGetAlias);
    e[KV_TOK_FN_FP_ENUM_ALIAS] = Entry(KvTokFpEnumAlias);
    e[KV_TOK_FN_FP_VERIFY] = Entry(KvTokFpVerify);
    e[KV_TOK_FN_FP_CACHE_VERIFY] = Entry(KvTokFpCacheVerify);
    e[KV_TOK_FN_FP_SET_ALIAS] = Entry(KvTokFpSetAlias);
    e[KV_TOK_FN_FILE_DELETE] = Entry(KvTokFileDelete);
    e[KV_TOK_FN_FILE_FIND] = Entry(KvTokFileFindEx);
    e[KV_TOK_FN_FILE_GET_ATTR] = Entry(KvTokFileGetAttrEx);
    e[KV_TOK_FN_FILE_READ] = Entry(KvTokFileRead);
    e[KV_TOK_FN_FILE_WRITE] = Entry(KvTokFileWrite);
    e[KV_TOK_FN_FILE_CREATE] = Entry(KvTokFileCreateViaNameEx);
    e[KV_TOK_FN_FILE_ENUM_NAME] = Entry(KvTokFileEnumName);
    e[KV_TOK_FN_FILE_GET_NAME] = Entry(KvTokFileGetName);
    e[KV_TOK_FN_SKEY_CREATE] = Entry(KvTokSKeyCreate);
    e[KV_TOK_FN_SKEY_CREATE_HANDLE] = Entry(KvTokSKeyCreateHandle);
    e[KV_TOK_FN_SKEY_EXPORT] = Entry(KvTokSKeyExport);
    e[KV_TOK_FN_SKEY_IMPORT] = Entry(KvTokSKeyImport);
    e[KV_TOK_FN_SKEY_DESTROY] = Entry(KvTokSKeyDestroy);
    e[KV_TOK_FN_SKEY_OP_INIT] = Entry(KvTokSKeyOperationInit);
    e[KV_TOK_FN_SKEY_OP_UPDATE] = Entry(KvTokSKeyOperationUpdate);
    e[KV_TOK_FN_SKEY_OP_FINAL] = Entry(KvTokSKeyOperationFinal);
    e[KV_TOK_FN_SM2_AGREE_GEN_DATA] = Entry(KvTokSm2KeyAgreeGenData);
    e[KV_TOK_FN_SM2_AGREE_GEN_DATA_KEY] = Entry(KvTokSm2KeyAgreeGenDataAndKey);
    e[KV_TOK_FN_SM2_AGREE_GEN_KEY] = Entry(KvTokSm2KeyAgreeGenKey);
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

uint32_t KvFillTokenDriverOps(BlkTokenFuncListTag* table) {
    return KvTokInitFuncList(table);
}
