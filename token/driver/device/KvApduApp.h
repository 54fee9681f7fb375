#pragma once
// Application commands: create, list, delete, open and close, with the records they carry.

#include <cstddef>
#include <cstdint>

#include "driver/apdu/KvApdu.h"

// The 80-byte creation record, filled in host order; the builders send it big-endian and
// turn the caller's record in place.
struct BlkTokenAppRecordTag {
    char name[32];
    uint8_t adminPin[16];
    uint32_t adminTries;
    uint8_t userPin[16];
    uint32_t userTries;
    uint32_t createRights;
    uint8_t devDefault1;
    uint8_t devDefault2;
    uint16_t devDefaultWord;
};
static_assert(sizeof(BlkTokenAppRecordTag) == 80, "application record");
static_assert(offsetof(BlkTokenAppRecordTag, userTries) == 68, "application record layout");

// Writes a PIN into a 16-byte field of the record, NUL-padded. A longer PIN is refused with
// KV_ERR_TOK_PIN_TOO_LONG: cut, it would lock its owner out.
uint32_t KvTokAppRecordSetPin(uint8_t* field16, const uint8_t* pin, uint32_t length);
// Turns the record's numbers into big-endian, in place.
void KvTokAppRecordToWire(BlkTokenAppRecordTag* record);

// The 18-byte record of 80 26, in host order.
#pragma pack(push, 1)
struct BlkTokenAppOpenTag {
    uint32_t firstWord;
    uint8_t byte4;
    uint8_t byte5;
    uint16_t word6;
    uint16_t appId;
    uint32_t hasExtra;    // 1 when the answer was longer than 10 bytes
    uint32_t extraValue;  // answer byte 11 when hasExtra
};
#pragma pack(pop)
static_assert(sizeof(BlkTokenAppOpenTag) == 18, "application open record");

// 80 20 (hooked).
uint32_t KvApduAppCreate(uint32_t device, BlkTokenAppRecordTag* record);
// 80 22 (direct): the names as a multi-string, output-buffer rule; none gives one zero byte.
uint32_t KvApduAppEnum(uint32_t device, uint8_t* out, uint32_t* outLen);
// 80 24 (direct).
uint32_t KvApduAppDelete(uint32_t device, const uint8_t* name, uint32_t length);
// 80 26 (direct).
uint32_t KvApduAppOpen(uint32_t device, const uint8_t* name, uint32_t length,
                       BlkTokenAppOpenTag* record);
// 80 28 (direct); the token's answer is not reported.
uint32_t KvApduAppClose(uint32_t device, uint32_t app);

// Names of applications and containers.
constexpr uint32_t KV_TOK_NAME_MAX = 64;
inline bool KvTokNameOk(const uint8_t* name, uint32_t length) {
    return name != nullptr && length >= 1 && length <= KV_TOK_NAME_MAX;
}

// A multi-string answer (NUL-terminated names, a final extra NUL) by the output-buffer rule;
// the status word that means "none" (0 where the token has none) gives the one-byte empty
// list. An answer without its final NUL is malformed.
uint32_t KvApduNameList(uint32_t rc, uint32_t emptyStatus, const uint8_t* answer, uint32_t length,
                        uint8_t* out, uint32_t* outLen);
