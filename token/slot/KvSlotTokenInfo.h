#pragma once
// The slot layer's token information record: driver entry 10 fills it, the slot layer hands it
// out through SlotGetTokenInfo, and the SKF and PKCS#11 faces and the edition's fillers read it.

#include <cstddef>
#include <cstdint>

// The token information record: the caller sets its first two words to the size and version.
constexpr uint32_t KV_TOKEN_INFO_SIZE = 588;
constexpr uint32_t KV_TOKEN_INFO_VERSION = 2;
// Last word: the state of the token's shared cache head, KV_TOKEN_STATE_BUILT once built.
constexpr uint32_t KV_TOKEN_INFO_STATE_OFFSET = 584;
constexpr uint32_t KV_TOKEN_STATE_BUILT = 2;

// Bits of the flags word.
constexpr uint32_t KV_TOK_INFO_INITIALISED = 0x400;
constexpr uint32_t KV_TOK_INFO_PIN_DEFAULT = 0x80000;

#pragma pack(push, 1)
struct BlkTokenInfoTag {
    uint32_t size;     // KV_TOKEN_INFO_SIZE
    uint32_t version;  // KV_TOKEN_INFO_VERSION
    char label[32];
    uint32_t labelLen;
    uint8_t serial[32];
    uint32_t serialLen;
    uint32_t zero;
    uint32_t userPinMin;
    uint32_t userPinMax;
    uint32_t userPinMaxTries;
    uint32_t userPinRemaining;
    uint32_t totalSpace;
    uint32_t freeSpace;
    uint32_t totalSpace2;
    uint32_t totalSpace3;
    uint32_t freeSpace2;
    uint32_t freeSpace3;
    uint32_t appDefault1;  // all ones: none
    uint32_t flags;
    char devicePath[260];
    uint32_t figuresFromSession;
    char manufacturer[64];
    uint32_t manufacturerLen;
    char issuer[64];
    uint32_t issuerLen;
    uint32_t hwVersion;  // device-information bytes 196 << 16 | 197
    uint32_t fwVersion;  // bytes 198 << 16 | 199
    uint32_t symmCaps;
    uint32_t asymCaps;
    uint32_t hashCaps;
    uint32_t devAuthAlgs;
    uint32_t transferData;  // transfer limit minus 105
    uint32_t transferLimit;
    uint16_t vendorId;
    uint16_t productId;
    uint32_t authKind;
    uint32_t devValue;
    uint32_t appDefault2;
    uint32_t appDefaultWord;
    uint32_t cacheState;
};
#pragma pack(pop)
static_assert(sizeof(BlkTokenInfoTag) == KV_TOKEN_INFO_SIZE, "token information record");
static_assert(offsetof(BlkTokenInfoTag, flags) == 128, "token information record");
static_assert(offsetof(BlkTokenInfoTag, figuresFromSession) == 392, "token information record");
static_assert(offsetof(BlkTokenInfoTag, hwVersion) == 532, "token information record");
static_assert(offsetof(BlkTokenInfoTag, vendorId) == 564, "token information record");
static_assert(offsetof(BlkTokenInfoTag, devValue) == 572, "token information record");
static_assert(offsetof(BlkTokenInfoTag, cacheState) == KV_TOKEN_INFO_STATE_OFFSET,
              "token information record");

uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info);
