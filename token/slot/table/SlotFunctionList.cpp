#include "SlotFunctionList.h"

#include <cstring>

#include "KvResult.h"
#include "SlotTableGroups.h"

namespace {

SlotFunctionList BuildTable() {
    SlotFunctionList table{};
    table.size = KV_SLOT_FN_LIST_SIZE;
    table.version = KV_SLOT_FN_LIST_VERSION;
    SlotFillLibraryEntries(table);
    SlotFillPinEntries(table);
    SlotFillStoreEntries(table);
    SlotFillHashEntries(table);
    SlotFillDevParamEntries(table);
    SlotFillDialogEntries(table);
    SlotFillKeyEntries(table);
    return table;
}

}  // namespace

extern "C" KV_EXPORT uint32_t SlotGetFunctionList(SlotFunctionList* list) {
    if (list == nullptr)
        return KV_ERR_SLOT_BAD_ARG;
    static const SlotFunctionList table = BuildTable();
    const uint32_t declared = list->size;
    const uint32_t version = list->version;
    // The caller's buffer is as large as it declares; only that much is touched.
    std::memset(list, 0, declared);
    if (declared >= KV_SLOT_FN_LIST_SIZE) {
        std::memcpy(list, &table, KV_SLOT_FN_LIST_SIZE);
        return 0;
    }
    std::memcpy(list, &table, declared);
    list->size = declared;
    list->version = version;
    return 0;
}
