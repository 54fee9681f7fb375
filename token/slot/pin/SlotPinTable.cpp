#include "SlotTableGroups.h"

void SlotFillPinEntries(SlotFunctionList& table) {
    (void)table;
}
