#pragma once
// The device access layer: the token library's only road to a token.
//
// The tokens attached to the computer appear as device slots 1 to 32 that every process using
// the library sees with the same numbers: a device's name (bus, port chain, class, interface)
// is recorded in a table shared by all processes, and a device that leaves and comes back
// under the same name gets its slot again. Per slot the layer offers open and close, presence,
// a cross-process lock (a named mutex that a dying holder frees at once), attributes, storage
// for the upper layers' per-device records, and the exchange of one command with its answer.
//
// Plain functions over process-wide state, no thread of their own; callers serialise
// KvDevInit, KvDevFinal and KvDevRefresh, and hold the slot's lock (KvDevLock) around every
// exchange on it. Results: 0, the 0xE06010xx codes of KvDevResult.h, the token's status word
// as KV_ERR_CARD_BASE | SW, or a common-library failure passed through.

#include <cstdint>

#include "base/KvEditionProfile.h"
#include "base/usb/KvUsbWaitBudget.h"

constexpr uint32_t KV_DEV_SLOTS = 32;

// Transport types (stored in the shared table) and the KvDevConfig flag bit of each.
constexpr uint32_t KV_DEV_TYPE_HID = 1;
constexpr uint32_t KV_DEV_TYPE_CCID = 2;
constexpr uint32_t KV_DEV_TYPE_MASS_STORAGE = 4;
constexpr uint32_t KV_DEV_TYPE_TEST = 128;
constexpr uint32_t KV_DEV_TYPE_ANY = 256;

// KvDevGetState.
constexpr uint32_t KV_DEV_STATE_PRESENT = 1;
constexpr uint32_t KV_DEV_STATE_ABSENT = 8;

// Attribute ids.
constexpr uint32_t KV_DEV_ATTR_NAME = 3;     // get: the device name (text)
constexpr uint32_t KV_DEV_ATTR_FLAGS = 4;    // get: the slot's table flags (u32)
constexpr uint32_t KV_DEV_ATTR_VIDPID = 5;   // get: VID << 16 | PID (u32)
constexpr uint32_t KV_DEV_ATTR_SPLIT = 6;    // set: non-zero u32 makes extended APDUs ENVELOPEs
constexpr uint32_t KV_DEV_ATTR_VARIANT = 7;  // get: protocol variant (u32)
constexpr uint32_t KV_DEV_ATTR_BLOB = 256;   // 256 to 263: the upper layers' per-process blobs
constexpr uint32_t KV_DEV_BLOBS = 8;

uint32_t KvDevInit(const KvDevConfig* config);
uint32_t KvDevFinal();
// Closes the slots whose device is gone and opens slots for new devices; reports both lists by
// the output-buffer convention (counts of u32 elements). A removed list that does not fit
// gives KV_ERR_BUFFER_TOO_SMALL and nothing is enumerated.
uint32_t KvDevRefresh(uint32_t* removed, uint32_t* removedCount, uint32_t* added,
                      uint32_t* addedCount);
// Mode 1: the slots in use in the table and open in this process; other modes all 32 numbers.
// `slots` holds 32 entries.
uint32_t KvDevList(uint32_t mode, uint32_t* slots, uint32_t* count);
uint32_t KvDevGetState(uint32_t slot, uint32_t* state);
// Which plugging-in of the device this process's channel talks to: the same in every process
// while the device stays attached, another once it was unplugged and plugged in again (USB gives
// a device that arrives a new address on its bus). What a token forgot when it lost power (open
// applications, verified PINs) is told by it. 0xE0601001 when the slot is not open here.
uint32_t KvDevAttachment(uint32_t slot, uint32_t* attachment);
uint32_t KvDevClose(uint32_t slot);
// Closes this process's channel of a slot and nothing else: the slot stays in use in the shared
// table for the other processes, and this process's next refresh finds the device again and
// reports it added. For a device this process could not open now. 0xE0601001 when the slot is
// not open here. Both close only while no other thread of the process holds the slot's lock (none
// is inside an exchange on the channel); else KV_ERR_DEV_BUSY and the channel stays. Likewise
// KvDevRefresh leaves a departed device whose lock another thread holds to a later refresh.
uint32_t KvDevDrop(uint32_t slot);
// The slot's cross-process mutex, recursive per thread. A new hold waits no longer than the
// calling thread's call may still wait (KvUsbWaitBudget.h: the lock and the claims of one call
// share KV_USB_CALL_WAIT_MS), nor than timeoutMs unless it is -1; 0 tries once. The mutex's
// result: 0xE060000B when the wait ran out.
uint32_t KvDevLock(uint32_t slot, int32_t timeoutMs);
uint32_t KvDevUnlock(uint32_t slot);
// What lets a caller keep the token's answers while nothing else can change the token: *hold is
// a number unique in the process for the calling thread's current unbroken hold of the slot's
// lock (0 when it does not hold it; a later hold gets another number), *transmits the count of
// commands this process has sent on the slot so far.
uint32_t KvDevHoldSerial(uint32_t slot, uint64_t* hold, uint64_t* transmits);
// Name: copied as a NUL-terminated text cut to *size. u32 attributes: *size set to 4. Blobs:
// the value buffer receives the blob's pointer (pointer-sized) and *size its recorded size;
// none stored gives KV_ERR_DEV_BAD_ARG with *size 0.
uint32_t KvDevGetAttr(uint32_t slot, uint32_t id, void* value, uint32_t* size);
// Blobs: stores a copy of `size` bytes (null value: zeros); size 0 frees the blob. A blob at
// least as large is reused and keeps its recorded size.
uint32_t KvDevSetAttr(uint32_t slot, uint32_t id, const void* value, uint32_t size);
// One command and its answer. Modes: 0 plain, 1 plain over an encrypted HID link, 2 to 4 the
// secure channel (KvDevSecure.h). *responseLength is the room in `response` on entry and the
// answer's data length (status word excluded) on return; every piece of the answer is bounded
// by it. 0 for status 9000, else KV_ERR_CARD_BASE | SW or a failure. Status 6FFA, and 6FFB or
// 6FFF (which also drop the secure session), are retried once; the pseudo-command (8 bytes,
// FF FF FF FF and a wait in ms) is not retried after 6FFB or 6FFF.
uint32_t KvDevTransmit(uint32_t slot, uint32_t mode, const uint8_t* command, uint32_t length,
                       uint8_t* response, uint32_t* responseLength);
// A receive-only exchange: HID polls for a pending reply, CCID powers the card on and returns
// the answer to reset, mass storage sends its receive-only command. *responseLength in/out.
uint32_t KvDevReceive(uint32_t slot, uint8_t* response, uint32_t* responseLength);
// The edition's filler of the driver's hooked path (KvTokenHooks slot 0): KvDevTransmit in
// plain mode.
uint32_t KvEdRawTransmit(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                         uint32_t* answerLen);

// Bounds the busy and resend waits of every exchange the calling thread makes from now on (at
// most a minute); returns the bound it replaces.
uint32_t KvDevLimitWaits(uint32_t milliseconds);

// A bound on the calling thread's busy waits for the life of a scope.
class KvDevWaitLimit {
public:
    explicit KvDevWaitLimit(uint32_t milliseconds) : previous_(KvDevLimitWaits(milliseconds)) {}
    ~KvDevWaitLimit() { KvDevLimitWaits(previous_); }
    KvDevWaitLimit(const KvDevWaitLimit&) = delete;
    KvDevWaitLimit& operator=(const KvDevWaitLimit&) = delete;

private:
    uint32_t previous_;
};

// One call of a face for the life of the object: its device locks and claims share one bound.
using KvDevCallWaits = KvUsb::CKvUsbWaitCall;
// The calling thread's call waits anew from here (KvUsbWaitAnew).
inline void KvDevCallWaitsAnew() {
    KvUsb::KvUsbWaitAnew();
}
