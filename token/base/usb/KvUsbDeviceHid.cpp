/*
 * Exchanges feature reports with a token through class requests on the control endpoint. Write and
 * Read share the checks, the form of the request and the mapping of its result; they differ in
 * direction and request code. Neither keeps any state of its own beyond the handle that Open
 * provides.
 */
#include <cstdint>

#include "base/usb/KvUsbDevice.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {
constexpr uint8_t kSetReport = 0x09;
constexpr uint8_t kGetReport = 0x01;
constexpr uint16_t kFeature = 0x0300;
constexpr uint8_t kToInterface = LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;

// libusb gives a byte count or a negative error. Zero bytes is an error too, since a report holds
// at least its id.
uint32_t ControlResult(int rc, bool write) {
    if (rc == 0) {
        return KV_ERR_DEV_WRITE;
    }
    return KvUsbTransferResult(rc, write);
}
}  // namespace

// The request value joins the report type and the id: id 5 gives 0x0305. The id also stays in the
// data as its first byte.
uint32_t CKvUsbDeviceHid::Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    if (Handle() == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (data == nullptr || length == 0 || length > kReportMax) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const int rc = libusb_control_transfer(Handle(), kToInterface | LIBUSB_ENDPOINT_OUT, kSetReport,
                                           kFeature | data[0], 0, const_cast<uint8_t*>(data),
                                           static_cast<uint16_t>(length), timeoutMs);
    return ControlResult(rc, true);
}

// The caller must put the report id into buffer[0] beforehand; the report then overwrites the same
// buffer. *length becomes 0 when the transfer fails, but is left alone when the arguments are
// refused.
uint32_t CKvUsbDeviceHid::Read(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) {
    if (Handle() == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (buffer == nullptr || length == nullptr || *length == 0 || *length > kReportMax) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const int rc = libusb_control_transfer(Handle(), kToInterface | LIBUSB_ENDPOINT_IN, kGetReport,
                                           kFeature | buffer[0], 0, buffer,
                                           static_cast<uint16_t>(*length), timeoutMs);
    const uint32_t result = ControlResult(rc, false);
    *length = result == KV_OK ? static_cast<uint32_t>(rc) : 0;
    return result;
}

}  // namespace KvUsb
