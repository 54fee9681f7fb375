// The user-interface entries of the slot table.

#include "SlotDialogs.h"
#include "SlotTableGroups.h"

void SlotFillDialogEntries(SlotFunctionList& table) {
    SlotSetEntry(table, SlotFnId::UiGetPin, SlotUiGetPin);
    SlotSetEntry(table, SlotFnId::UiVerifyPin, SlotUiVerifyPin);
    SlotSetEntry(table, SlotFnId::UiChangePin, SlotUiChangePin);
    SlotSetEntry(table, SlotFnId::UiChangeLabel, SlotUiChangeLabel);
    SlotSetEntry(table, SlotFnId::UiPrompt, SlotUiPrompt);
    SlotSetEntry(table, SlotFnId::UiSelToken, SlotUiSelToken);
    SlotSetEntry(table, SlotFnId::UiSetLang, SlotUiSetLang);
    SlotSetEntry(table, SlotFnId::UiUnblockPin, SlotUiUnblockPin);
    SlotSetEntry(table, SlotFnId::UiGetRemoteUnblockPin, SlotUiGetRemoteUnblockPin);
}
