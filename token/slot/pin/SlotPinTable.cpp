/*
 * Binds the PIN slot functions to their places in the slot function table. Each entry names its id
 * and its handler as template arguments, so both are fixed at compile time, and the caller's table
 * is filled in place.
 */
#include "SlotPin.h"
#include "SlotTableGroups.h"

// Only the entries named here are written; the rest of the table is left as it came in.
void SlotFillPinEntries(SlotFunctionList& table) {
    SlotSetEntry<SlotFnId::VerifyPin, SlotVerifyPin>(table);
    SlotSetEntry<SlotFnId::ChangePin, SlotChangePin>(table);
    SlotSetEntry<SlotFnId::CachePinSet, SlotCachePinSet>(table);
    SlotSetEntry<SlotFnId::CachePinVerify, SlotCachePinVerify>(table);
    SlotSetEntry<SlotFnId::UnblockPin, SlotUnblockPin>(table);
    SlotSetEntry<SlotFnId::GetPinInfo, SlotGetPinInfo>(table);
    SlotSetEntry<SlotFnId::UnblockPinEx, SlotUnblockPinEx>(table);
    SlotSetEntry<SlotFnId::UnblockPinRemote, SlotUnblockPinRemote>(table);
    SlotSetEntry<SlotFnId::GetRemoteAuthParam, SlotGetRemoteAuthParam>(table);
    SlotSetEntry<SlotFnId::ClearSecureState, SlotClearSecureState>(table);
    SlotSetEntry<SlotFnId::CachePinClr, SlotCachePinClr>(table);
    SlotSetEntry<SlotFnId::CachePinSetEx, SlotCachePinSetEx>(table);
    SlotSetEntry<SlotFnId::CachePinVerifyEx, SlotCachePinVerifyEx>(table);
    SlotSetEntry<SlotFnId::GetRemoteAuthParamEx, SlotGetRemoteAuthParamEx>(table);
}
