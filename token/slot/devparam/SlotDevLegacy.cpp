// Older token settings: protection key, character set, language, a parameter block and the
// signing time-out of second-generation tokens. They keep their places in the slot table; the
// token driver answers them "not supported", which is passed on once the arguments are checked.

#include "KvMem.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"

using namespace slotdev;

namespace {

constexpr uint32_t kListMax = 256;

// A driver entry that fills an output with its length.
using DriverRead = uint32_t(uint32_t slot, uint8_t* out, uint32_t* length);
using DriverWrite = uint32_t(uint32_t slot, const uint8_t* in, uint32_t length);
using DriverGetWord = uint32_t(uint32_t slot, uint32_t* word);
using DriverSetWord = uint32_t(uint32_t slot, uint32_t word);
using DriverList = uint32_t(uint32_t slot, uint32_t* list, uint32_t* count);

uint32_t Read(uint32_t slot, EnTokFn entry, uint8_t* out, uint32_t* length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (length == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SlotDriverCall<DriverRead>(device, entry, slot, out, length);
}

uint32_t Write(uint32_t slot, EnTokFn entry, const uint8_t* in, uint32_t length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (in == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SlotDriverCall<DriverWrite>(device, entry, slot, in, length);
}

uint32_t GetWord(uint32_t slot, EnTokFn entry, uint32_t* word) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (word == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SlotDriverCall<DriverGetWord>(device, entry, slot, word);
}

uint32_t SetWord(uint32_t slot, EnTokFn entry, uint32_t word) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    return SlotDriverCall<DriverSetWord>(device, entry, slot, word);
}

// The count convention with 4-byte elements over the driver's list of at most 256.
uint32_t List(uint32_t slot, EnTokFn entry, uint32_t* list, uint32_t* count) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (count == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t items[kListMax] = {};
    uint32_t n = kListMax;
    const uint32_t rc = SlotDriverCall<DriverList>(device, entry, slot, items, &n);
    if (rc != 0) {
        return rc;
    }
    return KvGetReturnCount(items, n < kListMax ? n : kListMax, list, count, sizeof items[0]);
}

}  // namespace

uint32_t SlotGetProtectKeyInfo(uint32_t slot, uint8_t* info, uint32_t* length) {
    return Read(slot, kDrvGetProtectKeyInfo, info, length);
}

uint32_t SlotUpdateProtectKey(uint32_t slot, const uint8_t* key, uint32_t length) {
    return Write(slot, kDrvUpdateProtectKey, key, length);
}

uint32_t SlotGetCharSetList(uint32_t slot, uint32_t* list, uint32_t* count) {
    return List(slot, kDrvGetCharSetList, list, count);
}

uint32_t SlotGetCharSet(uint32_t slot, uint32_t* charSet) {
    return GetWord(slot, kDrvGetCharSet, charSet);
}

uint32_t SlotSetCharSet(uint32_t slot, uint32_t charSet) {
    return SetWord(slot, kDrvSetCharSet, charSet);
}

uint32_t SlotGetLangIdList(uint32_t slot, uint32_t* list, uint32_t* count) {
    return List(slot, kDrvGetLangIdList, list, count);
}

uint32_t SlotGetLangId(uint32_t slot, uint32_t* langId) {
    return GetWord(slot, kDrvGetLangId, langId);
}

uint32_t SlotSetLangId(uint32_t slot, uint32_t langId) {
    return SetWord(slot, kDrvSetLangId, langId);
}

uint32_t SlotSetParam(uint32_t slot, const uint8_t* param, uint32_t length) {
    return Write(slot, kDrvSetParam, param, length);
}

uint32_t SlotGetParam(uint32_t slot, uint8_t* param, uint32_t* length) {
    return Read(slot, kDrvGetParam, param, length);
}

uint32_t SlotSet2GSignTimeOut(uint32_t slot, uint32_t seconds) {
    return SetWord(slot, kDrvSet2GSignTimeOut, seconds);
}
