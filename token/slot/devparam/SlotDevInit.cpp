// Token initialisation, local and remote. The edition's token hook decides whether the token
// driver formats at all; the slot layer checks the record, runs the edition's slot hooks around
// the driver, and forgets the cached PINs the old token content made valid.

#include <initializer_list>

#include "base/KvHooks.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ops/open/KvTokOpen.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"
#include "slot/pin/SlotPin.h"

using namespace slotdev;

namespace {

constexpr uint32_t kKindCount = 4;
constexpr uint32_t kKindLocal = 0;
constexpr uint32_t kKindWithLabel = 1;
// Change bit recorded for other processes after an initialisation.
constexpr uint32_t kTokenInitialised = 8;
// The driver's PIN cache clear over every application, in the store the profile names.
constexpr uint32_t kProfileStore = 0;

bool PinLengthOk(uint32_t length) {
    return length <= KV_SLOT_INIT_PIN_MAX || length == KV_SLOT_INIT_PIN_ABSENT;
}

// Whether the record is acceptable, and whether the PIN cache is cleared after it.
uint32_t CheckRecord(const SlotInitTokenRecord* record, bool* clearCache) {
    if (record == nullptr || record->kind >= kKindCount) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    *clearCache = true;
    if (record->kind == kKindLocal) {
        if (!PinLengthOk(record->adminPinLength) || !PinLengthOk(record->userPinLength)) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        *clearCache = record->adminPinLength != KV_SLOT_INIT_PIN_ABSENT ||
                      record->userPinLength != KV_SLOT_INIT_PIN_ABSENT;
    } else if (record->kind == kKindWithLabel) {
        if (record->userPinLength > KV_SLOT_INIT_PIN_MAX ||
            record->labelLength > KV_SLOT_INIT_LABEL_MAX) {
            return KV_ERR_SLOT_BAD_ARG;
        }
    }
    return 0;
}

uint32_t BeforeInitHook(uint32_t slot, const SlotInitTokenRecord* record) {
    const auto hook = KvSlotHooks.slots.beforeInitToken;
    return hook != nullptr ? hook(slot, record) : 0;
}

}  // namespace

uint32_t SlotInitToken(uint32_t slot, const SlotInitTokenRecord* record) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    bool clearCache = false;
    uint32_t rc = CheckRecord(record, &clearCache);
    if (rc != 0 || (rc = BeforeInitHook(slot, record)) != 0) {
        return rc;
    }
    rc = SLOT_DRIVER(device, KvTokInitToken, KV_TOK_FN_INIT_TOKEN, slot, record);
    if (rc != 0) {
        return rc;
    }
    if (clearCache) {
        for (const uint32_t type : {KV_TOK_ITEM_USER_PIN, KV_TOK_ITEM_USER_FP}) {
            (void)SLOT_DRIVER(device, KvTokCachePinClrAll, KV_TOK_FN_CACHE_PIN_CLR_ALL, slot, type,
                              kProfileStore);
        }
    }
    const auto after = KvSlotHooks.slots.afterInitToken;
    if (after != nullptr && (rc = after(slot, record)) != 0) {
        return rc;
    }
    if (record->kind == kKindWithLabel && record->keepUserPin != 0) {
        (void)SlotCachePinSetEx(slot, KV_SLOT_PIN_USER,
                                reinterpret_cast<const uint8_t*>(record->userPin),
                                record->userPinLength);
    }
    return SLOT_DRIVER(device, KvTokSetChangeFlags, KV_TOK_FN_SET_CHANGES, slot, kTokenInitialised);
}

uint32_t SlotInitTokenRemote(uint32_t slot, const SlotRemoteInitAuth* auth,
                             const SlotInitTokenRecord* record, uint8_t* answer,
                             uint32_t* answerLength) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (record == nullptr || auth == nullptr || record->kind != kKindLocal || auth->kind != 0 ||
        auth->request == nullptr || auth->signature == nullptr ||
        record->adminPinLength > KV_SLOT_INIT_PIN_MAX ||
        record->userPinLength > KV_SLOT_INIT_PIN_MAX) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    const uint32_t rc = BeforeInitHook(slot, record);
    if (rc != 0) {
        return rc;
    }
    return SlotDriverCallUnfilled<KV_TOK_FN_INIT_TOKEN_REMOTE>(device, slot, auth, record, answer,
                                                               answerLength);
}
