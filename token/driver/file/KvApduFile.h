#pragma once
// File and container commands of an application (all on the direct path).

#include <cstdint>

#include "driver/apdu/KvApdu.h"

// GM/T 0016 FILEATTRIBUTE, host order.
struct BlkTokenFileAttrTag {
    char name[32];
    uint32_t size;
    uint32_t readRights;
    uint32_t writeRights;
};
static_assert(sizeof(BlkTokenFileAttrTag) == 44, "file attribute record");

// Forms of 80 30: the long one has a 64-byte name field.
constexpr uint32_t KV_FILE_FORM_SHORT = 0;
constexpr uint32_t KV_FILE_FORM_LONG = 1;

uint32_t KvApduFileCreate(uint32_t device, uint32_t app, uint32_t form,
                          const BlkTokenFileAttrTag* attr);
uint32_t KvApduFileDelete(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length);
// The names as a multi-string, output-buffer rule.
uint32_t KvApduFileList(uint32_t device, uint32_t app, uint8_t* out, uint32_t* outLen);
// The record gets the name and the three numbers; an answer of other than 12 bytes is
// malformed and leaves it unchanged.
uint32_t KvApduFileGetInfo(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                           BlkTokenFileAttrTag* attr);
// Offsets up to 24 bits (bits 16 to 23 travel in P2); counts up to 0xFFFF.
uint32_t KvApduFileRead(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                        uint32_t offset, uint32_t count, uint8_t* out, uint32_t* outLen);
uint32_t KvApduFileWrite(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                         uint32_t offset, const uint8_t* data, uint32_t count);

// The 19-byte answer of 80 4A, host order.
#pragma pack(push, 1)
struct BlkTokenCntInfoTag {
    uint8_t byte0;
    uint32_t signKeyWord;  // low byte non-zero: the signing key pair exists
    uint32_t exchKeyWord;  // low byte non-zero: the exchange key pair exists
    uint8_t signCert;      // 1: a signing certificate is stored
    uint8_t exchCert;
    uint32_t word11;
    uint32_t word15;
};
#pragma pack(pop)
static_assert(sizeof(BlkTokenCntInfoTag) == 19, "container information record");

// 80 40; a container that exists already (6E02) is opened instead.
uint32_t KvApduCntCreate(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                         uint32_t* cnt);
uint32_t KvApduCntOpen(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                       uint32_t* cnt);
uint32_t KvApduCntClose(uint32_t device, uint32_t app, uint32_t cnt);
// Multi-string of names; none (6A94) gives one zero byte.
uint32_t KvApduCntEnum(uint32_t device, uint32_t app, uint8_t* out, uint32_t* outLen);
uint32_t KvApduCntDelete(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length);
// The record is cleared; an answer longer than 19 bytes is malformed.
uint32_t KvApduCntGetInfo(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                          BlkTokenCntInfoTag* info);
// Certificates of one side (key specification 1 exchange, 2 signing).
uint32_t KvApduWriteCert(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                         const uint8_t* cert, uint32_t length);
uint32_t KvApduReadCert(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                        uint8_t* out, uint32_t* outLen);
