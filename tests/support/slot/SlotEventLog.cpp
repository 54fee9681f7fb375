#include "SlotEventLog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "KvTestWait.h"

namespace KvSlotTest {

namespace {

struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SlotEvent> events;
    std::function<void(uint32_t, uint32_t)> hook;
};

Record g_records[KV_SLOT_CALLBACKS];

template <uint32_t I>
void Trampoline(uint32_t slot, uint32_t event) {
    Record& record = g_records[I];
    std::function<void(uint32_t, uint32_t)> hook;
    {
        std::lock_guard<std::mutex> hold(record.mutex);
        hook = record.hook;
    }
    if (hook) {
        hook(slot, event);  // outside the record's lock: it may call back into the slot layer
    }
    std::lock_guard<std::mutex> hold(record.mutex);
    record.events.emplace_back(slot, event);
    record.changed.notify_all();
}

constexpr SlotDevEventFn kTrampolines[KV_SLOT_CALLBACKS] = {
    Trampoline<0>, Trampoline<1>, Trampoline<2>, Trampoline<3>,
    Trampoline<4>, Trampoline<5>, Trampoline<6>, Trampoline<7>,
};

Record& At(uint32_t index) {
    return g_records[(index - 1) % KV_SLOT_CALLBACKS];
}

}  // namespace

CSlotEventLog::CSlotEventLog(uint32_t index) : index_(index) {
    {
        std::lock_guard<std::mutex> hold(At(index).mutex);
        At(index).events.clear();
        At(index).hook = nullptr;
    }
    registered_ = SlotCall_RegDevEventCallback(index, 1, Callback());
}

CSlotEventLog::~CSlotEventLog() {
    // Directly, so that a log outliving the client still leaves no callback behind.
    SlotRegDevEventCallback(index_, 0, nullptr);
    std::lock_guard<std::mutex> hold(At(index_).mutex);
    At(index_).events.clear();
    At(index_).hook = nullptr;
}

SlotDevEventFn CSlotEventLog::Callback() const {
    return kTrampolines[(index_ - 1) % KV_SLOT_CALLBACKS];
}

std::vector<SlotEvent> CSlotEventLog::Take() {
    std::lock_guard<std::mutex> hold(At(index_).mutex);
    return std::exchange(At(index_).events, {});
}

bool CSlotEventLog::WaitFor(SlotEvent event, int timeoutMs) {
    Record& record = At(index_);
    std::unique_lock<std::mutex> hold(record.mutex);
    const auto seen = [&] {
        return std::find(record.events.begin(), record.events.end(), event) != record.events.end();
    };
    if (!kvtest::WaitCondition(
            record.changed, hold,
            "event " + std::to_string(event.second) + " of slot " + std::to_string(event.first),
            timeoutMs, seen)) {
        return false;
    }
    const auto it = std::find(record.events.begin(), record.events.end(), event);
    record.events.erase(record.events.begin(), it + 1);
    return true;
}

void CSlotEventLog::OnEvent(std::function<void(uint32_t, uint32_t)> hook) {
    std::lock_guard<std::mutex> hold(At(index_).mutex);
    At(index_).hook = std::move(hook);
}

}  // namespace KvSlotTest
