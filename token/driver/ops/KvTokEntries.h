#pragma once
// What sits at each position of this driver's table, for the compiler: KvTokEntry<position>
// names the type callers use there (Type) and the function this driver puts there (kFunction),
// null at a position this driver leaves "not supported". A position the list does not name has
// no KvTokEntry.

#include <type_traits>

#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ctx/table/KvTokFuncList.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "driver/ops/file/KvTokFile.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "driver/ops/pin/KvTokPin.h"
#include "driver/ops/skey/KvTokSKey.h"

template <EnTokFn Position>
struct KvTokEntry;

#define KV_TOK_ENTRY(position, name, function)       \
    template <>                                      \
    struct KvTokEntry<KV_TOK_FN_##name> {            \
        using Type = decltype(function);             \
        static constexpr Type* kFunction = function; \
    };
#define KV_TOK_POSITION(position, name, type)       \
    template <>                                     \
    struct KvTokEntry<KV_TOK_FN_##name> {           \
        using Type = type;                          \
        static constexpr Type* kFunction = nullptr; \
    };
#include "driver/ctx/table/KvTokEntries.def"
#undef KV_TOK_POSITION
#undef KV_TOK_ENTRY

// One type per function, so that whether two functions are one is a question of types (which the
// compiler answers for functions it has only seen declared).
template <auto Function>
struct KvTokFunctionTag {};
template <auto A, auto B>
constexpr bool KvTokSameFunction = std::is_same_v<KvTokFunctionTag<A>, KvTokFunctionTag<B>>;
