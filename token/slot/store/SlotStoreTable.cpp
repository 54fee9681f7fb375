#include "SlotTableGroups.h"

void SlotFillStoreEntries(SlotFunctionList& table) {
    (void)table;
}
