#include "base/usb/KvUsbResult.h"

#include <libusb.h>

uint32_t KvUsbTransferResult(int libusbResult, bool write) {
    switch (libusbResult) {
        case LIBUSB_ERROR_TIMEOUT:
            return KV_ERR_DEV_TIMEOUT;
        case LIBUSB_ERROR_NO_DEVICE:
            return KV_ERR_DEV_NO_DEVICE;
        case LIBUSB_ERROR_PIPE:
            return KV_ERR_DEV_PIPE;
        default:
            if (libusbResult >= 0) {
                return KV_OK;
            }
            return write ? KV_ERR_DEV_WRITE : KV_ERR_DEV_READ;
    }
}
