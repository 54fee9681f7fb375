#pragma once
// Where a slot result enters the provider. The back end's results are CK_RV values or the slot
// layer's codes, which the entry maps on its way out (P11ReturnCode.h), so the code passes
// unchanged; every SlotCall_ result the provider hands on passes here.

#include "KvP11Types.h"
#include "slot/client/KvSlotRc.h"

inline CK_RV P11FromSlot(KvSlotRc rc) {
    return rc.code();
}
