#pragma once
// The frame of every slot function of these groups: the device of a slot taken for the call
// (SlotDevice.h), then the body under it. Container-level functions name the slot through the
// container handle and get its parts.

#include <cstdint>

#include "SlotCntIds.h"
#include "SlotDevice.h"

// body(device) with the device of a bare slot id.
template <typename Body>
uint32_t SlotWithDevice(uint32_t slot, Body&& body) {
    SlotDeviceLease lease;
    const uint32_t rc = lease.Acquire(slot);
    return rc != 0 ? rc : body(lease.get());
}

// body(device, ids) with the device of a container handle's slot.
template <typename Body>
uint32_t SlotWithCnt(uint32_t cntHandle, Body&& body) {
    const BlkSlotCntIdsTag ids = SlotSplitCnt(cntHandle);
    return SlotWithDevice(ids.slot, [&](SlotDeviceObject* device) { return body(device, ids); });
}
