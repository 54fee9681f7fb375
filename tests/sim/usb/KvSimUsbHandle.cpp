// Open device handles: interfaces, kernel drivers, configuration and transfers, each carried
// to the daemon over the handle's own connection.

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "KvSimUsbInternal.h"
#include "KvTestWait.h"

namespace {

// The daemon answers a handle's hello at once.
constexpr int kHelloTimeoutMs = 5000;
// Beyond a transfer's own time-out the daemon gets this long to answer before the handle is
// given up; a transfer without time-out waits this long in all.
constexpr int kReplyGraceMs = 10000;
// Picked for a timeout of 0, which means "no limit" in libusb. Claim, release, close and the other
// requests that have no time-out of their own pass 0 too, so this bounds them as well.
constexpr int kUnlimitedWaitMs = 120000;

// Sends the message type, one value byte and one flag byte, and returns the daemon's result
// unchanged. Any data in the reply is dropped.
int SimpleRequest(libusb_device_handle* h, KvSim::EnSimMsg type, int value, bool flag = false) {
    if (h == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The value travels as a single byte. Without this check interface 256 would be sent as 0 and
    // reach the wrong interface.
    if (value < 0 || value > 0xFF) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    KvSim::CKvSimWriter w;
    w.U8(type).U8(static_cast<uint8_t>(value)).U8(flag ? 1 : 0);
    KvSim::Bytes data;
    return KvSim::HandleRequest(h, w.Data(), &data, 0);
}

// Common path of bulk and interrupt transfers. The byte count goes to *transferred and the return
// value is only success or an error, unlike libusb_control_transfer, which returns the count
// itself.
int Transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
             int* transferred, unsigned int timeout) {
    // Done before the checks, so that every failing return leaves a count of 0.
    if (transferred != nullptr) {
        *transferred = 0;
    }
    if (h == nullptr || length < 0 || (length > 0 && data == nullptr)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    KvSim::CKvSimWriter w;
    w.U8(KvSim::kBulkTransfer).U8(endpoint).U32(static_cast<uint32_t>(length)).U32(timeout);
    // An IN transfer sends an empty blob, and the length word before it says how much is wanted.
    // An OUT transfer carries its data in the blob.
    w.Blob(in ? nullptr : data, in ? 0 : static_cast<size_t>(length));
    KvSim::Bytes received;
    const int rc = KvSim::HandleRequest(h, w.Data(), &received, timeout);
    if (rc < 0) {
        return rc;
    }
    // For OUT the daemon's result is the number of bytes taken; for IN the size of the returned
    // data replaces it.
    int count = rc;
    if (in) {
        // Never copies more than the caller's buffer holds. With length 64 and 13 bytes received,
        // 13 are copied and reported; with 80 received, only 64.
        count = static_cast<int>(std::min(received.size(), static_cast<size_t>(length)));
        std::memcpy(data, received.data(), static_cast<size_t>(count));
    }
    if (transferred != nullptr) {
        *transferred = count;
    }
    return LIBUSB_SUCCESS;
}

}  // namespace

namespace KvSim {

// Sends one request and waits for its reply under the handle's mutex, so that threads sharing a
// handle cannot mix up their replies. h must not be null; the callers check that. Once the
// connection has failed, each later call returns LIBUSB_ERROR_NO_DEVICE without sending anything.
int HandleRequest(libusb_device_handle* h, const Bytes& request, Bytes* data, unsigned timeoutMs) {
    // Made before the lock is taken, so the time spent waiting for another thread's request on
    // this handle is counted too.
    const CKvSimUsbClock clock;
    std::lock_guard<std::mutex> lock(h->mu);
    if (h->fd < 0) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The daemon is expected to report a transfer's time-out itself. With 1000 ms the wait is 1000
    // plus the scaled grace, so its answer can still arrive before the connection is given up.
    const unsigned wait = timeoutMs == 0 ? kvtest::ScaledMs(kUnlimitedWaitMs)
                                         : timeoutMs + kvtest::ScaledMs(kReplyGraceMs);
    Bytes reply;
    const EnRecv rc = Exchange(h->fd, request, &reply, static_cast<int>(wait));
    int32_t result = LIBUSB_ERROR_IO;
    if (rc != EnRecv::kOk || !ParseReply(reply, &result, data)) {
        // A daemon that is gone or out of step cannot serve this handle any more.
        close(h->fd);
        // Marks the handle as dead. After a time-out the late reply may still arrive, and on a
        // connection kept open it would be taken for the answer to the next request.
        h->fd = -1;
        return rc == EnRecv::kTimeout ? LIBUSB_ERROR_TIMEOUT : LIBUSB_ERROR_NO_DEVICE;
    }
    return result;
}

}  // namespace KvSim

extern "C" {

// Opens a connection of its own for the handle and ties it to the device with a hello. The handle
// is created only after the daemon has accepted, so on failure *dev_handle is not written and the
// socket is closed.
int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    const KvSim::CKvSimUsbClock clock;
    if (dev == nullptr || dev_handle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Spares a connection for a device already known to have left. One that leaves after this
    // check is caught by the daemon's answer to the hello.
    if (dev->gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const int fd = KvSim::ConnectUnix(dev->ctx->socketPath);
    if (fd < 0) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    KvSim::CKvSimWriter hello;
    // The session number selects the device this connection is for.
    hello.U8(KvSim::kHelloHandle).U64(dev->desc.session);
    KvSim::Bytes reply;
    KvSim::Bytes ignored;
    int32_t result = LIBUSB_ERROR_NO_DEVICE;
    if (KvSim::Exchange(fd, hello.Data(), &reply, kvtest::ScaledMs(kHelloTimeoutMs)) !=
            KvSim::EnRecv::kOk ||
        !KvSim::ParseReply(reply, &result, &ignored) || result != LIBUSB_SUCCESS) {
        close(fd);
        // A reply that fails to parse may already have set result to success. It is turned into an
        // error here, so that the caller never sees success without a handle.
        return result == LIBUSB_SUCCESS ? LIBUSB_ERROR_NO_DEVICE : result;
    }
    auto* h = new libusb_device_handle;
    // The handle's own reference keeps the device object alive after an unplug or after the device
    // list is freed, until libusb_close gives it back.
    h->dev = libusb_ref_device(dev);
    h->fd = fd;
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

// Says goodbye to the daemon, closes the socket, drops the device reference and deletes the
// handle, in this order. No other thread may still use the handle, since its mutex goes with it.
void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    if (dev_handle == nullptr) {
        return;
    }
    // Like the kernel, the daemon has released the interfaces when close returns; a daemon
    // that is gone releases them anyway.
    if (dev_handle->fd >= 0) {
        KvSim::CKvSimWriter w;
        w.U8(KvSim::kCloseHandle);
        KvSim::Bytes ignored;
        KvSim::HandleRequest(dev_handle, w.Data(), &ignored, 0);
    }
    // Tested again because a failed goodbye has already closed the descriptor in HandleRequest and
    // set it to -1; a second close could hit a descriptor reused elsewhere.
    if (dev_handle->fd >= 0) {
        close(dev_handle->fd);
    }
    libusb_unref_device(dev_handle->dev);
    delete dev_handle;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle) {
    return dev_handle != nullptr ? dev_handle->dev : nullptr;
}

// Returns the first matching device that can be opened. A match that fails to open is passed over
// and the search goes on; null means none was left.
libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx,
                                                                  uint16_t vendor_id,
                                                                  uint16_t product_id) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* handle = nullptr;
    // A negative n, the error return of libusb_get_device_list, skips the loop.
    for (ssize_t i = 0; i < n && handle == nullptr; ++i) {
        if (list[i]->desc.vid == vendor_id && list[i]->desc.pid == product_id &&
            libusb_open(list[i], &handle) != LIBUSB_SUCCESS) {
            handle = nullptr;
        }
    }
    // The 1 drops the list's references; the opened device survives through the one libusb_open
    // took.
    libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    // Auto-detach travels as a flag of the claim, so the driver is detached within the same
    // request. For a null handle the flag is merely false and SimpleRequest reports the error.
    const bool detach = dev_handle != nullptr && dev_handle->autoDetach;
    return SimpleRequest(dev_handle, KvSim::kClaim, interface_number, detach);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    // The counterpart of the claim: the same flag asks the daemon to give the interface back to
    // the kernel driver.
    const bool attach = dev_handle != nullptr && dev_handle->autoDetach;
    return SimpleRequest(dev_handle, KvSim::kRelease, interface_number, attach);
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* dev_handle,
                                            int interface_number) {
    return SimpleRequest(dev_handle, KvSim::kKernelActive, interface_number);
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* dev_handle,
                                            int interface_number) {
    return SimpleRequest(dev_handle, KvSim::kKernelDetach, interface_number);
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* dev_handle,
                                            int interface_number) {
    return SimpleRequest(dev_handle, KvSim::kKernelAttach, interface_number);
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int enable) {
    if (dev_handle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Only recorded locally. It takes effect with the next claim or release and changes nothing
    // for interfaces already claimed.
    dev_handle->autoDetach = enable != 0;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* dev_handle,
                                                 int interface_number, int alternate_setting) {
    if (dev_handle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Answered from the description without asking the daemon: an existing interface accepts
    // setting 0, and all else is not found.
    for (const auto& i : dev_handle->dev->desc.interfaces) {
        if (i.number == interface_number && alternate_setting == 0) {
            return LIBUSB_SUCCESS;
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
    if (dev_handle == nullptr || config == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    KvSim::CKvSimWriter w;
    w.U8(KvSim::kGetConfig);
    KvSim::Bytes data;
    const int rc = KvSim::HandleRequest(dev_handle, w.Data(), &data, 0);
    // A negative result is an error; otherwise the result itself is the configuration value, with
    // 0 for an unconfigured device.
    if (rc < 0) {
        return rc;
    }
    *config = rc;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
    if (dev_handle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    KvSim::CKvSimWriter w;
    // Sent as a signed 32-bit number, because libusb uses -1 to put a device into the unconfigured
    // state.
    w.U8(KvSim::kSetConfig).I32(configuration);
    KvSim::Bytes data;
    return KvSim::HandleRequest(dev_handle, w.Data(), &data, 0);
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint) {
    // An endpoint address is an unsigned char and so always passes the range check in
    // SimpleRequest.
    return SimpleRequest(dev_handle, KvSim::kClearHalt, endpoint);
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle) {
    // The 0 is only a filler for the value byte of the common request layout.
    return SimpleRequest(dev_handle, KvSim::kResetDevice, 0);
}

// Sends the setup fields, the time-out and, for OUT, the data in one message. Returns the number
// of bytes moved or a negative error.
int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
    if (dev_handle == nullptr || (wLength > 0 && data == nullptr)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Bit 7 of the request type gives the direction, the same bit as in an endpoint address.
    const bool in = (request_type & LIBUSB_ENDPOINT_IN) != 0;
    KvSim::CKvSimWriter w;
    w.U8(KvSim::kControlTransfer).U8(request_type).U8(bRequest).U16(wValue).U16(wIndex);
    w.U16(wLength).U32(timeout).Blob(in ? nullptr : data, in ? 0 : wLength);
    KvSim::Bytes received;
    const int rc = KvSim::HandleRequest(dev_handle, w.Data(), &received, timeout);
    if (rc < 0 || !in) {
        return rc;
    }
    // A device may return less than asked for: with wLength 255 and 18 bytes received, 18 are
    // copied and returned. The minimum also guards the buffer against an oversized reply.
    const size_t n = std::min(received.size(), static_cast<size_t>(wLength));
    std::memcpy(data, received.data(), n);
    return static_cast<int>(n);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
    return Transfer(dev_handle, endpoint, data, length, actual_length, timeout);
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                          unsigned char* data, int length, int* actual_length,
                                          unsigned int timeout) {
    // Sent as the same message as a bulk transfer; only the endpoint address tells the two apart.
    return Transfer(dev_handle, endpoint, data, length, actual_length, timeout);
}

// Reads the device's first language, fetches the string in it and narrows it to ASCII. Returns the
// length without the terminator. Index 0 is refused because it holds the language table, not a
// string.
int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle,
                                                   uint8_t desc_index, unsigned char* data,
                                                   int length) {
    if (dev_handle == nullptr || desc_index == 0 || data == nullptr || length < 1) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The length byte of a descriptor cannot exceed 255, so any string descriptor fits.
    unsigned char buf[255];
    int rc = libusb_get_string_descriptor(dev_handle, 0, 0, buf, sizeof(buf));
    if (rc < 0) {
        return rc;
    }
    // Two header bytes and one language id are the least that is usable. The id is little-endian:
    // bytes 09 04 give 0x0409.
    if (rc < 4) {
        return LIBUSB_ERROR_IO;
    }
    const uint16_t langid = static_cast<uint16_t>(buf[2] | buf[3] << 8);
    rc = libusb_get_string_descriptor(dev_handle, desc_index, langid, buf, sizeof(buf));
    if (rc < 0) {
        return rc;
    }
    // The loop below runs up to buf[0], so a descriptor claiming more bytes than were received
    // must be refused, or stale buffer contents would be read as text.
    if (rc < 2 || buf[1] != LIBUSB_DT_STRING || buf[0] > rc) {
        return LIBUSB_ERROR_IO;
    }
    // UTF-16LE to ASCII; anything outside ASCII becomes '?'.
    int out = 0;
    // Starts behind the header and keeps one byte for the terminator. A length byte of 6 with 41
    // 00 E9 00 gives "A?" and returns 2; with a caller's length of 1 only the terminator is
    // written.
    for (int i = 2; i + 1 < buf[0] && out < length - 1; i += 2) {
        data[out++] = (buf[i + 1] != 0 || (buf[i] & 0x80) != 0) ? '?' : buf[i];
    }
    data[out] = 0;
    return out;
}

}  // extern "C"
