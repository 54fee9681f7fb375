// Applications of a token: create, list, open, close, delete, information.

#include "base/KvHooks.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/open/KvTokOpen.h"
#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

namespace {

// A fixed outer limit tested in SlotAppCreate; the edition profile sets its own range in
// PinLengthsOk, and a user PIN has to meet both.
constexpr uint32_t kUserPinMax = 64;
constexpr uint32_t kAppListRoom = 8449;
// Other processes drop what they cached about applications.
constexpr uint32_t kChangeAppDeleted = 0x400;

// Takes the limits from the edition profile, both ends included. If the profile allows user PINs
// of 6 to 16, then 6 and 16 pass and 5 gives KV_ERR_SLOT_BAD_ARG. A missing hook is an error, not
// a reason to fall back on default limits.
uint32_t PinLengthsOk(uint32_t adminLength, uint32_t userLength) {
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    KvEditionProfile* profile = nullptr;
    const uint32_t rc = KvProfileHooks.slots.getEditionProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    const bool ok = adminLength >= profile->adminPinMin && adminLength <= profile->adminPinMax &&
                    userLength >= profile->userPinMin && userLength <= profile->userPinMax;
    return ok ? KV_OK : KV_ERR_SLOT_BAD_ARG;
}

}  // namespace

uint32_t SlotAppCreate(uint32_t slot, const char* name, const uint8_t* adminPin,
                       uint32_t adminLength, uint32_t adminRetryCount, const uint8_t* userPin,
                       uint32_t userLength, uint32_t userRetryCount, uint32_t createFileRights,
                       uint32_t* appHandle) {
    SlotDeviceLease device;
    uint32_t rc = Begin(device, KvSlotId{slot},
                        NameOk(name, kAppNameMax) && appHandle != nullptr && userPin != nullptr &&
                            userLength >= 1 && userLength <= kUserPinMax && adminPin != nullptr);
    // PinLengthsOk runs only after Begin has succeeded, and both come before the driver call, so a
    // PIN of the wrong length does not reach the token. Retry counts and file rights are passed on
    // unchecked.
    if (rc != 0 || (rc = PinLengthsOk(adminLength, userLength)) != 0) {
        return rc;
    }
    uint32_t session = 0;
    rc = SLOT_DRIVER(device.get(), KvTokAppCreate, KV_TOK_FN_APP_CREATE, slot, name, adminPin,
                     adminLength, adminRetryCount, userPin, userLength, userRetryCount,
                     createFileRights, &session);
    // The caller's handle is written on success alone. It joins the slot with the driver's session
    // number, so later calls need no separate slot.
    if (rc == 0) {
        *appHandle = KvRaw(KvAppHandleOf(KvSlotId{slot}, session));
    }
    return rc;
}

uint32_t SlotAppEnum(uint32_t slot, char* names, uint32_t* length) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotId{slot}, length != nullptr);
    if (rc != 0) {
        return rc;
    }
    // `names` was not checked above and may be null; ReturnNameList receives it together with the
    // length and calls the driver through this lambda.
    auto fetch = [&](uint8_t* list, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokAppEnum, KV_TOK_FN_APP_ENUM, slot, list, n);
    };
    return ReturnNameList(kAppListRoom, fetch, names, length, true);
}

// The application is opened first, so a name that cannot be opened ends with that error and
// nothing is deleted. The change flag follows a successful delete, and its result is returned: an
// error from this last step comes when the application is already gone.
uint32_t SlotAppDelete(uint32_t slot, const char* name) {
    SlotDeviceLease device;
    uint32_t rc = Begin(device, KvSlotId{slot}, NameOk(name, kAppNameMax));
    if (rc != 0) {
        return rc;
    }
    uint32_t session = 0;
    if ((rc = SLOT_DRIVER(device.get(), KvTokAppOpen, KV_TOK_FN_APP_OPEN, slot, name, &session)) !=
            0 ||
        (rc = SLOT_DRIVER(device.get(), KvTokAppDelete, KV_TOK_FN_APP_DELETE, slot, name)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokSetChangeFlags, KV_TOK_FN_SET_CHANGES, slot,
                       kChangeAppDeleted);
}

uint32_t SlotAppOpen(uint32_t slot, const char* name, uint32_t* appHandle) {
    SlotDeviceLease device;
    uint32_t rc = Begin(device, KvSlotId{slot}, NameOk(name, kAppNameMax) && appHandle != nullptr);
    if (rc != 0) {
        return rc;
    }
    uint32_t session = 0;
    rc = SLOT_DRIVER(device.get(), KvTokAppOpen, KV_TOK_FN_APP_OPEN, slot, name, &session);
    // As in SlotAppCreate, a failed open leaves *appHandle as it was.
    if (rc == 0) {
        *appHandle = KvRaw(KvAppHandleOf(KvSlotId{slot}, session));
    }
    return rc;
}

uint32_t SlotAppClose(uint32_t appHandle) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), true);
    if (rc != 0) {
        return rc;
    }
    // The handle is split again into the slot and the session number that SlotAppOpen or
    // SlotAppCreate put together.
    return SLOT_DRIVER(device.get(), KvTokAppClose, KV_TOK_FN_APP_CLOSE, KvRaw(KvSlotOf(app)),
                       KvAppPartOf(app));
}

// The driver fills the caller's structure directly; the check for null in Begin comes before that.
uint32_t SlotAppGetInfo(uint32_t appHandle, SlotAppInfo* info) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), info != nullptr);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokAppGetInfo, KV_TOK_FN_APP_GET_INFO, KvRaw(KvSlotOf(app)),
                       KvAppPartOf(app), info);
}
