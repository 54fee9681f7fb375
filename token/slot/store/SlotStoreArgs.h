#pragma once
// What the store's slot functions share: the name check, the opening every function makes (take
// the device, then check the arguments), handing out name and id lists that the token driver
// fills, and the login again of a process whose verified PIN the card forgot.

#include <cstdint>
#include <memory>
#include <new>

#include "platform/base/KvMem.h"
#include "slot/library/SlotDevice.h"
#include "slot/pin/SlotPin.h"

namespace slot_store {

constexpr uint32_t kAppNameMax = 32;
constexpr uint32_t kCntNameMax = 64;
constexpr uint32_t kFileNameMax = 32;
// Room the token driver gets for id and handle lists.
constexpr uint32_t kIdListMax = 512;

// 1..max characters; null or longer names are refused without reading past max + 1 bytes.
bool NameOk(const char* name, uint32_t max);

// Takes the device of a slot; with the device held, arguments that are not ok give 0xE0603004.
uint32_t Begin(SlotDeviceLease& device, KvSlotId slot, bool argumentsOk);
// The same for a slot whose token must be of the object-store type (else 0xE0603001).
uint32_t BeginObjectStore(SlotDeviceLease& device, KvSlotId slot, bool argumentsOk);

// Lets fetch(list, &n) fill a multi-string into `room` bytes and hands its n bytes to the caller
// under the output-buffer convention; with emptyAsNone a list shorter than 2 bytes (no name) is
// reported as length 0.
template <typename Fetch>
uint32_t ReturnNameList(uint32_t room, Fetch fetch, char* out, uint32_t* length, bool emptyAsNone) {
    std::unique_ptr<uint8_t[]> list(new (std::nothrow) uint8_t[room]());
    if (list == nullptr) {
        return KV_ERR_SLOT_NO_MEMORY;
    }
    uint32_t n = room;
    const uint32_t rc = fetch(list.get(), &n);
    if (rc != 0) {
        return rc;
    }
    if (emptyAsNone && n < 2) {
        *length = 0;
        return KV_OK;
    }
    return KvGetReturnData(list.get(), n, out, length);
}

// Lets fetch(ids, &n) fill at most kIdListMax u32 values and hands them to the caller under the
// output-buffer convention for arrays.
template <typename Fetch>
uint32_t ReturnIdList(Fetch fetch, uint32_t* out, uint32_t* count) {
    uint32_t ids[kIdListMax] = {};
    uint32_t n = kIdListMax;
    const uint32_t rc = fetch(ids, &n);
    if (rc != 0) {
        return rc;
    }
    return KvGetReturnCount(ids, n < kIdListMax ? n : kIdListMax, out, count, sizeof(uint32_t));
}

// Runs a command on an application's files or objects, and once more when the token refused it for
// a missing login and this process logs in again with its own cached PIN: another process that
// holds no login of its own logs the application out on the card before such a command
// (KvTokCardState.h). A process without a cached PIN of its own keeps the refusal.
template <typename Command>
uint32_t WithOwnLogin(uint32_t appHandle, Command command) {
    constexpr uint32_t kTryFingerprint = 1;
    const uint32_t rc = command();
    return rc == KV_ERR_SW_NOT_LOGGED_IN && SlotCachePinVerifyEx(appHandle, kTryFingerprint) == 0
               ? command()
               : rc;
}

}  // namespace slot_store
