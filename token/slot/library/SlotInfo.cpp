#include <cstring>

#include "base/device/KvDevice.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "slot/library/SlotLibrary.h"

namespace {

// Whether this process keeps a channel to the slot's device (read or not yet), as a listing of
// the open slots shows it.
bool SlotListed(uint32_t slot) {
    uint32_t open[KV_SLOT_MAX] = {};
    uint32_t count = 0;
    if (KvDevList(KV_SLOT_LIST_OPEN, open, &count) != 0) {
        return false;
    }
    for (uint32_t i = 0; i < count && i < KV_SLOT_MAX; ++i) {
        if (open[i] == slot) {
            return true;
        }
    }
    return false;
}

}  // namespace

// From the shared device table and without the device lock, so that a slot is described at once
// while another process or program uses its token.
uint32_t SlotGetInfo(uint32_t slot, BlkSlotInfoTag* info) {
    if (slot < KV_SLOT_MIN || slot > KV_SLOT_MAX || !SlotListed(slot)) {
        return KV_ERR_SLOT_NO_DEVICE;
    }
    if (info == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t flags = 0;
    uint32_t size = sizeof(flags);
    uint32_t rc = KvDevGetAttr(slot, KV_DEV_ATTR_FLAGS, &flags, &size);
    if (rc != 0) {
        return rc;
    }
    size = sizeof(info->path);
    if ((rc = KvDevGetAttr(slot, KV_DEV_ATTR_NAME, info->path, &size)) != 0) {
        return rc;
    }
    info->reserved = 0;
    info->flags = flags;
    return 0;
}

uint32_t SlotFillUiContext(uint32_t slot, uint32_t appId, uint32_t kind, BlkUiContextTag* context) {
    SlotDeviceLease device;
    const uint32_t rc = device.Acquire(KvSlotId{slot});
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokUiPrepare, KV_TOK_FN_UI_PREPARE, slot, appId, kind,
                       context);
}

uint32_t SlotFillUiContextNoApp(uint32_t slot, uint32_t kind, BlkUiContextTag* context) {
    return SlotFillUiContext(slot, 0, kind, context);
}

int SlotIdCompare(const void* a, const void* b) {
    uint32_t left = 0;
    uint32_t right = 0;
    std::memcpy(&left, a, sizeof(left));
    std::memcpy(&right, b, sizeof(right));
    return left == right ? 0 : (left > right ? 1 : -1);
}
