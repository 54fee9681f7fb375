#pragma once
// Commands that concern the token as a whole: device information (cached per device and
// process), label, random numbers, device authentication and its key, remote unblock, and the
// device-level queries that need no APDU of their own.
//
// Conventions and results as in KvApdu.h. The device information is kept in device attribute
// KV_DEV_ATTR_BLOB (256) of the slot; dropping that attribute forces a new read.

#include <cstddef>
#include <cstdint>

#include "driver/apdu/KvApdu.h"

// The 288-byte answer of 80 04, with the numbers turned into host order.
struct BlkTokenDevInfoTag {
    uint8_t reserved0[4];
    char manufacturer[64];
    char issuer[64];
    char label[32];
    char serial[32];
    uint8_t version[4];  // version[0]: the device version of the authentication commands
    uint32_t symmCaps;
    uint32_t asymCaps;
    uint32_t hashCaps;
    uint32_t devAuthAlgs;
    uint32_t totalSpace;
    uint32_t freeSpace;
    uint16_t transferLimit;  // kept within [KV_TOK_TRANSFER_MIN, KV_TOK_TRANSFER_MAX]
    uint16_t authKind;       // 3: the token has a fingerprint sensor
    uint16_t devValue;
    uint8_t appDefault1;
    uint8_t appDefault2;
    uint16_t appDefaultWord;
    uint8_t reserved1[54];
};
static_assert(sizeof(BlkTokenDevInfoTag) == 288, "device information record");
static_assert(offsetof(BlkTokenDevInfoTag, symmCaps) == 200, "device information layout");
static_assert(offsetof(BlkTokenDevInfoTag, transferLimit) == 224, "device information layout");
static_assert(offsetof(BlkTokenDevInfoTag, appDefaultWord) == 232, "device information layout");

// A token's transfer limit is trusted only within these bounds: one cipher block, and what an
// answer of the 4,096-byte buffer can hold beside its status word.
constexpr uint16_t KV_TOK_TRANSFER_MIN = 16;
constexpr uint16_t KV_TOK_TRANSFER_MAX = 4094;

// The device information: the cached record, or 80 04 (direct) on the first call. *out points
// into the device attribute and stays valid until the attribute is dropped. An answer of other
// than 288 bytes is malformed; a failure leaves no record behind.
uint32_t KvApduGetDevInfo(uint32_t device, BlkTokenDevInfoTag** out);
// A copy of the record into a 288-byte buffer.
uint32_t KvTokCopyDevInfo(uint32_t device, uint8_t* buffer);

// 80 02 (direct): label of 1 to 32 bytes.
uint32_t KvApduSetLabel(uint32_t device, const uint8_t* label, uint32_t length);
// 80 50 until count bytes arrived: hooked and direct. A short answer gives KV_ERR_INVALID_DATA
// (the bytes already received stay in the buffer).
uint32_t KvApduGenRandom(uint32_t device, uint8_t* buffer, uint32_t count);
uint32_t KvApduGenRandomDirect(uint32_t device, uint8_t* buffer, uint32_t count);

// 80 10 (hooked): device authentication with SM1, SSF33 or SM4 (KvSymmAlgId bit); the
// algorithm code depends on the device version.
uint32_t KvApduDevAuth(uint32_t device, uint32_t symmBit, const uint8_t* data, uint32_t length,
                       uint32_t devVersion);
// 84 12 (hooked): a new device-authentication key, at most 255 bytes; a key of exactly 16 bytes
// goes as 80 12 00 FF whatever the algorithm.
uint32_t KvApduChangeDevAuthKey(uint32_t device, uint32_t symmBit, const uint8_t* key,
                                uint32_t length);
// 84 12 (hooked) with a protected key block and the version's algorithm code.
uint32_t KvApduChangeDevAuthKeyEx(uint32_t device, uint32_t symmBit, const uint8_t* block,
                                  uint32_t length, uint32_t devVersion);

// 80 3B 02 (hooked): the remote-unblock parameters. The C0 item (tag, u16 length, value) goes
// out by the output-buffer rule, 64 bytes of the C1 item's value to param64.
uint32_t KvApduGetRemoteAuthParam(uint32_t device, uint32_t app, const uint8_t* data,
                                  uint32_t length, uint8_t* out, uint32_t* outLen,
                                  uint8_t* param64);
// 80 3B 03 (hooked): remote unblock with the entry's SM2 ciphertext.
uint32_t KvApduUnblockPinRemote(uint32_t device, uint32_t app, KvHashAlgId hash,
                                const uint8_t* data, uint32_t dataLen, const uint8_t* cipher,
                                uint32_t cipherLen);

// The transport's receive-only exchange (a reset), its answer by the output-buffer rule.
uint32_t KvTokResetDevice(uint32_t device, uint8_t* out, uint32_t* outLen);
uint32_t KvTokReadVidPid(uint32_t device, uint16_t* vendorId, uint16_t* productId);
// The edition's serial-number hook (KvTokenHooks slot 1).
uint32_t KvTokGetSerial(uint32_t device, uint8_t* buffer, uint32_t* length);
