#pragma once
// A device-event callback for tests: records every (slot, event) it is given, in order, and
// lets a test wait (bounded) for an event.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "slot/library/SlotLibrary.h"

namespace KvSlotTest {

using SlotEvent = std::pair<uint32_t, uint32_t>;  // slot, event bit

class CSlotEventLog {
public:
    // Registers the log's callback at `index` (1..8) through the stub; unregisters on
    // destruction. One log per index at a time.
    explicit CSlotEventLog(uint32_t index);
    ~CSlotEventLog();
    CSlotEventLog(const CSlotEventLog&) = delete;
    CSlotEventLog& operator=(const CSlotEventLog&) = delete;

    KvSlotRc RegisterResult() const { return registered_; }
    SlotDevEventFn Callback() const;
    std::vector<SlotEvent> Take();
    // Waits until the event was seen (then drops everything up to it); false on time-out.
    bool WaitFor(SlotEvent event, int timeoutMs = 60000);
    // Called for every event, before it is recorded, on the dispatching thread.
    void OnEvent(std::function<void(uint32_t slot, uint32_t event)> hook);

private:
    uint32_t index_;
    KvSlotRc registered_{0u};
};

}  // namespace KvSlotTest
