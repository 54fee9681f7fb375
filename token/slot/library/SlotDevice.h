#pragma once
// The per-device slot object and the acquire/release pattern that every slot function follows:
// take the device under its cross-process mutex (applying, on the way in, the changes other
// processes recorded in the token's shared cache), call one entry of the device's token driver
// table, give the device back.

#include <cstdint>

#include "platform/base/KvResult.h"
#include "base/KvList.h"
#include "base/device/KvDevice.h"
#include "base/KvTokenIds.h"
#include "driver/ctx/table/KvTokFuncList.h"
#include "driver/ops/KvTokEntries.h"
#include "driver/ops/open/KvTokOpen.h"

constexpr uint32_t KV_SLOT_MIN = 1;
constexpr uint32_t KV_SLOT_MAX = 32;
constexpr uint32_t KV_SLOT_WAIT_INFINITE = 0xFFFFFFFF;
// Device attribute under which the device layer keeps a copy of the slot object.
constexpr uint32_t KV_SLOT_DEVICE_ATTR = 258;
// The token family whose objects have handles.
constexpr uint32_t KV_SLOT_TOKEN_TYPE_OBJECTS = 2;

// The token driver's open record, as the open entry fills it.
struct SlotOpenRecord {
    uint32_t first;
    char chipSerial[32];
    uint32_t chipSerialLength;
    char caId[64];
    uint32_t caIdLength;
    uint32_t openFlag;
};
static_assert(sizeof(SlotOpenRecord) == KV_TOK_OPEN_RECORD, "token open record");

struct SlotDeviceObject {
    uint32_t slot;           // 1..32
    uint32_t tokenType;      // the protocol variant that chose the driver table
    uint32_t refCount;       // acquisitions not yet released
    uint32_t pendingEvents;  // change bits collected while acquiring, handed out by SlotGetEvent
    SlotOpenRecord open;
    KvList* contexts;  // hash, key and agreement contexts of this device
    BlkTokenFuncListTag driver;
};

// Takes the device of a slot: the device mutex (recursive per thread, shared by all processes),
// then, when checkChanges is 1, the change check and apply entries. On success *object stays
// valid and the device locked until SlotReleaseDevice. The wait for the mutex is the call's
// (KvDevLock; "infinite" is the call's bound): one that runs out answers KV_ERR_DEV_BUSY. Slot
// outside 1..32, lock not obtained otherwise or no device object: 0xE0603000.
uint32_t SlotAcquireDeviceEx(KvSlotId slot, uint32_t checkChanges, SlotDeviceObject** object,
                             uint32_t timeoutMs);
// The same with the change check and no time limit, for a caller holding a table's u32 slot id.
uint32_t SlotAcquireDevice(uint32_t slot, SlotDeviceObject** object);
// Stamps the shared cache and releases the device mutex once; null is allowed. Always 0.
uint32_t SlotReleaseDevice(SlotDeviceObject* object);

// For an acquired device: checks the token for other processes' changes once more, then hands
// out the pending event bits in *flags and clears them. A driver failure keeps them pending.
uint32_t SlotCollectEvents(SlotDeviceObject* object, uint32_t* flags);

// Whether this process has seen every change that other processes recorded on the slot's token
// and handed out every change bit it collected (SlotGetEvent), and the token's cache needs no
// check against the token yet (KvTokCacheTrust.h), asked without the device lock: what a face
// keeps of the token then still holds, and may serve a call that needs nothing else from the
// token. False without an open device. A change finished before the call is seen; one made
// meanwhile may not be, as if it came just after the call.
bool SlotChangesSeen(uint32_t slot);

// One call of a face for the life of the object: however many times it takes devices, its waits
// for their locks and claims share one bound (KvDevLock).
using SlotCallWaits = KvDevCallWaits;
// For a call that waits for events: each of its looks at the tokens waits anew.
inline void SlotCallWaitsAnew() {
    KvDevCallWaitsAnew();
}

// One acquisition for the length of a scope.
class SlotDeviceLease {
public:
    SlotDeviceLease() = default;
    SlotDeviceLease(const SlotDeviceLease&) = delete;
    SlotDeviceLease& operator=(const SlotDeviceLease&) = delete;
    ~SlotDeviceLease() { SlotReleaseDevice(object_); }

    uint32_t Acquire(KvSlotId slot, uint32_t checkChanges = 1,
                     uint32_t timeoutMs = KV_SLOT_WAIT_INFINITE) {
        SlotReleaseDevice(object_);
        object_ = nullptr;
        return SlotAcquireDeviceEx(slot, checkChanges, &object_, timeoutMs);
    }
    // The device for a hold that sends the command of driver entry `command`: with the change
    // check, unless that entry answers the token's challenge (KvTokAnswersChallenge), which the
    // check's questions to the token would make it forget once the cache's window has passed. The
    // next hold makes the check instead.
    uint32_t AcquireFor(KvSlotId slot, EnTokFn command) {
        return Acquire(slot, KvTokAnswersChallenge(command) ? 0 : 1);
    }
    SlotDeviceObject* get() const { return object_; }
    SlotDeviceObject* operator->() const { return object_; }

private:
    SlotDeviceObject* object_ = nullptr;
};

namespace slot_device_detail {

// Calls driver entry Position of the device's table with the type the position list gives it; a
// null entry answers 0xE0603001. Only for the two forms below, which say what the caller expects
// at the position.
template <EnTokFn Position, typename... Args>
uint32_t CallListed(const SlotDeviceObject* device, Args... args) {
    KvTokFn entry = device->driver.entries[Position];
    if (entry == nullptr)
        return KV_ERR_SLOT_NOT_SUPPORTED;
    return reinterpret_cast<typename KvTokEntry<Position>::Type*>(entry)(args...);
}

}  // namespace slot_device_detail

// Calls driver entry Position with the type of the function this driver puts there, which must
// be Function: SLOT_DRIVER(device, KvTokVerifyPin, KV_TOK_FN_VERIFY_PIN, args...). A position
// paired with another function, or one this driver does not fill, does not compile.
template <EnTokFn Position, auto Function, typename... Args>
uint32_t SlotDriverCallAt(const SlotDeviceObject* device, Args... args) {
    static_assert(KvTokSameFunction<Function, KvTokEntry<Position>::kFunction>,
                  "SLOT_DRIVER: the driver table holds another function at this position");
    return slot_device_detail::CallListed<Position>(device, args...);
}

// Calls driver entry Position, which this driver leaves "not supported" (another token type's
// driver may fill it), with the type the position list gives it. A position this driver fills
// does not compile: name its function with SLOT_DRIVER.
template <EnTokFn Position, typename... Args>
uint32_t SlotDriverCallUnfilled(const SlotDeviceObject* device, Args... args) {
    static_assert(KvTokEntry<Position>::kFunction == nullptr,
                  "SlotDriverCallUnfilled: this driver fills this position; use SLOT_DRIVER");
    return slot_device_detail::CallListed<Position>(device, args...);
}
// (In parentheses: a macro's argument may hold the call.)
#define SLOT_DRIVER(device, function, n, ...) (SlotDriverCallAt<n, function>(device, __VA_ARGS__))
