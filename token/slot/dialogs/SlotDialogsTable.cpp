#include "SlotTableGroups.h"

void SlotFillDialogEntries(SlotFunctionList& table) {
    (void)table;
}
