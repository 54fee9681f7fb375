#include "SlotPin.h"
#include "SlotTableGroups.h"

void SlotFillPinEntries(SlotFunctionList& table) {
    SlotSetEntry(table, SlotFnId::VerifyPin, SlotVerifyPin);
    SlotSetEntry(table, SlotFnId::ChangePin, SlotChangePin);
    SlotSetEntry(table, SlotFnId::CachePinSet, SlotCachePinSet);
    SlotSetEntry(table, SlotFnId::CachePinVerify, SlotCachePinVerify);
    SlotSetEntry(table, SlotFnId::UnblockPin, SlotUnblockPin);
    SlotSetEntry(table, SlotFnId::GetPinInfo, SlotGetPinInfo);
    SlotSetEntry(table, SlotFnId::UnblockPinEx, SlotUnblockPinEx);
    SlotSetEntry(table, SlotFnId::UnblockPinRemote, SlotUnblockPinRemote);
    SlotSetEntry(table, SlotFnId::GetRemoteAuthParam, SlotGetRemoteAuthParam);
    SlotSetEntry(table, SlotFnId::ClearSecureState, SlotClearSecureState);
    SlotSetEntry(table, SlotFnId::CachePinClr, SlotCachePinClr);
    SlotSetEntry(table, SlotFnId::CachePinSetEx, SlotCachePinSetEx);
    SlotSetEntry(table, SlotFnId::CachePinVerifyEx, SlotCachePinVerifyEx);
    SlotSetEntry(table, SlotFnId::GetRemoteAuthParamEx, SlotGetRemoteAuthParamEx);
}
