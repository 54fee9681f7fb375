// Fingerprint enrolment on the token's sensor: enrol, delete, list the enrolled fingers and
// their aliases. The token driver runs the enrolment with its UI guidance; the slot layer keeps
// an enrolled finger from being enrolled twice and a delete of a finger that is not there from
// reaching the token.

#include <algorithm>
#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"

using namespace slotdev;

namespace {

// Leaves room to spare: the indexes SlotFpRegister accepts run from 0 to KV_SLOT_FP_MAX_INDEX (9),
// ten per type.
constexpr uint32_t kEnrolListSize = 16;
// 16 alias characters plus the terminator, 17 bytes.
constexpr uint32_t kAliasBuffer = KV_SLOT_FP_ALIAS_MAX + 1;

bool TypeOk(uint32_t type) {
    return type == KV_SLOT_FP_USER || type == KV_SLOT_FP_ADMIN;
}

// The enrolled indexes of the application's fingers of `type`.
struct Enrolled {
    uint8_t indexes[kEnrolListSize] = {};
    uint32_t count = kEnrolListSize;

    uint32_t Read(SlotDeviceObject* device, uint32_t app, uint32_t type) {
        // count is both the capacity given to the driver and the number it returns, so it is set
        // back to 16 before the call; otherwise a second Read would offer the previous result as
        // its capacity.
        count = kEnrolListSize;
        const uint32_t rc = SLOT_DRIVER(device, KvTokFpEnum, KV_TOK_FN_FP_ENUM, device->slot, app,
                                        type, indexes, &count);
        // Keeps count within the array whatever the driver reports, since Has and SlotFpEnum walk
        // indexes by it.
        count = std::min(count, kEnrolListSize);
        return rc;
    }
    // Searches the first count entries and no further. The unused tail is zero-filled, so scanning
    // the whole array would make finger 0 look enrolled.
    bool Has(uint8_t index) const {
        return std::find(indexes, indexes + count, index) != indexes + count;
    }
};

}  // namespace

// The lease spans both the list read and the enrolment, so the check for a duplicate and the
// enrolment happen under one hold of the device. By the handle layout in SlotDevParam.h, 0x0203
// means application 2 on slot 3.
uint32_t SlotFpRegister(uint32_t handle, uint32_t type, uint8_t index, uint32_t value,
                        const char* alias) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotOfHandle(handle)); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // strnlen looks at 17 bytes at most, so an unterminated alias is not read further. 16
    // characters pass, 17 or more give 17 and are refused; an empty alias passes.
    if (alias == nullptr || strnlen(alias, KV_SLOT_FP_ALIAS_MAX + 1) > KV_SLOT_FP_ALIAS_MAX ||
        !TypeOk(type) || index > KV_SLOT_FP_MAX_INDEX) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    Enrolled enrolled;
    uint32_t rc = enrolled.Read(device, AppOf(handle), type);
    if (rc != 0) {
        return rc;
    }
    if (enrolled.Has(index)) {
        return KV_ERR_SLOT_FP_ENROLLED;
    }
    return SLOT_DRIVER(device, KvTokFpRegister, KV_TOK_FN_FP_REGISTER, device->slot, AppOf(handle),
                       type, index, value, alias);
}

uint32_t SlotFpUnregister(uint32_t handle, uint32_t type, uint8_t index) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotOfHandle(handle)); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // 255 lies above the highest index but is let through here, as it stands for all fingers of
    // the type.
    if (!TypeOk(type) || (index > KV_SLOT_FP_MAX_INDEX && index != KV_SLOT_FP_ALL)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    Enrolled enrolled;
    const uint32_t rc = enrolled.Read(device, AppOf(handle), type);
    if (rc != 0) {
        return rc;
    }
    // Removing what is not there counts as success. With fingers 0 and 3 enrolled, index 5 returns
    // 0 at once, while 3 and 255 go on to the driver; with none enrolled, 255 returns 0 as well.
    if (enrolled.count == 0 || (index != KV_SLOT_FP_ALL && !enrolled.Has(index))) {
        return 0u;
    }
    return SLOT_DRIVER(device, KvTokFpUnregister, KV_TOK_FN_FP_UNREGISTER, device->slot,
                       AppOf(handle), type, index);
}

uint32_t SlotFpEnum(uint32_t handle, uint32_t type, uint8_t* indexes, uint32_t* count) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotOfHandle(handle)); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (count == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    Enrolled enrolled;
    const uint32_t rc = enrolled.Read(device, AppOf(handle), type);
    // The token is read even when the caller wants just the number. The last argument is the
    // element size, one byte per index.
    return rc != 0 ? rc : KvGetReturnCount(enrolled.indexes, enrolled.count, indexes, count, 1);
}

uint32_t SlotFpGetAlias(uint32_t handle, uint32_t type, uint8_t index, char* alias,
                        uint32_t* length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotOfHandle(handle)); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (length == nullptr || !TypeOk(type)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // A null alias is a size query, answered with the fixed upper bound of 17 instead of the real
    // length, and without a driver call.
    if (alias == nullptr) {
        *length = kAliasBuffer;
        return 0u;
    }
    uint8_t text[kAliasBuffer] = {};
    uint32_t n = sizeof text;
    const uint32_t rc = SLOT_DRIVER(device, KvTokFpGetAlias, KV_TOK_FN_FP_GET_ALIAS, device->slot,
                                    AppOf(handle), type, index, text, &n);
    if (rc != 0) {
        return rc;
    }
    // The text ends at the first zero byte, at the length the driver reports or at 17 bytes,
    // whichever comes first, so it need not be terminated.
    const uint32_t textLength = static_cast<uint32_t>(
        strnlen(reinterpret_cast<const char*>(text), std::min(n, kAliasBuffer)));
    return KvGetReturnString(reinterpret_cast<const char*>(text), textLength, alias, length);
}

// The caller must fill in the capacity word before the call, because it is read as input.
uint32_t SlotFpEnumAlias(uint32_t handle, uint32_t type, BlkTokFpAliasListTag* list) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotOfHandle(handle)); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (list == nullptr || !TypeOk(type)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The capacity word opens the list; on return it holds the record's size.
    uint32_t capacity = 0;
    std::memcpy(&capacity, list->head, sizeof capacity);
    // A larger capacity is accepted, but exactly one record is written.
    if (capacity < sizeof(BlkTokFpAliasListTag)) {
        return KV_ERR_SLOT_SMALL_BUFFER;
    }
    // Filled locally and copied out at the end, so a driver failure leaves the caller's list as it
    // was.
    BlkTokFpAliasListTag aliases{};
    const uint32_t rc = SLOT_DRIVER(device, KvTokFpEnumAlias, KV_TOK_FN_FP_ENUM_ALIAS, device->slot,
                                    AppOf(handle), type, &aliases);
    if (rc != 0) {
        return rc;
    }
    // Replaces the capacity in the caller's record. The value equals the smallest capacity
    // accepted above, so the same record can be passed in again.
    const uint32_t size = sizeof aliases;
    std::memcpy(aliases.head, &size, sizeof size);
    *list = aliases;
    return 0u;
}
