#include "SlotTableGroups.h"

void SlotFillKeyEntries(SlotFunctionList& table) {
    (void)table;
}
