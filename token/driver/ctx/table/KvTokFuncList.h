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
#define KV_TOK_ENTRY(position, name, function) KV_TOK_FN_##name = position,
#define KV_TOK_POSITION(position, name, type) KV_TOK_FN_##name = position,
#include "driver/ctx/table/KvTokEntries.def"
#undef KV_TOK_POSITION
#undef KV_TOK_ENTRY
};

// Whether the entry at a position answers the token's challenge (a KV_TOK_ANSWER line): the
// token forgets the challenge at any other command, so nothing may go to the token before the
// entry in its hold.
constexpr bool KvTokAnswersChallenge(EnTokFn position) {
    switch (position) {
#define KV_TOK_ENTRY(position, name, function)
#define KV_TOK_POSITION(position, name, type)
#define KV_TOK_ANSWER(position, name, function) \
    case KV_TOK_FN_##name:                      \
        return true;
#include "driver/ctx/table/KvTokEntries.def"
#undef KV_TOK_ANSWER
#undef KV_TOK_POSITION
#undef KV_TOK_ENTRY
        default:
            return false;
    }
}

// Token type 1 or 2: the table of KvProfileHooks slot 1 or 2, copied into the caller's buffer
// over at most its size word (a buffer of 16 bytes or more). Unknown type, null or small buffer:
// KV_ERR_TOK_BAD_ARG; empty hook slot: KV_ERR_NO_HOOK. A failure leaves the buffer as it was.
extern "C" uint32_t KvTokGetFuncList(uint32_t tokenType, BlkTokenFuncListTag* table);
// The copy rule of KvTokGetFuncList with a given filler.
uint32_t KvTokCopyFuncList(uint32_t (*filler)(BlkTokenFuncListTag*), BlkTokenFuncListTag* table);
// This driver's filler (KvProfileHooks slot 2) is in ops/KvTokInitFuncList.h.

uint32_t KvTokNotSupported();
uint32_t KvTokGenTempAsymKey();
