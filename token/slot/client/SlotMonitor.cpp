#include "platform/os/KvOs.h"
#include "platform/os/KvThread.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotLibrary.h"

namespace {

constexpr uint32_t kMonitorPeriodMs = 200;

}  // namespace

void* SlotMonitorThread(void* argument) {
    // The starter publishes the handle after the thread has begun; until then nobody can have
    // asked it to stop.
    SlotMonitorHandle& handle = *static_cast<SlotMonitorHandle*>(argument);
    KvThreadSetState(handle.load(), KV_THREAD_RUNNING);
    while (KvThreadShouldExit(handle.load()) == 0) {
        uint32_t ids[KV_SLOT_MAX] = {};
        uint32_t count = 0;
        if (SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count) == 0) {
            for (uint32_t i = 0; i < count && i < KV_SLOT_MAX; ++i) {
                SlotCall_GetEvent(ids[i], nullptr);
            }
        }
        KvOsSleep(kMonitorPeriodMs);
    }
    KvThreadSetState(handle.load(), KV_THREAD_ENDED);
    return nullptr;
}
