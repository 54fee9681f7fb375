#pragma once
// The frame of every slot function of these groups: the device of a slot taken for the call
// (SlotDevice.h), then the body under it. Container-level functions name the slot through the
// container handle and get its parts.

#include <cstdint>

#include "slot/keys/SlotCntIds.h"
#include "slot/library/SlotDevice.h"

// The device of a container handle's slot, held for the length of a scope, and the handle's
// parts.
class SlotCntLease {
public:
    uint32_t Acquire(KvCntHandle cntHandle) {
        ids_ = SlotSplitCnt(cntHandle);
        return lease_.Acquire(ids_.slotId());
    }
    SlotDeviceObject* device() const { return lease_.get(); }
    const BlkSlotCntIdsTag& ids() const { return ids_; }

private:
    BlkSlotCntIdsTag ids_{};
    SlotDeviceLease lease_;
};
