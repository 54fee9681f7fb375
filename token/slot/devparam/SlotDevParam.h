#pragma once
// Slot functions on a whole token or its settings: token information and label, random numbers,
// the media id, raw commands and reset, token initialisation, extended parameters, the older
// settings the token driver does not offer, and fingerprint enrolment. Each one takes the device
// of its slot (library/SlotDevice.h), calls the token driver and gives the device back.
//
// Functions on a whole token take the bare slot id; fingerprint functions and parameters 7 and 8
// take an application handle (slot | application << 8). Results: 0xE0603004 bad or missing
// argument, 0xE060300C buffer too small, 0xE0603001 not offered by the token driver, 0xE0603109
// fingerprint index already enrolled; token driver and device-layer results pass through.
//
// Each slot function has a SlotCall_ stub (named without the Slot prefix) that reaches it through
// the process's slot client; outside the slot layer only the stubs are called.

#include <cstdint>

#include "KvSlotTokenInfo.h"

struct BlkTokFpAliasListTag;

// Token initialisation record, as the edition hook that fills it passes it. A PIN length of
// KV_SLOT_INIT_PIN_ABSENT means the PIN is not given.
constexpr uint32_t KV_SLOT_INIT_PIN_MAX = 64;
constexpr uint32_t KV_SLOT_INIT_PIN_ABSENT = 0xFFFFFFFF;
constexpr uint32_t KV_SLOT_INIT_LABEL_MAX = 32;
struct SlotInitTokenRecord {
    uint32_t kind;  // 0..3
    char adminPin[KV_SLOT_INIT_PIN_MAX];
    uint32_t adminPinLength;
    char userPin[KV_SLOT_INIT_PIN_MAX];
    uint32_t userPinLength;
    uint32_t keepUserPin;  // kind 1: keep the user PIN in the PIN cache
    char label[KV_SLOT_INIT_LABEL_MAX];
    uint32_t labelLength;
};

// Authorisation of a remote token initialisation: kind 0 with both data items.
struct SlotRemoteInitAuth {
    uint32_t kind;
    const uint8_t* request;
    uint32_t requestLength;
    const uint8_t* signature;
    uint32_t signatureLength;
};

// What SlotGetCosFeatures copies from the token driver's device record: the authentication-kind
// words always, the slot-layer feature area when the record is ready.
constexpr uint32_t KV_SLOT_COS_FEATURE_AREA = 292;
struct SlotCosFeatures {
    uint32_t authKind[3];
    uint8_t area[KV_SLOT_COS_FEATURE_AREA];
};

// Parameter ids of SlotGetParamEx / SlotSetParamEx.
constexpr uint32_t KV_SLOT_PARAM_BLOCK = 0;         // get: the 512-byte parameter block
constexpr uint32_t KV_SLOT_PARAM_HASH_DATA = 2;     // get: the data fed to a hash context
constexpr uint32_t KV_SLOT_PARAM_CLEAR_CACHE = 3;   // set: forget the application's cached PINs
constexpr uint32_t KV_SLOT_PARAM_EXT_CMD_MODE = 4;  // set: the driver's extended-command mode
constexpr uint32_t KV_SLOT_PARAM_CLEAR_E0 = 5;      // set: clear the device's E0 item
constexpr uint32_t KV_SLOT_PARAM_WRITE_E0 = 6;      // set: write the device's E0 item
constexpr uint32_t KV_SLOT_PARAM_RESET_LOGIN = 7;   // set: drop logged-in state and cached PINs
constexpr uint32_t KV_SLOT_PARAM_FINGER_LOGIN = 8;  // set: value = type << 24 | index
constexpr uint32_t KV_SLOT_PARAM_BLOCK_SIZE = 512;

// Fingerprint types and indexes.
constexpr uint32_t KV_SLOT_FP_USER = 6;
constexpr uint32_t KV_SLOT_FP_ADMIN = 7;
constexpr uint8_t KV_SLOT_FP_MAX_INDEX = 9;
constexpr uint8_t KV_SLOT_FP_ALL = 255;  // unregister only
constexpr uint32_t KV_SLOT_FP_ALIAS_MAX = 16;

// SlotGetTokenInfo (entry 8) is declared in KvSlotTokenInfo.h: driver entry 10 fills the record
// whose size and version words the caller set.
// Random numbers from the token, in pieces of 4 KiB, each under a hold of the device of its own
// (a caller that holds the device keeps it across all of them).
uint32_t SlotGenRand(uint32_t slot, uint8_t* buffer, uint32_t length);
// The label's length must lie within the edition profile's label limits.
uint32_t SlotChangeLabel(uint32_t slot, const char* label);
uint32_t SlotGetMediaId(uint32_t slot, uint8_t* id, uint32_t* length);
uint32_t SlotChangeMediaId(uint32_t slot, const uint8_t* id, uint32_t length);
uint32_t SlotGetChipSn(uint32_t slot, uint8_t* buffer, uint32_t* length);
// The certificate-authority id of the token's open record; an empty one gives 0xE0603001.
uint32_t SlotGetPrdaId(uint32_t slot, uint8_t* buffer, uint32_t* length);
uint32_t SlotSetWarningMsg(uint32_t slot, const char* text);
// Raw commands bypass the token driver's caches. The answer (status word not included) follows
// the output-buffer convention; without a response buffer the command is still sent and the
// answer's length reported. Every answer of the token fits the library's own room, so only the
// caller's buffer can be too short.
uint32_t SlotSendApdu(uint32_t slot, const uint8_t* apdu, uint32_t length, uint8_t* response,
                      uint32_t* responseLength);
uint32_t SlotSendApduPlus(uint32_t slot, const uint8_t* apdu, uint32_t length, uint8_t* response,
                          uint32_t* responseLength, uint32_t option);
uint32_t SlotReset(uint32_t slot, uint8_t* answer, uint32_t* length);
uint32_t SlotGetFontType(uint32_t slot, uint32_t* type);
uint32_t SlotSetFontType(uint32_t slot, uint32_t type);  // 16 or 24
uint32_t SlotGetCosFeatures(uint32_t slot, SlotCosFeatures* features);
uint32_t SlotInitToken(uint32_t slot, const SlotInitTokenRecord* record);
uint32_t SlotInitTokenRemote(uint32_t slot, const SlotRemoteInitAuth* auth,
                             const SlotInitTokenRecord* record, uint8_t* answer,
                             uint32_t* answerLength);
// value: the SlotHashHandle for id 2.
uint32_t SlotGetParamEx(uint32_t slot, uint32_t id, uint8_t* data, uint32_t* length,
                        uint32_t value);
uint32_t SlotSetParamEx(uint32_t handle, uint32_t id, const uint8_t* data, uint32_t length,
                        uint32_t value);

// Settings the token driver does not offer: after their argument checks they answer 0xE0603001.
uint32_t SlotGetProtectKeyInfo(uint32_t slot, uint8_t* info, uint32_t* length);
uint32_t SlotUpdateProtectKey(uint32_t slot, const uint8_t* key, uint32_t length);
uint32_t SlotGetCharSetList(uint32_t slot, uint32_t* list, uint32_t* count);
uint32_t SlotGetCharSet(uint32_t slot, uint32_t* charSet);
uint32_t SlotSetCharSet(uint32_t slot, uint32_t charSet);
uint32_t SlotGetLangIdList(uint32_t slot, uint32_t* list, uint32_t* count);
uint32_t SlotGetLangId(uint32_t slot, uint32_t* langId);
uint32_t SlotSetLangId(uint32_t slot, uint32_t langId);
uint32_t SlotSetParam(uint32_t slot, const uint8_t* param, uint32_t length);
uint32_t SlotGetParam(uint32_t slot, uint8_t* param, uint32_t* length);
uint32_t SlotSet2GSignTimeOut(uint32_t slot, uint32_t seconds);

// Fingerprints: type 6 user, 7 administrator; index 0..9.
uint32_t SlotFpRegister(uint32_t handle, uint32_t type, uint8_t index, uint32_t value,
                        const char* alias);
// Index 255 deletes every enrolled finger; an index not enrolled is left alone (result 0).
uint32_t SlotFpUnregister(uint32_t handle, uint32_t type, uint8_t index);
// Count convention with 1-byte elements (a null indexes gives the count).
uint32_t SlotFpEnum(uint32_t handle, uint32_t type, uint8_t* indexes, uint32_t* count);
// Text convention (the length counts the NUL); a null alias gives 17.
uint32_t SlotFpGetAlias(uint32_t handle, uint32_t type, uint8_t index, char* alias,
                        uint32_t* length);
// The list's first u32 is its capacity in bytes; it must hold the whole record.
uint32_t SlotFpEnumAlias(uint32_t handle, uint32_t type, BlkTokFpAliasListTag* list);

// Stubs through the slot client. SlotCall_GetTokenInfo writes the record's size and version
// words itself.
uint32_t SlotCall_GetTokenInfo(uint32_t slot, BlkTokenInfoTag* info);
uint32_t SlotCall_InitToken(uint32_t slot, const SlotInitTokenRecord* record);
uint32_t SlotCall_GenRand(uint32_t slot, uint8_t* buffer, uint32_t length);
uint32_t SlotCall_GetProtectKeyInfo(uint32_t slot, uint8_t* info, uint32_t* length);
uint32_t SlotCall_UpdateProtectKey(uint32_t slot, const uint8_t* key, uint32_t length);
uint32_t SlotCall_ChangeLabel(uint32_t slot, const char* label);
uint32_t SlotCall_GetCharSetList(uint32_t slot, uint32_t* list, uint32_t* count);
uint32_t SlotCall_GetCharSet(uint32_t slot, uint32_t* charSet);
uint32_t SlotCall_SetCharSet(uint32_t slot, uint32_t charSet);
uint32_t SlotCall_GetLangIdList(uint32_t slot, uint32_t* list, uint32_t* count);
uint32_t SlotCall_GetLangId(uint32_t slot, uint32_t* langId);
uint32_t SlotCall_SetLangId(uint32_t slot, uint32_t langId);
uint32_t SlotCall_GetPrdaId(uint32_t slot, uint8_t* buffer, uint32_t* length);
uint32_t SlotCall_GetChipSn(uint32_t slot, uint8_t* buffer, uint32_t* length);
uint32_t SlotCall_SetWarningMsg(uint32_t slot, const char* text);
uint32_t SlotCall_GetCosFeatures(uint32_t slot, SlotCosFeatures* features);
uint32_t SlotCall_GetMediaId(uint32_t slot, uint8_t* id, uint32_t* length);
uint32_t SlotCall_SetFontType(uint32_t slot, uint32_t type);
uint32_t SlotCall_GetFontType(uint32_t slot, uint32_t* type);
uint32_t SlotCall_SetParam(uint32_t slot, const uint8_t* param, uint32_t length);
uint32_t SlotCall_GetParam(uint32_t slot, uint8_t* param, uint32_t* length);
uint32_t SlotCall_SendApduPlus(uint32_t slot, const uint8_t* apdu, uint32_t length,
                               uint8_t* response, uint32_t* responseLength, uint32_t option);
uint32_t SlotCall_InitTokenRemote(uint32_t slot, const SlotRemoteInitAuth* auth,
                                  const SlotInitTokenRecord* record, uint8_t* answer,
                                  uint32_t* answerLength);
uint32_t SlotCall_GetParamEx(uint32_t slot, uint32_t id, uint8_t* data, uint32_t* length,
                             uint32_t value);
uint32_t SlotCall_SetParamEx(uint32_t handle, uint32_t id, const uint8_t* data, uint32_t length,
                             uint32_t value);
uint32_t SlotCall_Set2GSignTimeOut(uint32_t slot, uint32_t seconds);
uint32_t SlotCall_SendApdu(uint32_t slot, const uint8_t* apdu, uint32_t length, uint8_t* response,
                           uint32_t* responseLength);
uint32_t SlotCall_Reset(uint32_t slot, uint8_t* answer, uint32_t* length);
uint32_t SlotCall_FpRegister(uint32_t handle, uint32_t type, uint8_t index, uint32_t value,
                             const char* alias);
uint32_t SlotCall_FpUnregister(uint32_t handle, uint32_t type, uint8_t index);
uint32_t SlotCall_FpEnum(uint32_t handle, uint32_t type, uint8_t* indexes, uint32_t* count);
uint32_t SlotCall_FpEnumAlias(uint32_t handle, uint32_t type, BlkTokFpAliasListTag* list);
uint32_t SlotCall_FpGetAlias(uint32_t handle, uint32_t type, uint8_t index, char* alias,
                             uint32_t* length);
uint32_t SlotCall_ChangeMediaId(uint32_t slot, const uint8_t* id, uint32_t length);
