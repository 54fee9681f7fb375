/*
 * Starts and stops the slot library for a counted number of users. The first successful
 * SlotLibInit brings up the common library, the UI client and the device layer in that order, the
 * last two configured from the edition profile; later calls only raise the count. The SlotLibFinal
 * that brings the count to zero notes the devices to close under the set's lock, closes them
 * without it, then takes it again to stop the layers.
 */
#include "slot/library/SlotLibrary.h"

#include <mutex>
#include <utility>

#include "platform/ipc/KvCommon.h"
#include "base/KvHooks.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "slot/library/KvFinalHooks.h"
#include "slot/library/SlotDeviceSet.h"
#include "slot/library/SlotOpenBackoff.h"
#include "uiclient/UiRequests.h"

namespace {

// Ties KvFinalEnd to scope exit, so that every return of SlotLibFinal, early ones included, is
// matched with its KvFinalBegin.
struct FinalBracket {
    FinalBracket() { KvFinalBegin(); }
    ~FinalBracket() { KvFinalEnd(); }
};

uint32_t EditionProfile(KvEditionProfile** profile) {
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    *profile = nullptr;
    const uint32_t rc = KvProfileHooks.slots.getEditionProfile(profile);
    // A hook that reports success but leaves the pointer null counts as no hook, so callers may
    // dereference the profile whenever the result is 0.
    return rc == 0 && *profile == nullptr ? KV_ERR_NO_HOOK : rc;
}

uint32_t UiOffSetting(const KvEditionProfile& profile) {
    uint32_t off = profile.uiOff;
    if (KvSlotHooks.slots.uiOffOverride != nullptr && KvSlotHooks.slots.uiOffOverride(&off) != 0) {
        // The failed override may have written to `off` already, so the profile's value is put
        // back.
        off = profile.uiOff;
    }
    return off;
}

// The first start. A failure gives back what it took, so that a later start begins clean.
uint32_t Start() {
    KvCommonLibInit();
    KvEditionProfile* profile = nullptr;
    uint32_t rc = EditionProfile(&profile);
    bool uiStarted = false;
    if (rc == 0) {
        UiClientInit(UiOffSetting(*profile), profile->editionCode, nullptr);
        uiStarted = true;
        rc = KvDevInit(&profile->devConfig);
    }
    if (rc == 0 && KvSlotHooks.slots.afterInit != nullptr) {
        rc = KvSlotHooks.slots.afterInit();
    }
    if (rc != 0) {
        KvDevFinal();
        if (uiStarted) {
            UiClientClose();
        }
        KvCommonLibRelease();
    }
    return rc;
}

}  // namespace

uint32_t SlotLibInit() {
    // Held through the whole of Start, so a second thread starting at the same time waits and then
    // finds the count at 1.
    std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
    uint32_t& users = SlotLibUsers();
    if (users != 0) {
        ++users;
        return 0;
    }
    const uint32_t rc = Start();
    if (rc == 0) {
        users = 1;
    }
    return rc;
}

uint32_t SlotLibFinal() {
    FinalBracket bracket;
    uint32_t open[KV_SLOT_MAX] = {};
    uint32_t count = 0;
    uint32_t departed = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        uint32_t& users = SlotLibUsers();
        // Checked before the decrement, which would otherwise wrap the unsigned count to
        // 0xFFFFFFFF.
        if (users == 0) {
            return KV_ERR_SLOT_LIB_NOT_INIT;
        }
        if (--users != 0) {
            return 0;
        }
        if (KvSlotHooks.slots.beforeFinal != nullptr) {
            const uint32_t rc = KvSlotHooks.slots.beforeFinal();
            if (rc != 0) {
                return rc;
            }
        }
        if (KvDevList(KV_SLOT_LIST_OPEN, open, &count) != 0) {
            count = 0;
        }
        // Taken and zeroed in one step under the lock, so that no later refresh closes the same
        // departed devices again.
        departed = std::exchange(SlotPendingCloses(), 0u);
        SlotUnreadDevices() = 0;
        SlotBackoff().Clear();  // a new start tries every device at once
    }
    // The devices are closed without the set's lock, which a thread of this process holding a
    // device's lock may be waiting for in a listing. A device another process keeps beyond the
    // wait is let go without its lock.
    for (uint32_t i = 0; i < count && i < KV_SLOT_MAX; ++i) {
        if (SlotCloseDeviceInto(open[i], KV_TOK_CLOSE_KEEP, nullptr, KV_SLOT_REFRESH_WAIT_MS) !=
            0) {
            SlotAbandonDevice(open[i]);
        }
    }
    for (uint32_t slot = KV_SLOT_MIN; slot <= KV_SLOT_MAX; ++slot) {
        if ((departed & SlotBit(slot)) != 0 &&
            SlotCloseDeviceInto(slot, KV_TOK_CLOSE_GONE, nullptr, KV_SLOT_REFRESH_WAIT_MS) != 0) {
            SlotAbandonDevice(slot);
        }
    }
    std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
    UiClientClose();
    const uint32_t rc = KvDevFinal();
    KvCommonLibRelease();
    return rc;
}
