/*
 * Fills in the library group's entries of a caller's SlotFunctionList. Identifier and function are
 * both template arguments, so each pairing is fixed at compile time and the order of the lines
 * carries no meaning.
 */
#include "SlotLibrary.h"
#include "SlotTableGroups.h"

void SlotFillLibraryEntries(SlotFunctionList& table) {
    SlotSetEntry<SlotFnId::LibInit, SlotLibInit>(table);
    SlotSetEntry<SlotFnId::LibFinal, SlotLibFinal>(table);
    SlotSetEntry<SlotFnId::List, SlotList>(table);
    SlotSetEntry<SlotFnId::Lock, SlotLock>(table);
    SlotSetEntry<SlotFnId::Unlock, SlotUnlock>(table);
    SlotSetEntry<SlotFnId::GetInfo, SlotGetInfo>(table);
    SlotSetEntry<SlotFnId::RegDevEventCallback, SlotRegDevEventCallback>(table);
    SlotSetEntry<SlotFnId::LockTimeout, SlotLockTimeout>(table);
    SlotSetEntry<SlotFnId::GetEvent, SlotGetEvent>(table);
}
