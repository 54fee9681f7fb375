// The device lock of a slot.

#include "P11SlotLock.h"

#include "P11SlotResult.h"
#include "slot/library/SlotLibrary.h"

uint32_t P11SlotLock(uint32_t slotId, bool* taken) {
    *taken = false;
    const uint32_t rv = P11FromSlot(SlotCall_Lock(slotId));
    if (rv == 0)
        *taken = true;
    return rv;
}

void P11SlotUnlock(uint32_t slotId, bool taken) {
    if (taken)
        SlotCall_Unlock(slotId);
}
