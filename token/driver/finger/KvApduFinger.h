#pragma once
// Fingerprint commands (CLA 80 INS 57, the sub-function in P1) of tokens with a sensor, and the
// poll that fetches the answer of a running enrolment or verification.
//
// app: application id; type: the fingerprint type byte. Conventions and results as in
// KvApdu.h; the flows that poll and interpret progress live with the driver's entries.

#include <cstddef>
#include <cstdint>

#include "driver/apdu/KvApdu.h"

constexpr uint32_t KV_FP_TYPE_ALL = 0xFF;
constexpr uint32_t KV_FP_INDEX_ALL = 0xFF;
constexpr uint32_t KV_FP_MAX_ENTRIES = 10;
constexpr uint32_t KV_FP_ALIAS_LEN = 16;

struct BlkTokFpEntryTag {
    uint8_t index;
    uint8_t alias[KV_FP_ALIAS_LEN];
    uint8_t zero;
};

// One fingerprint type's enrolled fingerprints (186 bytes).
struct BlkTokFpGroupTag {
    uint8_t type;
    uint8_t count;
    uint8_t hasAliases;
    uint8_t zero[3];
    BlkTokFpEntryTag entries[KV_FP_MAX_ENTRIES];
};
static_assert(sizeof(BlkTokFpGroupTag) == 186, "fingerprint group record");

// What the enrolment entry passes, host order.
#pragma pack(push, 1)
struct BlkTokFpEnrolTag {
    char alias[17];  // text, at most 16 bytes
    uint16_t value1;
    uint16_t value2;
    uint32_t withValue3;
    uint32_t value3;  // its low 16 bits are sent
};
#pragma pack(pop)
static_assert(offsetof(BlkTokFpEnrolTag, withValue3) == 21, "enrolment record layout");

// 80 57 00 (hooked): groups into the caller's records (*count in: records held, out: records
// filled, at least 1). None enrolled (6A83): the first record cleared with the type (for all
// types a second one, when held, with type 1), *count unchanged, result 0.
uint32_t KvApduFpEnum(uint32_t device, uint32_t app, uint32_t type, bool aliases,
                      BlkTokFpGroupTag* groups, uint32_t* count);
// 80 57 01 (hooked): the outputs are optional; the default flag is handed out as 2 or 0.
uint32_t KvApduFpGetInfo(uint32_t device, uint32_t app, uint32_t type, bool reset,
                         uint32_t* remaining, uint32_t* maximum, uint32_t* defaultFlag);
// 80 57 02 (hooked): starts an enrolment.
uint32_t KvApduFpRegister(uint32_t device, uint32_t app, uint32_t type, uint32_t index,
                          const BlkTokFpEnrolTag* params);
// 80 57 03 (hooked): starts a verification; asking for the released value falls back to the
// plain form when the token does not release one (6A86).
uint32_t KvApduFpVerify(uint32_t device, uint32_t app, uint32_t type, bool releasedValue);
// 80 57 04 (hooked): one fingerprint, or every one of the type with KV_FP_INDEX_ALL.
uint32_t KvApduFpDelete(uint32_t device, uint32_t app, uint32_t type, uint32_t index);
// 80 57 05 (direct): cancels the running operation.
uint32_t KvApduFpCancel(uint32_t device);
// 80 57 0B (direct): an alias cut to 16 bytes.
uint32_t KvApduFpSetAlias(uint32_t device, uint32_t app, uint32_t type, uint32_t index,
                          const uint8_t* alias, uint32_t length);
// 80 57 0D (hooked): the cached 24-byte credential. Refused (6A83, 6A8C):
// KV_ERR_TOK_FP_CACHE_REFUSED; wrong (6300): KV_ERR_CARD_BASE | 0x63C0.
constexpr uint32_t KV_FP_CREDENTIAL_LEN = 24;
uint32_t KvApduFpCacheVerify(uint32_t device, uint32_t app, uint32_t type, KvHashAlgId hash,
                             const uint8_t* credential, uint32_t length);

// The poll (hooked): sends nothing to the token, fetches the answer of the pending command,
// waiting up to 1,300 ms while the token is busy.
constexpr uint32_t KV_FP_POLL_MS = 1300;
uint32_t KvApduFpPoll(uint32_t device, uint8_t* answer, uint32_t* answerLen);
