// Files of a whole token by kind and short id. The slot layer checks the arguments and asks the
// token driver, whose entries for them answer "not supported" in this system.

#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

// These calls take a slot where the calls by name take an application handle, so no application
// has to be opened for them. Both pointers are checked for null and passed on without being read
// here.
uint32_t SlotFileCreate(uint32_t slot, const void* attributes, const void* data) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotId{slot}, attributes != nullptr && data != nullptr);
    if (rc != 0) {
        return rc;
    }
    // The entry is chosen by its number as a template argument, fixed at compile time, and the
    // driver's answer becomes the result.
    return SlotDriverCallUnfilled<KV_TOK_FN_FILE_CREATE_BY_ID>(device.get(), slot, attributes,
                                                               data);
}

// The short id is 16 bits wide here and in SlotSelectFile, while SlotFileGetAttr takes 32 bits.
uint32_t SlotFileFind(uint32_t slot, uint16_t fileId, void* out) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotId{slot}, out != nullptr);
    if (rc != 0) {
        return rc;
    }
    return SlotDriverCallUnfilled<KV_TOK_FN_FILE_FIND_BY_ID>(device.get(), slot, fileId, out);
}

uint32_t SlotFileGetAttr(uint32_t slot, uint32_t fileId, void* out) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotId{slot}, out != nullptr);
    if (rc != 0) {
        return rc;
    }
    return SlotDriverCallUnfilled<KV_TOK_FN_FILE_GET_ATTR_BY_ID>(device.get(), slot, fileId, out);
}

// Has the same checks on name, size and fileId as SlotFileCreateViaNameEx, but takes a kind in
// place of the two access rights and does not go through WithOwnLogin.
uint32_t SlotFileCreateViaName(uint32_t slot, const char* name, uint32_t size, uint32_t kind,
                               uint32_t* fileId) {
    SlotDeviceLease device;
    const uint32_t rc =
        Begin(device, KvSlotId{slot}, NameOk(name, kFileNameMax) && fileId != nullptr && size != 0);
    if (rc != 0) {
        return rc;
    }
    return SlotDriverCallUnfilled<KV_TOK_FN_FILE_CREATE_BY_KIND>(device.get(), slot, name, size,
                                                                 kind, fileId);
}

uint32_t SlotFileEnum(uint32_t slot, uint32_t kind, uint32_t* ids, uint32_t* count) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotId{slot}, count != nullptr);
    if (rc != 0) {
        return rc;
    }
    // Ids are handed on as the driver gives them, without the step that SlotCntList needs to build
    // handles. `ids` may be null, since only `count` is required above.
    auto fetch = [&](uint32_t* found, uint32_t* n) {
        return SlotDriverCallUnfilled<KV_TOK_FN_FILE_ENUM_BY_KIND>(device.get(), slot, kind, found,
                                                                   n);
    };
    return ReturnIdList(fetch, ids, count);
}

// Every 16-bit id is accepted at this level, so Begin has no argument check to make.
uint32_t SlotSelectFile(uint32_t slot, uint16_t fileId) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotId{slot}, true);
    if (rc != 0) {
        return rc;
    }
    return SlotDriverCallUnfilled<KV_TOK_FN_SELECT_FILE>(device.get(), slot, fileId);
}
