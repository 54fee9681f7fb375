/*
 * Waits for an open dialog by polling its status through the proxy until it is answered, cancelled
 * or fails. Between polls either the caller's step routine runs and decides whether to go on, or
 * the loop checks the device and pauses. With the UI off the same step routine is looped without a
 * dialog.
 */
#include "uiclient/UiWait.h"

#include "platform/os/KvOs.h"
#include "base/device/KvDevice.h"
#include "uiclient/CUIProxy.h"

namespace {

constexpr uint32_t kPollPauseMs = 100;

std::atomic<UiDeviceStateQuery> g_deviceQuery{KvDevGetState};

struct WaitArguments {
    uint32_t device;
    tagBlkUiParam* record;
    UiStepRoutine step;
    UiCancelRoutine cancel;
    void* data;
    uint32_t* length;
};

// One call of the step routine: 0 and *again, or the routine's error.
uint32_t Step(const WaitArguments& w, tagBlkUiParam* record, bool* again) {
    // The routine gets a copy of the length, so every round starts from the caller's capacity: if
    // it writes 10 over 256 and asks to be called again, the next call sees 256. Only the last
    // successful round stores its length.
    uint32_t length = w.length != nullptr ? *w.length : 0;
    uint32_t more = 0;
    const uint32_t rv = w.step(w.device, record, w.data, &length, &more);
    if (rv != 0) {
        return rv;
    }
    *again = more == 1;
    if (!*again && w.length != nullptr) {
        *w.length = length;
    }
    return 0;
}

uint32_t WaitLoop(void* argument) {
    const WaitArguments& w = *static_cast<const WaitArguments*>(argument);
    for (;;) {
        const bool polled = UiProxyGetStatus(w.record, 200);
        const uint32_t status = w.record->status;
        if (polled && (status == UI_STATUS_OK || status == UI_STATUS_REFUSED)) {
            return 0;
        }
        if (polled && status == UI_STATUS_CANCELLED) {
            if (w.cancel != nullptr) {
                w.cancel(w.device);
            }
            return UI_ERR_CANCELLED;
        }
        // A failed poll, and a record that was never delivered or whose dialog never started,
        // will not end by themselves.
        if (!polled || status != UI_STATUS_RUNNING) {
            // Unlike a real cancellation, a failure is announced only when a step routine is in
            // use.
            if (w.cancel != nullptr && w.step != nullptr) {
                w.cancel(w.device);
            }
            return UI_ERR_FAILED;
        }
        if (w.step != nullptr) {
            bool again = false;
            const uint32_t rv = Step(w, w.record, &again);
            if (rv != 0 || !again) {
                return rv;
            }
            // No pause here: the step routine and the status poll set the pace.
            continue;
        }
        if (!UiReqDevicePresent(w.device)) {
            return UI_ERR_CANCELLED;
        }
        KvOsSleep(kPollPauseMs);
    }
}

}  // namespace

bool UiReqDevicePresent(uint32_t device) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces it.
    const UiDeviceStateQuery query = g_deviceQuery;
    uint32_t state = KV_DEV_STATE_PRESENT;
    // A device whose state cannot be read is not taken for gone.
    return query == nullptr || query(device, &state) != 0 || state != KV_DEV_STATE_ABSENT;
}

void UiReqSetDeviceQuery(UiDeviceStateQuery query) {
    g_deviceQuery = query != nullptr ? query : KvDevGetState;
}

uint32_t UiReqWaitDialog(uint32_t device, tagBlkUiParam* record, UiStepRoutine step,
                         UiCancelRoutine cancel, void* data, uint32_t* length) {
    WaitArguments arguments{device, record, step, cancel, data, length};
    uint32_t result = 0;
    // The arguments and the result are locals, so WaitLoop must have finished when this returns.
    // An error of the proxy itself takes precedence over the loop's result.
    const uint32_t rv = UiProxyRunWait(record, WaitLoop, &arguments, &result);
    return rv != 0 ? rv : result;
}

uint32_t UiReqStepLoop(uint32_t device, UiStepRoutine step, void* data, uint32_t* length) {
    if (step == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    const WaitArguments w{device, nullptr, step, nullptr, data, length};
    for (;;) {
        bool again = false;
        // There is no dialog, so the routine must accept a null record.
        const uint32_t rv = Step(w, nullptr, &again);
        if (rv != 0 || !again) {
            return rv;
        }
    }
}
