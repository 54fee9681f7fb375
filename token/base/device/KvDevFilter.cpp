// Which devices the layer accepts.

#include "platform/base/KvResult.h"
#include "base/device/KvDevState.h"
#include "base/usb/KvUsbFilter.h"
#include "base/usb/KvUsbVariant.h"

namespace {

uint32_t ListIndex(uint32_t type) {
    switch (type) {
        case KV_DEV_TYPE_HID:
            return KV_TRANSPORT_HID;
        case KV_DEV_TYPE_CCID:
            return KV_TRANSPORT_CCID;
        case KV_DEV_TYPE_MASS_STORAGE:
            return KV_TRANSPORT_MASS_STORAGE;
        default:
            return KV_TRANSPORT_COUNT;
    }
}

}  // namespace

uint32_t KvDevCheckVidPid(uint32_t vidPid, uint32_t type) {
    if (type == KV_DEV_TYPE_TEST) {
        return vidPid == KV_TEST_DEVICE_ID ? KV_OK : KV_ERR_DEV_REJECTED;
    }
    if (type == KV_DEV_TYPE_ANY) {
        return KV_OK;
    }
    const uint32_t index = ListIndex(type);
    if (index == KV_TRANSPORT_COUNT) {
        return KV_ERR_DEV_REJECTED;
    }
    const KvDevConfig& config = KvDevState().config;
    return KvVidPidListMatches(config.allow[index], vidPid) &&
                   !KvVidPidListMatches(config.deny[index], vidPid)
               ? KV_OK
               : KV_ERR_DEV_REJECTED;
}
