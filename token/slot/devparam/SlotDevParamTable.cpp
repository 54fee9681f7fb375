// The device-level, parameter and fingerprint entries of the slot table.

#include "SlotDevParam.h"
#include "SlotTableGroups.h"

// Binds each device-level, parameter and fingerprint id to the function that serves it, writing
// into a table the caller owns. Id and function are both template arguments, so every pairing is
// fixed at compile time and nothing here can fail at run time. Each id appears once, so the order
// of the lines carries no meaning.
void SlotFillDevParamEntries(SlotFunctionList& table) {
    SlotSetEntry<SlotFnId::InitToken, SlotInitToken>(table);
    // The stub for this id stamps size and version into the caller's record first. Code that calls
    // SlotGetTokenInfo directly, as the token choice and the PIN verification do, has to set both
    // fields itself.
    SlotSetEntry<SlotFnId::GetTokenInfo, SlotGetTokenInfo>(table);
    SlotSetEntry<SlotFnId::GenRand, SlotGenRand>(table);
    SlotSetEntry<SlotFnId::GetProtectKeyInfo, SlotGetProtectKeyInfo>(table);
    SlotSetEntry<SlotFnId::UpdateProtectKey, SlotUpdateProtectKey>(table);
    SlotSetEntry<SlotFnId::ChangeLabel, SlotChangeLabel>(table);
    SlotSetEntry<SlotFnId::GetCharSetList, SlotGetCharSetList>(table);
    SlotSetEntry<SlotFnId::GetCharSet, SlotGetCharSet>(table);
    SlotSetEntry<SlotFnId::SetCharSet, SlotSetCharSet>(table);
    SlotSetEntry<SlotFnId::GetLangIdList, SlotGetLangIdList>(table);
    SlotSetEntry<SlotFnId::GetLangId, SlotGetLangId>(table);
    SlotSetEntry<SlotFnId::SetLangId, SlotSetLangId>(table);
    SlotSetEntry<SlotFnId::GetPrdaId, SlotGetPrdaId>(table);
    SlotSetEntry<SlotFnId::GetChipSn, SlotGetChipSn>(table);
    SlotSetEntry<SlotFnId::SetWarningMsg, SlotSetWarningMsg>(table);
    SlotSetEntry<SlotFnId::GetCosFeatures, SlotGetCosFeatures>(table);
    SlotSetEntry<SlotFnId::GetMediaId, SlotGetMediaId>(table);
    SlotSetEntry<SlotFnId::SetFontType, SlotSetFontType>(table);
    SlotSetEntry<SlotFnId::GetFontType, SlotGetFontType>(table);
    SlotSetEntry<SlotFnId::SetParam, SlotSetParam>(table);
    SlotSetEntry<SlotFnId::GetParam, SlotGetParam>(table);
    SlotSetEntry<SlotFnId::SendApduPlus, SlotSendApduPlus>(table);
    SlotSetEntry<SlotFnId::InitTokenRemote, SlotInitTokenRemote>(table);
    // The Ex pair has ids of its own beside GetParam and SetParam, so neither pair replaces the
    // other.
    SlotSetEntry<SlotFnId::GetParamEx, SlotGetParamEx>(table);
    SlotSetEntry<SlotFnId::SetParamEx, SlotSetParamEx>(table);
    SlotSetEntry<SlotFnId::Set2GSignTimeOut, SlotSet2GSignTimeOut>(table);
    SlotSetEntry<SlotFnId::SendApdu, SlotSendApdu>(table);
    SlotSetEntry<SlotFnId::Reset, SlotReset>(table);
    SlotSetEntry<SlotFnId::FpRegister, SlotFpRegister>(table);
    SlotSetEntry<SlotFnId::FpUnregister, SlotFpUnregister>(table);
    // PIN verification also calls this function directly, with a null list, to learn how many
    // fingers are enrolled.
    SlotSetEntry<SlotFnId::FpEnum, SlotFpEnum>(table);
    SlotSetEntry<SlotFnId::FpEnumAlias, SlotFpEnumAlias>(table);
    SlotSetEntry<SlotFnId::FpGetAlias, SlotFpGetAlias>(table);
    SlotSetEntry<SlotFnId::ChangeMediaId, SlotChangeMediaId>(table);
}
