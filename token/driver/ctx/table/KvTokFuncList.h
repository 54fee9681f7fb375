#pragma once
// The token driver table: 125 numbered entry points that the slot layer copies once per device
// open and then calls by position. Entry n sits at byte 8 + 8n; the caller's buffer opens with
// its own size word.

#include <cstddef>
#include <cstdint>

using KvTokFn = void (*)();

constexpr uint32_t KV_TOK_FN_COUNT = 125;
constexpr uint32_t KV_TOK_FN_LIST_SIZE = 1008;
constexpr uint32_t KV_TOK_FN_LIST_VERSION = 0x01000000;

struct BlkTokenFuncListTag {
    uint32_t size;
    uint32_t version;
    KvTokFn entries[KV_TOK_FN_COUNT];
};
static_assert(sizeof(BlkTokenFuncListTag) == KV_TOK_FN_LIST_SIZE, "driver table size");
static_assert(offsetof(BlkTokenFuncListTag, entries) == 8, "driver table: first entry");
static_assert(offsetof(BlkTokenFuncListTag, entries[124]) == 1000, "driver table: last entry");

// Positions the slot layer calls by number.
enum EnTokFn : uint32_t {
    KV_TOK_FN_OPEN = 0,
    KV_TOK_FN_CLOSE = 1,
    KV_TOK_FN_TOUCH = 2,
    KV_TOK_FN_GET_CHANGES = 3,
    KV_TOK_FN_SET_CHANGES = 4,
    KV_TOK_FN_APPLY_CHANGES = 5,
    KV_TOK_FN_GET_VID_PID = 6,
    KV_TOK_FN_INIT_TOKEN = 7,
    KV_TOK_FN_GET_REMOTE_AUTH_PARAM = 8,
    KV_TOK_FN_GET_TOKEN_INFO = 10,
    KV_TOK_FN_GEN_RAND = 12,
    KV_TOK_FN_CHANGE_LABEL = 15,
    KV_TOK_FN_SET_LANG_ID = 21,
    KV_TOK_FN_SET_WARNING = 22,
    KV_TOK_FN_GET_WARNING = 23,
    KV_TOK_FN_GET_MEDIA_ID = 24,
    KV_TOK_FN_SEND_APDU = 25,
    KV_TOK_FN_RESET = 26,
    KV_TOK_FN_SELECT_FILE = 27,
    KV_TOK_FN_GEN_TEMP_ASYM_KEY = 31,
    KV_TOK_FN_UI_PREPARE = 32,
    KV_TOK_FN_APP_CREATE = 33,
    KV_TOK_FN_APP_ENUM = 34,
    KV_TOK_FN_APP_DELETE = 35,
    KV_TOK_FN_APP_OPEN = 36,
    KV_TOK_FN_APP_GET_ID = 37,
    KV_TOK_FN_APP_CLOSE = 38,
    KV_TOK_FN_CLEAR_SECURE_STATE = 39,
    KV_TOK_FN_APP_GET_INFO = 40,
    KV_TOK_FN_CNT_GET_ID = 41,
    KV_TOK_FN_CNT_LIST = 42,
    KV_TOK_FN_CNT_LIST_NAME = 43,
    KV_TOK_FN_CNT_FIND = 44,
    KV_TOK_FN_CNT_CREATE = 45,
    KV_TOK_FN_CNT_DELETE = 46,
    KV_TOK_FN_CNT_WRITE_CERT = 48,
    KV_TOK_FN_CNT_READ_CERT = 49,
    KV_TOK_FN_CNT_GET_INFO = 50,
    KV_TOK_FN_CNT_READ_PUB_KEY = 51,
    KV_TOK_FN_CNT_GEN_KEY = 47,
    KV_TOK_FN_CNT_READ_ENC_PUB_KEY = 52,
    KV_TOK_FN_CNT_WRITE_ASYM_KEY = 53,
    KV_TOK_FN_CNT_ENCRYPT = 54,
    KV_TOK_FN_CNT_DECRYPT = 55,
    KV_TOK_FN_CNT_SIGN_HASH = 56,
    KV_TOK_FN_VERIFY_SIGN_HASH = 58,
    KV_TOK_FN_VERIFY_SIGN_DATA = 59,
    KV_TOK_FN_CNT_ENV_IMPORT = 60,
    KV_TOK_FN_CNT_GET_DEV_SIGNATURE = 61,
    KV_TOK_FN_CNT_GET_KEY_USAGE = 62,
    KV_TOK_FN_CNT_CHECK_KEY_PAIR = 63,
    KV_TOK_FN_DEV_AUTH = 64,
    KV_TOK_FN_CHANGE_DEV_AUTH_KEY = 65,
    KV_TOK_FN_PIN_ENCODE = 66,
    KV_TOK_FN_VERIFY_PIN = 67,
    KV_TOK_FN_CHANGE_PIN = 68,
    KV_TOK_FN_UNBLOCK_PIN = 69,
    KV_TOK_FN_UNBLOCK_PIN_REMOTE = 70,
    KV_TOK_FN_CACHE_PIN_GET = 71,
    KV_TOK_FN_CACHE_PIN_SET = 72,
    KV_TOK_FN_CACHE_PIN_CLR = 73,
    KV_TOK_FN_CACHE_PIN_CLR_ALL = 74,
    KV_TOK_FN_GET_PIN_INFO = 75,
    KV_TOK_FN_CACHE_PIN_RESET = 76,
    KV_TOK_FN_FILE_CREATE_BY_ID = 80,
    KV_TOK_FN_FILE_DELETE = 81,
    KV_TOK_FN_FILE_FIND_BY_ID = 82,
    KV_TOK_FN_FILE_FIND = 83,
    KV_TOK_FN_FILE_GET_ATTR_BY_ID = 84,
    KV_TOK_FN_FILE_GET_ATTR = 85,
    KV_TOK_FN_FILE_READ = 86,
    KV_TOK_FN_FILE_WRITE = 87,
    KV_TOK_FN_FILE_CREATE_BY_KIND = 88,
    KV_TOK_FN_FILE_CREATE = 89,
    KV_TOK_FN_FILE_ENUM_BY_KIND = 90,
    KV_TOK_FN_FILE_ENUM_NAME = 91,
    KV_TOK_FN_FILE_GET_NAME = 92,
    KV_TOK_FN_SKEY_CREATE = 93,
    KV_TOK_FN_SKEY_CREATE_HANDLE = 94,
    KV_TOK_FN_SKEY_EXPORT = 95,
    KV_TOK_FN_SKEY_IMPORT = 96,
    KV_TOK_FN_SKEY_DESTROY = 97,
    KV_TOK_FN_SKEY_OP_INIT = 98,
    KV_TOK_FN_SKEY_OP_UPDATE = 99,
    KV_TOK_FN_SKEY_OP_FINAL = 100,
    KV_TOK_FN_SM2_AGREE_GEN_DATA = 101,
    KV_TOK_FN_SM2_AGREE_GEN_DATA_KEY = 102,
    KV_TOK_FN_SM2_AGREE_GEN_KEY = 103,
    KV_TOK_FN_OBJECT_LIST = 104,
    KV_TOK_FN_OBJECT_FILTER = 105,
    KV_TOK_FN_OBJECT_READ = 106,
    KV_TOK_FN_OBJECT_WRITE = 107,
    KV_TOK_FN_OBJECT_CREATE = 108,
    KV_TOK_FN_OBJECT_DELETE = 109,
    KV_TOK_FN_OBJECT_KEY_PAIR_ID = 110,
    KV_TOK_FN_OBJECT_CNT_HANDLE = 111,
    KV_TOK_FN_SKEY_FIND = 112,
    KV_TOK_FN_SET_EXT_CMD_MODE = 113,
    KV_TOK_FN_SET_E0 = 114,
    KV_TOK_FN_CLEAR_E0 = 115,
    KV_TOK_FN_FP_REGISTER = 116,
    KV_TOK_FN_FP_UNREGISTER = 117,
    KV_TOK_FN_FP_ENUM = 118,
    KV_TOK_FN_FP_GET_ALIAS = 119,
    KV_TOK_FN_FP_ENUM_ALIAS = 120,
    KV_TOK_FN_FP_VERIFY = 121,
    KV_TOK_FN_FP_CACHE_VERIFY = 122,
    KV_TOK_FN_FP_SET_ALIAS = 123,
    KV_TOK_FN_CHANGE_MEDIA_ID = 124,
};

// Token type 1 or 2: the table of KvProfileHooks slot 1 or 2, copied into the caller's buffer
// over at most its size word (a buffer of 16 bytes or more). Unknown type, null or small buffer:
// KV_ERR_TOK_BAD_ARG; empty hook slot: KV_ERR_NO_HOOK. A failure leaves the buffer as it was.
extern "C" uint32_t KvTokGetFuncList(uint32_t tokenType, BlkTokenFuncListTag* table);
// The copy rule of KvTokGetFuncList with a given filler.
uint32_t KvTokCopyFuncList(uint32_t (*filler)(BlkTokenFuncListTag*), BlkTokenFuncListTag* table);
// This driver's filler (KvProfileHooks slot 2) is in ops/KvTokInitFuncList.h.

uint32_t KvTokNotSupported();
uint32_t KvTokGenTempAsymKey();
