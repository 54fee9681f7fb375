#pragma once
// Where a slot result enters a back-end function that still returns CK_RV values and the slot
// layer's codes in one integer, which the entry maps on its way out (P11ReturnCode.h), so the
// code passes unchanged. Functions that return a P11Rc take a slot result as P11Rc::Slot.

#include "KvP11Types.h"
#include "slot/client/KvSlotRc.h"

inline CK_RV P11FromSlot(KvSlotRc rc) {
    return rc.code();
}
