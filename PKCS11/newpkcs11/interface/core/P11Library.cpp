// The provider's start and stop, the device-event callback and slot-event waiting.

#include "p11/core/P11Library.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/KvOs.h"
#include "p11/token/P11FileCache.h"
#include "p11/core/P11Lock.h"
#include "p11/core/P11Login.h"
#include "p11/core/P11Slot.h"
#include "p11/mechanism/P11VendorOverride.h"
#include "base/KvHooks.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotLibrary.h"

namespace {

// The initialised flag belongs to the process that set it.
std::atomic<pid_t> g_initialisedBy{0};

// 0: no waiter since the last finalisation, 1: a waiter is inside, 2: it has left.
std::atomic<uint32_t> g_waitWord{0};

// The token mapping (slot client reference, application cache) of this process.
pid_t g_tokenStartedBy = 0;

constexpr uint32_t kP11EventCallbackIndex = 2;
constexpr int32_t kChangedPin = 0x20;  // the event bit of a user PIN state change
constexpr auto kWaitRound = std::chrono::milliseconds(100);
constexpr auto kWaiterPoll = std::chrono::milliseconds(50);
constexpr int kWaiterPolls = 100;

// The edition's answer to the vendor-number record, which P11VendorOverride does not report.
uint32_t g_editionAnswer = 0;

uint32_t AskEdition(P11InitConfig* config) {
    g_editionAnswer = KvP11Hooks.slots.adjustLibraryInfo(config, 0);
    return g_editionAnswer;
}

// The edition may replace the vendor numbers; a refusal fails the start.
CK_RV ApplyEditionVendorIds() {
    if (KvP11Hooks.slots.adjustLibraryInfo == nullptr)
        return CKR_OK;
    g_editionAnswer = 0;
    P11VendorOverride(AskEdition);
    return g_editionAnswer == 0 ? CKR_OK : CKR_GENERAL_ERROR;
}

void DeviceEventCallback(uint32_t slot, uint32_t event) {
    P11DeviceEvent(slot, static_cast<int32_t>(event));
}

pid_t Self() {
    return static_cast<pid_t>(KvOsGetCurrentPid());
}

}  // namespace

bool P11IsInitialised() {
    const pid_t by = g_initialisedBy.load();
    return by != 0 && by == Self();
}

void P11SetInitialised(bool on) {
    g_initialisedBy = on ? Self() : 0;
}

bool P11InheritedFromParent() {
    const pid_t by = g_initialisedBy.load();
    return (by != 0 && by != Self()) || (g_tokenStartedBy != 0 && g_tokenStartedBy != Self());
}

P11Rc P11ListSlots(uint32_t selection, CK_SLOT_ID* ids, CK_ULONG* count) {
    uint32_t found[kP11SlotCount] = {};
    uint32_t n = 0;
    const P11Rc rc = P11Rc::Slot(SlotCall_List(selection, found, &n));
    if (!rc.IsOk())
        return rc;
    if (n > kP11SlotCount)
        n = kP11SlotCount;
    CK_ULONG listed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (found[i] == 0 || found[i] > kP11SlotCount)
            continue;
        P11SlotRecord(found[i] - 1).id = found[i];
        if (ids != nullptr && listed < *count)
            ids[listed] = found[i];
        ++listed;
    }
    *count = listed;
    return P11Rc::Ok();
}

uint32_t P11TokenInit() {
    if (g_tokenStartedBy == Self())
        return 0;
    // A parent's mapping is the parent's: the child takes its own slot-client reference.
    g_tokenStartedBy = 0;
    const uint32_t rv = SlotClientInit();
    if (rv == 0)
        g_tokenStartedBy = Self();
    return rv;
}

void P11TokenFinal() {
    if (g_tokenStartedBy != Self())
        return;
    SlotCall_RegDevEventCallback(kP11EventCallbackIndex, 0, nullptr);
    P11AppCacheClear();
    // File handles and aliases belong to this start; the next one hands out its own.
    P11FileCache::Instance().Clear();
    SlotClientFinal();
    g_tokenStartedBy = 0;
}

CK_RV P11Init() {
    for (size_t i = 0; i < kP11SlotCount; ++i) P11DestroySlotRecord(&P11SlotRecord(i));
    if (P11TokenInit() != 0)
        return CKR_GENERAL_ERROR;
    const CK_RV rv = ApplyEditionVendorIds();
    if (rv != CKR_OK)
        return rv;
    CK_SLOT_ID ids[kP11SlotCount];
    CK_ULONG count = kP11SlotCount;
    if (!P11ListSlots(0, ids, &count).IsOk())
        return CKR_GENERAL_ERROR;
    return CKR_OK;
}

void P11RegisterDeviceEvents() {
    // A provider whose events cannot be registered still serves every other call.
    SlotCall_RegDevEventCallback(kP11EventCallbackIndex, 1, DeviceEventCallback);
}

CK_RV P11Final() {
    P11TokenFinal();
    P11DestroyAllSlotRecords();
    return CKR_OK;
}

uint32_t P11DeviceEvent(uint32_t slotId, int32_t event) {
    P11GlobalLock();
    const size_t index = (slotId >= 1 && slotId <= kP11SlotCount) ? slotId - 1 : kP11SlotCount;
    P11Slot& slot = P11SlotRecord(index);
    if (event == 1) {
        slot.event = kP11EventInserted;
    } else if (event == 2) {
        P11DestroySlotRecord(&slot);
        slot.event = kP11EventRemoved;
        slot.id = slotId;
        P11AppCacheDropSlot(slotId, false);
    }
    // A token that came or went, or any change made to it (here or in another process) but a PIN
    // state change, may alter what a kept key object shows and which objects the token holds.
    if (event != kChangedPin) {
        slot.keyObjects.Clear();
        slot.listing.Clear();
    }
    P11GlobalUnlock();
    return 0;
}

CK_RV P11WaitSlotEvent(CK_SLOT_ID* slotOut, bool block) {
    g_waitWord = 1;
    CK_RV rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    while (P11IsInitialised()) {
        std::this_thread::sleep_for(kWaitRound);
        uint32_t ids[kP11SlotCount];
        uint32_t n = 0;
        SlotCall_List(1, ids, &n);
        bool found = false;
        for (size_t i = 0; i < kP11SlotCount && !found; ++i) {
            P11Slot& slot = P11SlotRecord(i);
            if (slot.event.load() == kP11EventNone)
                continue;
            P11GlobalLock();
            *slotOut = slot.id;
            slot.event = kP11EventNone;
            P11GlobalUnlock();
            found = true;
        }
        if (found) {
            rv = CKR_OK;
            break;
        }
        if (!block) {
            rv = CKR_NO_EVENT;
            break;
        }
    }
    g_waitWord = 2;
    return rv;
}

void P11WaitForWaiterToLeave() {
    if (g_waitWord.load() != 0) {
        for (int i = 0; i < kWaiterPolls && g_waitWord.load() != 2; ++i)
            std::this_thread::sleep_for(kWaiterPoll);
    }
    g_waitWord = 0;
}
