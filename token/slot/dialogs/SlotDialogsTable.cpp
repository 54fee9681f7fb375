// The user-interface entries of the slot table.

#include "SlotDialogs.h"
#include "SlotTableGroups.h"

// Binds each user-interface id to its function in the caller's table, with both fixed at compile
// time as template arguments. Entries under other ids are left alone, so this group can be filled
// independently of the device-level one.
void SlotFillDialogEntries(SlotFunctionList& table) {
    SlotSetEntry<SlotFnId::UiGetPin, SlotUiGetPin>(table);
    SlotSetEntry<SlotFnId::UiVerifyPin, SlotUiVerifyPin>(table);
    SlotSetEntry<SlotFnId::UiChangePin, SlotUiChangePin>(table);
    SlotSetEntry<SlotFnId::UiChangeLabel, SlotUiChangeLabel>(table);
    SlotSetEntry<SlotFnId::UiPrompt, SlotUiPrompt>(table);
    SlotSetEntry<SlotFnId::UiSelToken, SlotUiSelToken>(table);
    SlotSetEntry<SlotFnId::UiSetLang, SlotUiSetLang>(table);
    SlotSetEntry<SlotFnId::UiUnblockPin, SlotUiUnblockPin>(table);
    SlotSetEntry<SlotFnId::UiGetRemoteUnblockPin, SlotUiGetRemoteUnblockPin>(table);
}
