#pragma once
// Driver entries that bracket a device's life and answer for the token as a whole: open and
// close, the change tracking run at every device acquisition and release, random numbers,
// label, warning text, media id, raw commands, reset and initialisation.

#include <cstdint>

constexpr uint32_t KV_TOK_OPEN_HEAD = 16;
constexpr uint32_t KV_TOK_OPEN_RECORD = 112;
constexpr uint32_t KV_TOK_ATTR_WARNING = 260;
constexpr uint32_t KV_TOK_LABEL_MAX = 32;

uint32_t KvTokOpen(uint32_t device, uint8_t* head16, uint8_t* record112);
uint32_t KvTokClose(uint32_t device, uint32_t flag);
// At a hold's release: the hold's own changes go into the cache's witness of the token
// (KvTokCacheTrust.h), then the cache is stamped.
uint32_t KvTokTouch(uint32_t device);
// At an acquisition: a cache that the trust rule no longer trusts is checked against the token
// first (what another host session changed then shows as a content change), then the bits of
// the counters other processes advanced. resetOnly: only the repair of a cache left half built.
uint32_t KvTokGetChangeFlags(uint32_t device, uint32_t resetOnly, uint32_t* bits);
uint32_t KvTokSetChangeFlags(uint32_t device, uint32_t bits);
uint32_t KvTokApplyChanges(uint32_t device, uint32_t bits);
// Whether this process has seen every change recorded on the device's token (KvTokGetChangeFlags
// would report none) and the cache is still trusted to be true of the token (no check due),
// asked without the device lock; false for a device without an open cache. The caller keeps the
// device from being closed meanwhile.
bool KvTokChangesSeen(uint32_t device);
uint32_t KvTokGetVidPid(uint32_t device, uint16_t* vendorId, uint16_t* productId);
uint32_t KvTokInitToken(uint32_t device, const void* parameter);
uint32_t KvTokGenRand(uint32_t device, uint8_t* out, uint32_t count);
uint32_t KvTokChangeLabel(uint32_t device, const uint8_t* label, uint32_t length);
uint32_t KvTokSetWarningMsg(uint32_t device, const char* text);
uint32_t KvTokGetWarningMsg(uint32_t device, char* out, uint32_t* length);
uint32_t KvTokGetMediaId(uint32_t device, uint8_t* out, uint32_t* length);
uint32_t KvTokSendApdu(uint32_t device, uint32_t hooked, const uint8_t* command, uint32_t length,
                       uint8_t* answer, uint32_t* answerLen);
uint32_t KvTokReset(uint32_t device, uint8_t* answer, uint32_t* length);

// KvTokenHooks slots 1 and 2.
uint32_t KvEdGetSerialNumber(uint32_t device, uint8_t* out, uint32_t* length);
uint32_t KvEdGetRandom(uint32_t device, uint32_t hookPath, uint8_t* out, uint32_t count);
