// Creating, opening, closing, deleting and listing applications.

#include <cstring>

#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "slot/pin/SlotPin.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/app/SkfAppRules.h"
#include "slot/store/SlotStore.h"

namespace {

const uint8_t* Bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

// Puts an application the slot layer has just opened under a new SKF handle, tied to the device
// handle it came through. *out is written only when the handle was made; on failure the caller's
// variable stays as it was.
uint32_t NewAppHandle(const SkfDevRecord& dev, const char* name, uint32_t slotApp,
                      HAPPLICATION* out) {
    SkfAppRecord record{};
    record.dev = dev.handle;
    record.slot = dev.slot;
    // The record starts zeroed and the copy leaves out the last byte, so the stored name ends in a
    // zero even when a long name is cut.
    std::strncpy(record.name, name, sizeof(record.name) - 1);
    record.slotApp = slotApp;
    const uint32_t rc = SkfNewAppHandle(&record);
    if (rc == KV_OK) {
        *out = SkfHandleOut(record.handle);
    }
    return rc;
}

}  // namespace

// Creates the application on the token and returns it already opened. With a length hook present,
// a bad PIN length is reported ahead of a null name or an invalid device handle.
ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                            DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount,
                            DWORD dwCreateFileRights, HAPPLICATION* phApplication) try {
    SkfCall call("KvSKF_CreateApplication");
    if (KvSkfHooks.slots.checkPinLength != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.checkPinLength(ADMIN_TYPE, szAdminPin));
        SKF_CHECK(call, KvSkfHooks.slots.checkPinLength(USER_TYPE, szUserPin));
    }
    if (phApplication == nullptr || szAppName == nullptr || !SkfRightsValid(dwCreateFileRights)) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    const uint32_t adminLen = SkfPinLength(szAdminPin);
    const uint32_t userLen = SkfPinLength(szUserPin);
    uint32_t slotApp = 0;
    // A createApp hook replaces the slot call entirely and must fill slotApp, since the new handle
    // is built from it. A null PIN reaches either one as null with length 0.
    if (KvSkfHooks.slots.createApp != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.createApp(
                            dev->slot, szAppName, szAdminPin, adminLen, dwAdminPinRetryCount,
                            szUserPin, userLen, dwUserPinRetryCount, dwCreateFileRights, &slotApp));
    } else {
        SKF_CHECK(call, SlotCall_AppCreate(dev->slot, szAppName, Bytes(szAdminPin), adminLen,
                                           dwAdminPinRetryCount, Bytes(szUserPin), userLen,
                                           dwUserPinRetryCount, dwCreateFileRights, &slotApp));
    }
    return call.Return(NewAppHandle(*dev, szAppName, slotApp, phApplication));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) try {
    SkfCall call("KvSKF_OpenApplication");
    if (phApplication == nullptr || szAppName == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    uint32_t slotApp = 0;
    // Just the no-such-application answer is translated here; other failures go on to SkfReturn's
    // general mapping.
    SKF_CHECK(call, SkfMissingAs(SlotCall_AppOpen(dev->slot, szAppName, &slotApp), KV_ERR_SW_NO_APP,
                                 SAR_APPLICATION_NOT_EXISTS));
    return call.Return(NewAppHandle(*dev, szAppName, slotApp, phApplication));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_CloseApplication(HAPPLICATION hApplication) try {
    SkfCall call("KvSKF_CloseApplication");
    SkfAppRecord* app = nullptr;
    // The lookup takes the handle mutex and Return releases it, so app must not be used after
    // Return.
    SKF_CHECK(call, call.App(hApplication, &app));
    // The slot layer closes first. If it refuses, the call leaves here and the handle tree is left
    // as it was.
    SKF_CHECK(call, SlotCall_AppClose(app->slotApp));
    return call.Return(SkfCloseAppTree(app->handle));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) try {
    SkfCall call("KvSKF_DeleteApplication");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    if (szAppName == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // The token deletes first, so a failed deletion leaves open handles as they were. Afterwards a
    // handle found under the deleted name is closed with its tree; finding none is normal and
    // still ends in SAR_OK.
    SKF_CHECK(call, SlotCall_AppDelete(dev->slot, szAppName));
    SkfHandle open = 0;
    if (SkfFindAppByName(dev->handle, szAppName, &open) == KV_OK) {
        SKF_CHECK(call, SkfCloseAppTree(open));
    }
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) try {
    SkfCall call("KvSKF_EnumApplication");
    if (pulSize == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    // The name list is passed on unchecked, null included, because a null list is how GM/T 0016
    // callers ask for the size.
    return call.Return(SlotCall_AppEnum(dev->slot, szAppName, pulSize));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ClearSecureState(HAPPLICATION hApplication) try {
    SkfCall call("KvSKF_ClearSecureState");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    return call.Return(SlotCall_ClearSecureState(app->slotApp));
} catch (...) {
    return SkfCaught();
}
