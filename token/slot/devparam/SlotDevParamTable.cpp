// The device-level, parameter and fingerprint entries of the slot table.

#include "SlotDevParam.h"
#include "SlotTableGroups.h"

void SlotFillDevParamEntries(SlotFunctionList& table) {
    SlotSetEntry(table, SlotFnId::InitToken, SlotInitToken);
    SlotSetEntry(table, SlotFnId::GetTokenInfo, SlotGetTokenInfo);
    SlotSetEntry(table, SlotFnId::GenRand, SlotGenRand);
    SlotSetEntry(table, SlotFnId::GetProtectKeyInfo, SlotGetProtectKeyInfo);
    SlotSetEntry(table, SlotFnId::UpdateProtectKey, SlotUpdateProtectKey);
    SlotSetEntry(table, SlotFnId::ChangeLabel, SlotChangeLabel);
    SlotSetEntry(table, SlotFnId::GetCharSetList, SlotGetCharSetList);
    SlotSetEntry(table, SlotFnId::GetCharSet, SlotGetCharSet);
    SlotSetEntry(table, SlotFnId::SetCharSet, SlotSetCharSet);
    SlotSetEntry(table, SlotFnId::GetLangIdList, SlotGetLangIdList);
    SlotSetEntry(table, SlotFnId::GetLangId, SlotGetLangId);
    SlotSetEntry(table, SlotFnId::SetLangId, SlotSetLangId);
    SlotSetEntry(table, SlotFnId::GetPrdaId, SlotGetPrdaId);
    SlotSetEntry(table, SlotFnId::GetChipSn, SlotGetChipSn);
    SlotSetEntry(table, SlotFnId::SetWarningMsg, SlotSetWarningMsg);
    SlotSetEntry(table, SlotFnId::GetCosFeatures, SlotGetCosFeatures);
    SlotSetEntry(table, SlotFnId::GetMediaId, SlotGetMediaId);
    SlotSetEntry(table, SlotFnId::SetFontType, SlotSetFontType);
    SlotSetEntry(table, SlotFnId::GetFontType, SlotGetFontType);
    SlotSetEntry(table, SlotFnId::SetParam, SlotSetParam);
    SlotSetEntry(table, SlotFnId::GetParam, SlotGetParam);
    SlotSetEntry(table, SlotFnId::SendApduPlus, SlotSendApduPlus);
    SlotSetEntry(table, SlotFnId::InitTokenRemote, SlotInitTokenRemote);
    SlotSetEntry(table, SlotFnId::GetParamEx, SlotGetParamEx);
    SlotSetEntry(table, SlotFnId::SetParamEx, SlotSetParamEx);
    SlotSetEntry(table, SlotFnId::Set2GSignTimeOut, SlotSet2GSignTimeOut);
    SlotSetEntry(table, SlotFnId::SendApdu, SlotSendApdu);
    SlotSetEntry(table, SlotFnId::Reset, SlotReset);
    SlotSetEntry(table, SlotFnId::FpRegister, SlotFpRegister);
    SlotSetEntry(table, SlotFnId::FpUnregister, SlotFpUnregister);
    SlotSetEntry(table, SlotFnId::FpEnum, SlotFpEnum);
    SlotSetEntry(table, SlotFnId::FpEnumAlias, SlotFpEnumAlias);
    SlotSetEntry(table, SlotFnId::FpGetAlias, SlotFpGetAlias);
    SlotSetEntry(table, SlotFnId::ChangeMediaId, SlotChangeMediaId);
}
