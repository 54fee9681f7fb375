// The entries of this driver, by position.

#include "driver/ops/KvTokInitFuncList.h"

#include "driver/ops/KvTokEntries.h"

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
#define KV_TOK_ENTRY(position, name, function) e[KV_TOK_FN_##name] = Entry(function);
#define KV_TOK_POSITION(position, name, type)
#include "driver/ctx/table/KvTokEntries.def"
#undef KV_TOK_POSITION
#undef KV_TOK_ENTRY
    return 0;
}

uint32_t KvFillTokenDriverOps(BlkTokenFuncListTag* table) {
    return KvTokInitFuncList(table);
}
