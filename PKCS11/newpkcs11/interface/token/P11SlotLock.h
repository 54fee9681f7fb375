#pragma once
// The cross-process device lock of one slot through the slot layer, the lower level of the
// provider's two-level lock (P11Lock.h): taken after the global mutex, one slot at a time.

#include <cstdint>

#include "p11/types/P11Rc.h"

// `taken` is set only on success.
P11Rc P11SlotLock(uint32_t slotId, bool* taken);
void P11SlotUnlock(uint32_t slotId, bool taken);

// The device lock of one slot for one token access, released when it goes out of scope.
class P11SlotLockGuard {
public:
    explicit P11SlotLockGuard(uint32_t slotId)
        : slotId_(slotId), result_(P11SlotLock(slotId, &taken_)) {}
    P11SlotLockGuard(const P11SlotLockGuard&) = delete;
    P11SlotLockGuard& operator=(const P11SlotLockGuard&) = delete;
    ~P11SlotLockGuard() { P11SlotUnlock(slotId_, taken_); }
    P11Rc Result() const { return result_; }

private:
    uint32_t slotId_;
    bool taken_ = false;
    P11Rc result_;
};
