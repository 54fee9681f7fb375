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
    KV_TOK_FN_GEN_TEMP_ASYM_KEY = 31,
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
    KV_TOK_FN_CNT_GET_KEY_USAGE = 62,
    KV_TOK_FN_CACHE_PIN_GET = 71,
    KV_TOK_FN_CACHE_PIN_SET = 72,
    KV_TOK_FN_CACHE_PIN_CLR = 73,
    KV_TOK_FN_CACHE_PIN_CLR_ALL = 74,
    KV_TOK_FN_CACHE_PIN_RESET = 76,
};

// Token type 1 or 2: the table of KvProfileHooks slot 1 or 2, copied into the caller's buffer
// over at most its size word (a buffer of 16 bytes or more). Unknown type, null or small buffer:
// KV_ERR_TOK_BAD_ARG; empty hook slot: KV_ERR_NO_HOOK. A failure leaves the buffer as it was.
extern "C" uint32_t KvTokGetFuncList(uint32_t tokenType, BlkTokenFuncListTag* table);
// The copy rule of KvTokGetFuncList with a given filler.
uint32_t KvTokCopyFuncList(uint32_t (*filler)(BlkTokenFuncListTag*), BlkTokenFuncListTag* table);
// This driver's filler (KvProfileHooks slot 2) and the entries it writes.
uint32_t KvFillTokenDriverOps(BlkTokenFuncListTag* table);
uint32_t KvTokInitFuncList(BlkTokenFuncListTag* table);

uint32_t KvTokNotSupported();
uint32_t KvTokGenTempAsymKey();
