#pragma once
// Devices this process could not open. A token that keeps failing its open (one that answers
// busy for ever, or not as a token should) costs a listing the seconds its open may take. After a
// first failure (which may be a passing one) the next listing tries again; after more, the device
// is tried again at a later listing, after a pause of 5 s that doubles with each failure up to a
// minute, not at every one, so that an application that lists the slots every second keeps its
// pace. A device plugged in again (another attachment, KvDevAttachment) is tried at once.
//
// Each bounded wait is paid once per device: once a wait ran out on it (its lock kept by another
// process of the user, its interface claimed by another program, or its answers busy beyond the
// bound), later opens of it wait for nothing (the lock tried once, a short bound on busy answers
// and claims) until it opens, and a failed open that waited out pauses at once. So the listing
// inside C_Initialize and the first C_GetSlotList after it do not wait twice.
//
// Process-wide; read and changed under SlotDeviceSetMutex. The library's last stop and a forked
// child start with nothing remembered.

#include <cstdint>

#include "slot/library/SlotDevice.h"

class SlotOpenBackoff {
public:
    // Whether the device of an added slot, at this attachment, is to be opened now.
    bool Due(uint32_t slot, uint32_t attachment, uint64_t nowMs) const;
    // Whether a bounded wait already ran out on the device at this attachment.
    bool WaitSpent(uint32_t slot, uint32_t attachment) const;
    // A failed open; `waitedOut`: a bounded wait ran out in it.
    void Failed(uint32_t slot, uint32_t attachment, uint64_t nowMs, bool waitedOut);
    // The device is in use elsewhere (kept or claimed) beyond the wait: tried again at the next
    // listing, without waiting.
    void KeptElsewhere(uint32_t slot, uint32_t attachment);
    void Opened(uint32_t slot);
    void Clear();

private:
    struct Entry {
        uint32_t failures;
        uint32_t attachment;
        uint64_t retryAtMs;
        bool waitSpent;
    };
    // The device's entry, started anew for another attachment.
    Entry* At(uint32_t slot, uint32_t attachment);
    Entry entries_[KV_SLOT_MAX] = {};
};

SlotOpenBackoff& SlotBackoff();
