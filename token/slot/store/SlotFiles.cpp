// Files of an application, by name and by the file id the token driver hands out.

#include "driver/ops/file/KvTokFile.h"
#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

namespace {

// Room for a single name, used by SlotFileGetName; the larger size below is for the list of a
// whole application.
constexpr uint32_t kFileNameRoom = 33;
constexpr uint32_t kFileListRoom = 16897;

}  // namespace

// Creating, deleting, reading and writing a file run their driver call inside WithOwnLogin.
// Finding a file, reading its attributes and getting names call the driver directly.
uint32_t SlotFileCreateViaNameEx(uint32_t appHandle, const char* name, uint32_t size,
                                 uint32_t readRights, uint32_t writeRights, uint32_t* fileId) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc =
        Begin(device, KvSlotOf(app), NameOk(name, kFileNameMax) && fileId != nullptr && size != 0);
    if (rc != 0) {
        return rc;
    }
    // The lambda borrows `device` and the arguments by reference, so the lease taken above has to
    // last until WithOwnLogin returns. Its result is the result of the call.
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokFileCreateViaNameEx, KV_TOK_FN_FILE_CREATE,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), name, size, readRights,
                           writeRights, fileId);
    });
}

// The id is passed back just as the driver gives it, not joined with the application as a
// container handle is. Later calls therefore need the application handle and the file id together.
uint32_t SlotFileFindEx(uint32_t appHandle, const char* name, uint32_t* fileId) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc =
        Begin(device, KvSlotOf(app), NameOk(name, kFileNameMax) && fileId != nullptr);
    if (rc != 0) {
        return rc;
    }
    // The driver writes to the caller's fileId directly; this function neither clears it first nor
    // restores it after an error.
    return SLOT_DRIVER(device.get(), KvTokFileFindEx, KV_TOK_FN_FILE_FIND, KvRaw(KvSlotOf(app)),
                       KvAppPartOf(app), name, fileId);
}

uint32_t SlotFileGetAttrEx(uint32_t appHandle, uint32_t fileId, SlotFileAttr* attr) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), attr != nullptr);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokFileGetAttrEx, KV_TOK_FN_FILE_GET_ATTR,
                       KvRaw(KvSlotOf(app)), KvAppPartOf(app), fileId, attr);
}

// There is no argument to check besides the handle, hence the plain `true` for Begin. Whether the
// file id exists is left to the driver.
uint32_t SlotFileDelete(uint32_t appHandle, uint32_t fileId) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), true);
    if (rc != 0) {
        return rc;
    }
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokFileDelete, KV_TOK_FN_FILE_DELETE,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), fileId);
    });
}

// Asks for exactly `length` bytes from `offset`: 16 bytes from offset 32 means bytes 32 to 47. No
// count comes back, just a result code. The range is not compared with the file's size here; the
// driver receives it as given.
uint32_t SlotFileRead(uint32_t appHandle, uint32_t fileId, uint8_t* buffer, uint32_t offset,
                      uint32_t length) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), buffer != nullptr && length != 0);
    if (rc != 0) {
        return rc;
    }
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokFileRead, KV_TOK_FN_FILE_READ, KvRaw(KvSlotOf(app)),
                           KvAppPartOf(app), fileId, buffer, offset, length);
    });
}

// Mirrors SlotFileRead, with the same rule that a null buffer or a length of 0 is refused before
// the login and the driver call.
uint32_t SlotFileWrite(uint32_t appHandle, uint32_t fileId, const uint8_t* data, uint32_t offset,
                       uint32_t length) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), data != nullptr && length != 0);
    if (rc != 0) {
        return rc;
    }
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokFileWrite, KV_TOK_FN_FILE_WRITE, KvRaw(KvSlotOf(app)),
                           KvAppPartOf(app), fileId, data, offset, length);
    });
}

uint32_t SlotFileGetName(uint32_t appHandle, uint32_t fileId, char* name, uint32_t* length) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), length != nullptr);
    if (rc != 0) {
        return rc;
    }
    // One name goes through the same helper as a list, which saves a separate path for the
    // caller's buffer and length. `name` may be null here, while `length` may not.
    auto fetch = [&](uint8_t* found, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokFileGetName, KV_TOK_FN_FILE_GET_NAME,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), fileId, found, n);
    };
    return ReturnNameList(kFileNameRoom, fetch, name, length, false);
}

uint32_t SlotFileEnumName(uint32_t appHandle, char* names, uint32_t* length) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), length != nullptr);
    if (rc != 0) {
        return rc;
    }
    // No file id is involved: the driver is asked for the names of the whole application, and
    // ReturnNameList hands them on.
    auto fetch = [&](uint8_t* list, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokFileEnumName, KV_TOK_FN_FILE_ENUM_NAME,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), list, n);
    };
    return ReturnNameList(kFileListRoom, fetch, names, length, false);
}
