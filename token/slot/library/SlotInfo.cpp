#include <cstring>

#include "base/device/KvDevice.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "slot/library/SlotLibrary.h"

uint32_t SlotGetInfo(uint32_t slot, BlkSlotInfoTag* info) {
    SlotDeviceLease device;
    uint32_t rc = device.Acquire(KvSlotId{slot});
    if (rc != 0) {
        return rc;
    }
    if (info == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t flags = 0;
    uint32_t size = sizeof(flags);
    if ((rc = KvDevGetAttr(slot, KV_DEV_ATTR_FLAGS, &flags, &size)) != 0) {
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
