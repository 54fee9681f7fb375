/*
 * Builds the function table from the entry list once and copies it out to callers of the export. A
 * compile-time check on the same list keeps a number from being missing or used twice, so no entry
 * overwrites another.
 */
#include "slot/table/SlotFunctionList.h"

#include <cstring>

#include "platform/base/KvResult.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/hash/SlotHash.h"
#include "slot/keys/SlotKeys.h"
#include "slot/library/SlotLibrary.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace {

// The entry list holds every number of the table once.
constexpr bool EachNumberOnce() {
    bool seen[KV_SLOT_FN_COUNT + 1] = {};
    uint32_t count = 0;
    const uint32_t numbers[] = {
#define KV_SLOT_ENTRY(number, name, params) number,
#include "slot/table/SlotEntries.def"
#undef KV_SLOT_ENTRY
    };
    for (uint32_t number : numbers) {
        // With 0, numbers above 142 and repeats refused, reaching a count of 142 proves that none
        // is missing.
        if (number == 0 || number > KV_SLOT_FN_COUNT || seen[number]) {
            return false;
        }
        seen[number] = true;
        ++count;
    }
    return count == KV_SLOT_FN_COUNT;
}
static_assert(EachNumberOnce(), "the slot entry list holds each table number once");

SlotFunctionList BuildTable() {
    SlotFunctionList table{};
    table.size = KV_SLOT_FN_LIST_SIZE;
    table.version = KV_SLOT_FN_LIST_VERSION;
#define KV_SLOT_ENTRY(number, name, params) SlotSetEntry<SlotFnId::name, Slot##name>(table);
#include "slot/table/SlotEntries.def"
#undef KV_SLOT_ENTRY
    return table;
}

}  // namespace

extern "C" KV_EXPORT uint32_t SlotGetFunctionList(SlotFunctionList* list) {
    if (list == nullptr)
        return KV_ERR_SLOT_BAD_ARG;
    // Built on the first call with a non-null list and then only copied.
    static const SlotFunctionList table = BuildTable();
    // Both header words are saved before the memset below clears them.
    const uint32_t declared = list->size;
    const uint32_t version = list->version;
    // The caller's buffer is as large as it declares; only that much is touched.
    std::memset(list, 0, declared);
    if (declared >= KV_SLOT_FN_LIST_SIZE) {
        std::memcpy(list, &table, KV_SLOT_FN_LIST_SIZE);
        return 0;
    }
    // A declared size of 16 gets the header and entry 1 only.
    std::memcpy(list, &table, declared);
    list->size = declared;
    list->version = version;
    return 0;
}
