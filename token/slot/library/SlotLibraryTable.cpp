#include "SlotTableGroups.h"

void SlotFillLibraryEntries(SlotFunctionList& table) {
    (void)table;
}
