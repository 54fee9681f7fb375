// Files of an application, by name and by the file id the token driver hands out.

#include "driver/ops/file/KvTokFile.h"
#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

namespace {

constexpr uint32_t kFileNameRoom = 33;
constexpr uint32_t kFileListRoom = 16897;

}  // namespace

uint32_t SlotFileCreateViaNameEx(uint32_t appHandle, const char* name, uint32_t size,
                                 uint32_t readRights, uint32_t writeRights, uint32_t* fileId) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle),
                              NameOk(name, kFileNameMax) && fileId != nullptr && size != 0);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokFileCreateViaNameEx, KV_TOK_FN_FILE_CREATE,
                       SlotOf(appHandle), AppOf(appHandle), name, size, readRights, writeRights,
                       fileId);
}

uint32_t SlotFileFindEx(uint32_t appHandle, const char* name, uint32_t* fileId) {
    SlotDeviceLease device;
    const uint32_t rc =
        Begin(device, KvSlotOfHandle(appHandle), NameOk(name, kFileNameMax) && fileId != nullptr);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokFileFindEx, KV_TOK_FN_FILE_FIND, SlotOf(appHandle),
                       AppOf(appHandle), name, fileId);
}

uint32_t SlotFileGetAttrEx(uint32_t appHandle, uint32_t fileId, SlotFileAttr* attr) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), attr != nullptr);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokFileGetAttrEx, KV_TOK_FN_FILE_GET_ATTR, SlotOf(appHandle),
                       AppOf(appHandle), fileId, attr);
}

uint32_t SlotFileDelete(uint32_t appHandle, uint32_t fileId) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), true);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokFileDelete, KV_TOK_FN_FILE_DELETE, SlotOf(appHandle),
                       AppOf(appHandle), fileId);
}

uint32_t SlotFileRead(uint32_t appHandle, uint32_t fileId, uint8_t* buffer, uint32_t offset,
                      uint32_t length) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), buffer != nullptr && length != 0);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokFileRead, KV_TOK_FN_FILE_READ, SlotOf(appHandle),
                       AppOf(appHandle), fileId, buffer, offset, length);
}

uint32_t SlotFileWrite(uint32_t appHandle, uint32_t fileId, const uint8_t* data, uint32_t offset,
                       uint32_t length) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), data != nullptr && length != 0);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokFileWrite, KV_TOK_FN_FILE_WRITE, SlotOf(appHandle),
                       AppOf(appHandle), fileId, data, offset, length);
}

uint32_t SlotFileGetName(uint32_t appHandle, uint32_t fileId, char* name, uint32_t* length) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), length != nullptr);
    if (rc != 0) {
        return rc;
    }
    auto fetch = [&](uint8_t* found, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokFileGetName, KV_TOK_FN_FILE_GET_NAME,
                           SlotOf(appHandle), AppOf(appHandle), fileId, found, n);
    };
    return ReturnNameList(kFileNameRoom, fetch, name, length, false);
}

uint32_t SlotFileEnumName(uint32_t appHandle, char* names, uint32_t* length) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), length != nullptr);
    if (rc != 0) {
        return rc;
    }
    auto fetch = [&](uint8_t* list, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokFileEnumName, KV_TOK_FN_FILE_ENUM_NAME,
                           SlotOf(appHandle), AppOf(appHandle), list, n);
    };
    return ReturnNameList(kFileListRoom, fetch, names, length, false);
}
