// Older token settings: protection key, character set, language, a parameter block and the
// signing time-out of second-generation tokens. They keep their places in the slot table; the
// token driver answers them "not supported", which is passed on once the arguments are checked.

#include "platform/base/KvMem.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"

using namespace slotdev;

namespace {

// Counted in elements, not bytes: List keeps 256 words, 1024 bytes, on the stack.
constexpr uint32_t kListMax = 256;

// The table entry is a template argument, so each public function below is one line that names its
// entry. The slot is acquired before the arguments are checked, so with a bad slot and a null
// pointer together the caller sees the slot's error.
template <EnTokFn Entry>
uint32_t Read(uint32_t slot, uint8_t* out, uint32_t* length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (length == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // out is passed on unchecked, so a null buffer reaches the driver call; length is the one
    // pointer required here.
    return SlotDriverCallUnfilled<Entry>(device, slot, out, length);
}

// The counterpart of Read for data going to the token. Here length is a plain value, and 0 is
// passed on with a non-null pointer.
template <EnTokFn Entry>
uint32_t Write(uint32_t slot, const uint8_t* in, uint32_t length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (in == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SlotDriverCallUnfilled<Entry>(device, slot, in, length);
}

// For settings that are a single 32-bit value, so no length is exchanged; the pointer is handed
// straight to the driver call.
template <EnTokFn Entry>
uint32_t GetWord(uint32_t slot, uint32_t* word) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (word == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SlotDriverCallUnfilled<Entry>(device, slot, word);
}

// There is no pointer to check and the value's range is not tested here, so any word reaches the
// driver call.
template <EnTokFn Entry>
uint32_t SetWord(uint32_t slot, uint32_t word) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    return SlotDriverCallUnfilled<Entry>(device, slot, word);
}

// The count convention with 4-byte elements over the driver's list of at most 256.
template <EnTokFn Entry>
uint32_t List(uint32_t slot, uint32_t* list, uint32_t* count) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (count == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The driver call gets this local array rather than the caller's, so list and count stay
    // untouched when it fails.
    uint32_t items[kListMax] = {};
    // Goes in as the capacity and comes back as the number of items.
    uint32_t n = kListMax;
    const uint32_t rc = SlotDriverCallUnfilled<Entry>(device, slot, items, &n);
    if (rc != 0) {
        return rc;
    }
    // The number is capped at 256 so that the copy stays inside items. The element size of 4 makes
    // the caller's count one of words: three items are a count of 3, not 12.
    return KvGetReturnCount(items, n < kListMax ? n : kListMax, list, count, sizeof items[0]);
}

}  // namespace

// From here on each function binds one driver entry to the helper of its shape. Pairing an entry
// with the wrong helper would pass the driver call arguments of another form.
uint32_t SlotGetProtectKeyInfo(uint32_t slot, uint8_t* info, uint32_t* length) {
    return Read<KV_TOK_FN_GET_PROTECT_KEY_INFO>(slot, info, length);
}

uint32_t SlotUpdateProtectKey(uint32_t slot, const uint8_t* key, uint32_t length) {
    return Write<KV_TOK_FN_UPDATE_PROTECT_KEY>(slot, key, length);
}

// list and count follow the rules of List, where count is required.
uint32_t SlotGetCharSetList(uint32_t slot, uint32_t* list, uint32_t* count) {
    return List<KV_TOK_FN_GET_CHAR_SET_LIST>(slot, list, count);
}

uint32_t SlotGetCharSet(uint32_t slot, uint32_t* charSet) {
    return GetWord<KV_TOK_FN_GET_CHAR_SET>(slot, charSet);
}

// charSet is not compared with what SlotGetCharSetList returns; the same holds for SlotSetLangId
// and its list.
uint32_t SlotSetCharSet(uint32_t slot, uint32_t charSet) {
    return SetWord<KV_TOK_FN_SET_CHAR_SET>(slot, charSet);
}

uint32_t SlotGetLangIdList(uint32_t slot, uint32_t* list, uint32_t* count) {
    return List<KV_TOK_FN_GET_LANG_ID_LIST>(slot, list, count);
}

uint32_t SlotGetLangId(uint32_t slot, uint32_t* langId) {
    return GetWord<KV_TOK_FN_GET_LANG_ID>(slot, langId);
}

uint32_t SlotSetLangId(uint32_t slot, uint32_t langId) {
    return SetWord<KV_TOK_FN_SET_LANG_ID>(slot, langId);
}

uint32_t SlotSetParam(uint32_t slot, const uint8_t* param, uint32_t length) {
    return Write<KV_TOK_FN_SET_PARAM>(slot, param, length);
}

uint32_t SlotGetParam(uint32_t slot, uint8_t* param, uint32_t* length) {
    return Read<KV_TOK_FN_GET_PARAM>(slot, param, length);
}

// The value is forwarded as given, with no conversion of units and no upper limit.
uint32_t SlotSet2GSignTimeOut(uint32_t slot, uint32_t seconds) {
    return SetWord<KV_TOK_FN_SET_2G_SIGN_TIME_OUT>(slot, seconds);
}
