#pragma once
// What sits at each position of this driver's table, for the compiler: KvTokEntry<position>
// names the type callers use there (Type) and the function this driver puts there (kFunction),
// null at a position this driver leaves "not supported". A position the list does not name has
// no KvTokEntry.

#include <type_traits>

#include "KvTokAdmin.h"
#include "KvTokAppEntries.h"
#include "KvTokFile.h"
#include "KvTokFinger.h"
#include "KvTokFuncList.h"
#include "KvTokKeys.h"
#include "KvTokOpen.h"
#include "KvTokPin.h"
#include "KvTokPinCache.h"
#include "KvTokSKey.h"
#include "KvTokTokenInfo.h"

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
#include "KvTokEntries.def"
#undef KV_TOK_POSITION
#undef KV_TOK_ENTRY

// One type per function, so that whether two functions are one is a question of types (which the
// compiler answers for functions it has only seen declared).
template <auto Function>
struct KvTokFunctionTag {};
template <auto A, auto B>
constexpr bool KvTokSameFunction = std::is_same_v<KvTokFunctionTag<A>, KvTokFunctionTag<B>>;
