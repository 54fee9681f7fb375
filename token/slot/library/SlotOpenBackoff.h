#pragma once
// Devices this process could not open. A token that keeps failing its open (one that answers
// busy for ever, or not as a token should) costs a listing the seconds its open may take. After a
// first failure (which may be a passing one) the next listing tries again; after more, the device
// is tried again at a later listing, after a pause of 5 s that doubles with each failure up to a
// minute, not at every one, so that an application that lists the slots every second keeps its
// pace. A device plugged in again (another attachment, KvDevAttachment) is tried at once.
//
// Process-wide; read and changed under SlotDeviceSetMutex. The library's last stop and a forked
// child start with nothing remembered.

#include <cstdint>

#include "slot/library/SlotDevice.h"

class SlotOpenBackoff {
public:
    // Whether the device of an added slot, at this attachment, is to be opened now.
    bool Due(uint32_t slot, uint32_t attachment, uint64_t nowMs) const;
    void Failed(uint32_t slot, uint32_t attachment, uint64_t nowMs);
    void Opened(uint32_t slot);
    void Clear();

private:
    struct Entry {
        uint32_t failures;
        uint32_t attachment;
        uint64_t retryAtMs;
    };
    Entry entries_[KV_SLOT_MAX] = {};
};

SlotOpenBackoff& SlotBackoff();
