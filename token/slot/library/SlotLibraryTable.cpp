#include "SlotLibrary.h"
#include "SlotTableGroups.h"

void SlotFillLibraryEntries(SlotFunctionList& table) {
    SlotSetEntry(table, SlotFnId::LibInit, SlotLibInit);
    SlotSetEntry(table, SlotFnId::LibFinal, SlotLibFinal);
    SlotSetEntry(table, SlotFnId::List, SlotList);
    SlotSetEntry(table, SlotFnId::Lock, SlotLock);
    SlotSetEntry(table, SlotFnId::Unlock, SlotUnlock);
    SlotSetEntry(table, SlotFnId::GetInfo, SlotGetInfo);
    SlotSetEntry(table, SlotFnId::RegDevEventCallback, SlotRegDevEventCallback);
    SlotSetEntry(table, SlotFnId::LockTimeout, SlotLockTimeout);
    SlotSetEntry(table, SlotFnId::GetEvent, SlotGetEvent);
}
