#pragma once
// The slot library: start and stop, the list of open devices, the per-device lock held across
// calls, slot information and device events.
//
// Device events (KV_SLOT_EVENT_*) reach the registered callbacks only on the thread that runs
// the refresh inside SlotList, or that calls SlotGetEvent; no device lock is held while a
// callback runs, so a callback may call any slot function. Changes that other processes made
// to a token are picked up on every acquisition of its device (SlotDevice.h) and handed out as
// event bits by SlotGetEvent.
//
// Results: 0, 0xE0603000 (slot outside 1..32 or nothing open there), 0xE0603004 (null output,
// callback index outside 1..8), 0xE0600003 (no edition profile hook), 0xFFFFFFFF (SlotLibFinal
// without a matching SlotLibInit); device-layer and token-driver failures pass through.

#include <cstdint>

#include "slot/client/SlotClient.h"
#include "slot/library/SlotDevice.h"

struct BlkUiContextTag;

// Event bits: 1 and 2 from the refresh, the others from the token driver's change check.
constexpr uint32_t KV_SLOT_EVENT_INSERTED = 0x1;
constexpr uint32_t KV_SLOT_EVENT_REMOVED = 0x2;
constexpr uint32_t KV_SLOT_EVENT_CACHE_RESET = 0x4;

constexpr uint32_t KV_SLOT_CALLBACKS = 8;  // registration indexes 1..8
constexpr uint32_t KV_SLOT_LIST_OPEN = 1;  // SlotList mode: slots whose device is open
constexpr uint32_t KV_SLOT_LIST_ALL = 0;   // SlotList mode: all 32 slot ids
// SlotList mode: as KV_SLOT_LIST_OPEN, but KV_ERR_DEV_BUSY instead of a list without a device
// that the refresh found and could not open because another process kept its lock, or another
// program its interface, beyond the wait.
constexpr uint32_t KV_SLOT_LIST_OPEN_OR_BUSY = 2;
constexpr uint32_t KV_ERR_SLOT_LIB_NOT_INIT = 0xFFFFFFFF;

// Device-event callback: slot id and one event bit.
using SlotDevEventFn = void (*)(uint32_t slot, uint32_t event);

constexpr uint32_t KV_SLOT_PATH_MAX = 260;
struct BlkSlotInfoTag {
    uint32_t reserved;  // 0
    uint32_t flags;     // bit 0 slot in use, bit 1 device present, bit 2 extended APDUs split
    char path[KV_SLOT_PATH_MAX];  // the device name, NUL-terminated
};
static_assert(sizeof(BlkSlotInfoTag) == 268, "slot information record");

// The slot functions of this group and their SlotCall_ stubs (SlotClient.h).
#define KV_SLOT_ENTRY KV_SLOT_DECLARE
#include "slot/library/SlotLibraryEntries.def"
#undef KV_SLOT_ENTRY

// Brings the open devices in line with what is attached: closes the devices that left (event
// 2), opens the ones that came (event 1). `keptElsewhere` gets the slots (bit n - 1 for slot n)
// of the devices it found that another process or program kept beyond the wait, unopened. The
// device layer's failure, or 0.
uint32_t SlotRefreshDevices(uint32_t* keptElsewhere);
// Closes the device of a slot (its contexts die with it); raiseEvent non-zero sends event 2.
uint32_t SlotCloseDevice(uint32_t slot, uint32_t raiseEvent, uint32_t closeMode);
// Calls every registered callback for the bits in flags, in the fixed order: removal before
// arrival (and nothing else then), else 4, 8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x400, 0x200.
void SlotDispatchEvents(uint32_t slot, uint32_t flags);

// The token driver's description of a device for a UI request of `kind`.
uint32_t SlotFillUiContext(uint32_t slot, uint32_t appId, uint32_t kind, BlkUiContextTag* context);
uint32_t SlotFillUiContextNoApp(uint32_t slot, uint32_t kind, BlkUiContextTag* context);

// Orders two items by their first u32: 0 equal, 1 when a's is greater, -1 when smaller.
int SlotIdCompare(const void* a, const void* b);
