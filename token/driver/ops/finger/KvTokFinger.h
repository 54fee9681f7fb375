#pragma once
// Fingerprint entries: enrolment and verification run on the device while the user touches
// the sensor; the driver starts the operation, shows a confirm-on-device dialog and polls the
// device until a verdict, a time-out or a cancel, feeding the dialog with progress. A verified
// finger can release a 24-byte credential that the slot layer caches and later proves with an
// HMAC over the token's challenge.

#include <cstdint>

#include "platform/base/KvResult.h"

struct tagBlkUiParam;

// The slot layer's alias list record.
#pragma pack(push, 1)
struct BlkTokFpAliasEntryTag {
    uint8_t index;
    char alias[17];
    uint8_t keep[4];
};
struct BlkTokFpAliasListTag {
    uint8_t head[8];
    uint32_t pinType;
    uint8_t count;
    uint8_t pad[4];
    BlkTokFpAliasEntryTag entries[10];
};
#pragma pack(pop)
static_assert(sizeof(BlkTokFpAliasEntryTag) == 22, "alias entry");

// Poll states.
constexpr uint32_t KV_FP_STATE_NONE = 0;
constexpr uint32_t KV_FP_STATE_WAITING = 1;
constexpr uint32_t KV_FP_STATE_TIMEOUT = 2;
constexpr uint32_t KV_FP_STATE_DONE = 3;
constexpr uint32_t KV_FP_STATE_CANCELLED = 4;

uint32_t KvTokFpRegister(uint32_t device, uint32_t session, uint32_t type, uint32_t index,
                         uint32_t enrolValue, const char* alias);
uint32_t KvTokFpUnregister(uint32_t device, uint32_t session, uint32_t type, uint32_t index);
uint32_t KvTokFpEnum(uint32_t device, uint32_t session, uint32_t type, uint8_t* indexes,
                     uint32_t* count);
uint32_t KvTokFpGetAlias(uint32_t device, uint32_t session, uint32_t type, uint8_t index,
                         uint8_t* out, uint32_t* length);
uint32_t KvTokFpEnumAlias(uint32_t device, uint32_t session, uint32_t type,
                          BlkTokFpAliasListTag* out);
uint32_t KvTokFpVerify(uint32_t device, uint32_t session, uint32_t type, uint32_t attempts,
                       uint8_t* credential, uint32_t* length);
uint32_t KvTokFpCacheVerify(uint32_t device, uint32_t session, uint32_t type,
                            const uint8_t* credential, uint32_t length);
uint32_t KvTokFpSetAlias(uint32_t device, uint32_t session, uint32_t type, uint32_t index,
                         const char* alias);

uint32_t KvTokFpPoll(uint32_t device, uint32_t* state, uint8_t* answer, uint32_t* answerLen);
uint32_t KvTokFpWaitStep(uint32_t device, tagBlkUiParam* record, void* answer, uint32_t* answerLen,
                         uint32_t* again);
void KvTokFpCancelCb(uint32_t device);

// KvTokenHooks slots 9 and 10.
uint32_t KvEdGetProfilePair(uint32_t device, uint32_t kind, uint32_t* first, uint32_t* second);
uint32_t KvEdUiCountdown(uint32_t device, uint32_t value, tagBlkUiParam* record);
