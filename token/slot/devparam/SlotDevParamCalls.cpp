// The slot client stubs of this group: each reaches its slot function through the
// process's loaded table.

#include "KvTokTokenInfo.h"
#include "SlotClient.h"
#include "SlotDevParam.h"

uint32_t SlotCall_GetTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    // Callers leave the record's header to the stub.
    if (info != nullptr) {
        info->size = KV_TOKEN_INFO_SIZE;
        info->version = KV_TOKEN_INFO_VERSION;
    }
    return SLOT_CALL(GetTokenInfo, slot, info);
}

uint32_t SlotCall_InitToken(uint32_t slot, const SlotInitTokenRecord* record) {
    return SLOT_CALL(InitToken, slot, record);
}

uint32_t SlotCall_GenRand(uint32_t slot, uint8_t* buffer, uint32_t length) {
    return SLOT_CALL(GenRand, slot, buffer, length);
}

uint32_t SlotCall_GetProtectKeyInfo(uint32_t slot, uint8_t* info, uint32_t* length) {
    return SLOT_CALL(GetProtectKeyInfo, slot, info, length);
}

uint32_t SlotCall_UpdateProtectKey(uint32_t slot, const uint8_t* key, uint32_t length) {
    return SLOT_CALL(UpdateProtectKey, slot, key, length);
}

uint32_t SlotCall_ChangeLabel(uint32_t slot, const char* label) {
    return SLOT_CALL(ChangeLabel, slot, label);
}

uint32_t SlotCall_GetCharSetList(uint32_t slot, uint32_t* list, uint32_t* count) {
    return SLOT_CALL(GetCharSetList, slot, list, count);
}

uint32_t SlotCall_GetCharSet(uint32_t slot, uint32_t* charSet) {
    return SLOT_CALL(GetCharSet, slot, charSet);
}

uint32_t SlotCall_SetCharSet(uint32_t slot, uint32_t charSet) {
    return SLOT_CALL(SetCharSet, slot, charSet);
}

uint32_t SlotCall_GetLangIdList(uint32_t slot, uint32_t* list, uint32_t* count) {
    return SLOT_CALL(GetLangIdList, slot, list, count);
}

uint32_t SlotCall_GetLangId(uint32_t slot, uint32_t* langId) {
    return SLOT_CALL(GetLangId, slot, langId);
}

uint32_t SlotCall_SetLangId(uint32_t slot, uint32_t langId) {
    return SLOT_CALL(SetLangId, slot, langId);
}

uint32_t SlotCall_GetPrdaId(uint32_t slot, uint8_t* buffer, uint32_t* length) {
    return SLOT_CALL(GetPrdaId, slot, buffer, length);
}

uint32_t SlotCall_GetChipSn(uint32_t slot, uint8_t* buffer, uint32_t* length) {
    return SLOT_CALL(GetChipSn, slot, buffer, length);
}

uint32_t SlotCall_SetWarningMsg(uint32_t slot, const char* text) {
    return SLOT_CALL(SetWarningMsg, slot, text);
}

uint32_t SlotCall_GetCosFeatures(uint32_t slot, SlotCosFeatures* features) {
    return SLOT_CALL(GetCosFeatures, slot, features);
}

uint32_t SlotCall_GetMediaId(uint32_t slot, uint8_t* id, uint32_t* length) {
    return SLOT_CALL(GetMediaId, slot, id, length);
}

uint32_t SlotCall_SetFontType(uint32_t slot, uint32_t type) {
    return SLOT_CALL(SetFontType, slot, type);
}

uint32_t SlotCall_GetFontType(uint32_t slot, uint32_t* type) {
    return SLOT_CALL(GetFontType, slot, type);
}

uint32_t SlotCall_SetParam(uint32_t slot, const uint8_t* param, uint32_t length) {
    return SLOT_CALL(SetParam, slot, param, length);
}

uint32_t SlotCall_GetParam(uint32_t slot, uint8_t* param, uint32_t* length) {
    return SLOT_CALL(GetParam, slot, param, length);
}

uint32_t SlotCall_SendApduPlus(uint32_t slot, const uint8_t* apdu, uint32_t length,
                               uint8_t* response, uint32_t* responseLength, uint32_t option) {
    return SLOT_CALL(SendApduPlus, slot, apdu, length, response, responseLength, option);
}

uint32_t SlotCall_InitTokenRemote(uint32_t slot, const SlotRemoteInitAuth* auth,
                                  const SlotInitTokenRecord* record, uint8_t* answer,
                                  uint32_t* answerLength) {
    return SLOT_CALL(InitTokenRemote, slot, auth, record, answer, answerLength);
}

uint32_t SlotCall_GetParamEx(uint32_t slot, uint32_t id, uint8_t* data, uint32_t* length,
                             uint32_t value) {
    return SLOT_CALL(GetParamEx, slot, id, data, length, value);
}

uint32_t SlotCall_SetParamEx(uint32_t handle, uint32_t id, const uint8_t* data, uint32_t length,
                             uint32_t value) {
    return SLOT_CALL(SetParamEx, handle, id, data, length, value);
}

uint32_t SlotCall_Set2GSignTimeOut(uint32_t slot, uint32_t seconds) {
    return SLOT_CALL(Set2GSignTimeOut, slot, seconds);
}

uint32_t SlotCall_SendApdu(uint32_t slot, const uint8_t* apdu, uint32_t length, uint8_t* response,
                           uint32_t* responseLength) {
    return SLOT_CALL(SendApdu, slot, apdu, length, response, responseLength);
}

uint32_t SlotCall_Reset(uint32_t slot, uint8_t* answer, uint32_t* length) {
    return SLOT_CALL(Reset, slot, answer, length);
}

uint32_t SlotCall_FpRegister(uint32_t handle, uint32_t type, uint8_t index, uint32_t value,
                             const char* alias) {
    return SLOT_CALL(FpRegister, handle, type, index, value, alias);
}

uint32_t SlotCall_FpUnregister(uint32_t handle, uint32_t type, uint8_t index) {
    return SLOT_CALL(FpUnregister, handle, type, index);
}

uint32_t SlotCall_FpEnum(uint32_t handle, uint32_t type, uint8_t* indexes, uint32_t* count) {
    return SLOT_CALL(FpEnum, handle, type, indexes, count);
}

uint32_t SlotCall_FpEnumAlias(uint32_t handle, uint32_t type, BlkTokFpAliasListTag* list) {
    return SLOT_CALL(FpEnumAlias, handle, type, list);
}

uint32_t SlotCall_FpGetAlias(uint32_t handle, uint32_t type, uint8_t index, char* alias,
                             uint32_t* length) {
    return SLOT_CALL(FpGetAlias, handle, type, index, alias, length);
}

uint32_t SlotCall_ChangeMediaId(uint32_t slot, const uint8_t* id, uint32_t length) {
    return SLOT_CALL(ChangeMediaId, slot, id, length);
}
