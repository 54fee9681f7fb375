// Label, random numbers, the device lock and raw command exchange.

#include <cstring>

#include "slot/devparam/SlotDevParam.h"
#include "slot/library/SlotLibrary.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"

namespace {

// Passes label changes, random number requests, locking and raw commands to the slot layer, after
// resolving the device handle to its slot. SKF_LockDev and SKF_UnlockDev are a pair the caller
// must balance, while SKF_Transmit takes and releases the lock itself around one command.
constexpr size_t kLabelMax = 32;
constexpr uint32_t kTransmitLockMs = 3000;

}  // namespace

ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) try {
    SkfCall call("KvSKF_SetLabel");
    // Scanning 33 characters is enough to tell a full 32-character label, which is accepted, from
    // a longer one. Null gives the same length error, before the handle is looked at.
    if (szLabel == nullptr || strnlen(szLabel, kLabelMax + 1) > kLabelMax) {
        return call.Return(SAR_NAMELENERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    return call.Return(SlotCall_ChangeLabel(dev->slot, szLabel));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) try {
    SkfCall call("KvSKF_GenRandom");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    if (pbRandom == nullptr || ulRandomLen == 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    return call.Return(SlotCall_GenRand(dev->slot, pbRandom, ulRandomLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) try {
    SkfCall call("KvSKF_LockDev");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    return call.Return(SlotCall_LockTimeout(dev->slot, ulTimeOut));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_UnlockDev(DEVHANDLE hDev) try {
    SkfCall call("KvSKF_UnlockDev");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    (void)SlotCall_Unlock(dev->slot);
    // The unlock result is dropped, so with a valid handle the caller gets SAR_OK whatever the
    // slot layer answered.
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                   ULONG* pulDataLen) try {
    SkfCall call("KvSKF_Transmit");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    SKF_CHECK(call, SlotCall_LockTimeout(dev->slot, kTransmitLockMs));
    // The result is kept rather than checked at once: returning here on failure would leave the
    // slot locked.
    const KvSlotRc rc = SlotCall_SendApdu(dev->slot, pbCommand, ulCommandLen, pbData, pulDataLen);
    (void)SlotCall_Unlock(dev->slot);
    return call.Return(rc);
} catch (...) {
    return SkfCaught();
}
