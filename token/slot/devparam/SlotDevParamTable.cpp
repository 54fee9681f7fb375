#include "SlotTableGroups.h"

void SlotFillDevParamEntries(SlotFunctionList& table) {
    (void)table;
}
