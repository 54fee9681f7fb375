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

#include "slot/KvSlotTokenInfo.h"
#include "slot/client/SlotClient.h"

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

// SlotCall_GetTokenInfo writes the record's size and version words itself: callers leave the
// header to the stub.
template <>
struct SlotStubPrologue<SlotFnId::GetTokenInfo> {
    static void Run(uint32_t slot, BlkTokenInfoTag* info);
};

// The slot functions of this group and their SlotCall_ stubs (SlotClient.h).
#define KV_SLOT_ENTRY KV_SLOT_DECLARE
#include "slot/devparam/SlotDevParamEntries.def"
#undef KV_SLOT_ENTRY
