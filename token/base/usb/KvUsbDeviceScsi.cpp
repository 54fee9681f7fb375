#include "base/usb/KvUsbDevice.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

uint32_t CKvUsbDeviceScsi::Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    if (Handle() == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (data == nullptr || length == 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    return BulkOut(data, length, timeoutMs);
}

uint32_t CKvUsbDeviceScsi::Read(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) {
    if (Handle() == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (buffer == nullptr || length == nullptr || *length == 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    return BulkIn(buffer, length, timeoutMs);
}

}  // namespace KvUsb
