// The device lock of a slot.

#include "p11/token/P11SlotLock.h"

#include "slot/library/SlotLibrary.h"

P11Rc P11SlotLock(uint32_t slotId, bool* taken) {
    *taken = false;
    // *taken is already false here, so passing it to P11SlotUnlock after a failed lock releases
    // nothing.
    const P11Rc rv = P11Rc::Slot(SlotCall_Lock(slotId));
    if (rv.IsOk())
        *taken = true;
    return rv;
}

void P11SlotUnlock(uint32_t slotId, bool taken) {
    if (taken)
        SlotCall_Unlock(slotId);
}
