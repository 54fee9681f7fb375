#include "SlotTableGroups.h"

void SlotFillHashEntries(SlotFunctionList& table) {
    (void)table;
}
