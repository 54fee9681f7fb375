#include "base/usb/KvUsbDevice.h"

#include <cstring>

#include "platform/os/KvOs.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbWaitBudget.h"

namespace KvUsb {

namespace {
constexpr int kOpenTries = 11;  // the first and 10 more
constexpr uint32_t kOpenRetryMs = 50;
constexpr uint32_t kClaimRetryMs = 5;
}  // namespace

CKvUsbDevice::CKvUsbDevice() {
    std::memset(&desc_, 0, sizeof desc_);
}

// The table's reference and every caller's each hold a libusb reference, so the libusb device
// outlives its departure from the bus for as long as someone still uses the object.
CKvUsbDevice::~CKvUsbDevice() = default;

uint32_t CKvUsbDevice::AddRef() {
    if (desc_.device != nullptr) {
        libusb_ref_device(desc_.device);
    }
    return CKvRef::AddRef();
}

uint32_t CKvUsbDevice::Release() {
    libusb_device* device = desc_.device;
    const uint32_t left = CKvRef::Release();  // may delete this
    if (device != nullptr) {
        libusb_unref_device(device);
    }
    return left;
}

bool CKvUsbDevice::Init(const KvUsbDeviceDesc& desc) {
    if (desc.device == nullptr) {
        return false;
    }
    std::memcpy(&desc_, &desc, sizeof desc_);
    desc_.path[KV_USB_TEXT_MAX - 1] = '\0';
    desc_.name[KV_USB_TEXT_MAX - 1] = '\0';
    return true;
}

const char* CKvUsbDevice::GetName() const {
    return desc_.device != nullptr ? desc_.name : "";
}
const char* CKvUsbDevice::GetPath() const {
    return desc_.device != nullptr ? desc_.path : "";
}
uint32_t CKvUsbDevice::GetVidPid() const {
    return desc_.device != nullptr ? static_cast<uint32_t>(desc_.vid) << 16 | desc_.pid : 0;
}
uint8_t CKvUsbDevice::GetInterface() const {
    return desc_.device != nullptr ? desc_.ifNumber : 0;
}
uint64_t CKvUsbDevice::GetLocation() const {
    return desc_.device != nullptr ? desc_.location : 0;
}
uint8_t CKvUsbDevice::GetBus() const {
    return desc_.device != nullptr ? desc_.bus : 0;
}
uint8_t CKvUsbDevice::GetAddress() const {
    return desc_.device != nullptr ? desc_.address : 0;
}
uint32_t CKvUsbDevice::GetClass() const {
    return desc_.device != nullptr ? desc_.ifClass : 0;
}

uint32_t CKvUsbDevice::OpenHandle() {
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(desc_.device, &handle);
    for (int tries = 1; rc != LIBUSB_SUCCESS && tries < kOpenTries; ++tries) {
        KvOsSleep(kOpenRetryMs);
        rc = libusb_open(desc_.device, &handle);
    }
    if (rc != LIBUSB_SUCCESS) {
        return KV_ERR_DEV_OPEN;
    }
    // The kernel driver leaves our interface as it is claimed and comes back as it is released,
    // in one step each; where a platform cannot detach drivers there is nothing to detach.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    desc_.handle = handle;
    return KV_OK;
}

uint32_t CKvUsbDevice::Open() {
    if (desc_.device == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (claimed_) {
        return KV_OK;
    }
    if (desc_.handle == nullptr) {
        const uint32_t rc = OpenHandle();
        if (rc != KV_OK) {
            return rc;
        }
    }
    const uint32_t rc = Claim();
    if (rc == KV_ERR_DEV_OPEN) {
        Close();  // a handle on a device that left is no use: the next Open starts afresh
    }
    claimed_ = rc == KV_OK;
    return rc;
}

// Nothing tells a process that another let the interface go: the claim is tried again, behind
// the doorway, so that whoever gives the interface back cannot take it again before this
// process (KvUsbDoorway.h). A doorway kept beyond its short wait no longer holds the claim back.
// The whole wait is the call's (KvUsbWaitBudget.h).
uint32_t CKvUsbDevice::Claim() {
    CKvLinkDeadline deadline;
    deadline.Limit(KvUsbWaitLeft());
    CKvLinkDeadline doorwayWait;
    doorwayWait.Limit(KV_USB_DOORWAY_WAIT_MS);
    doorway_.Find(desc_.bus, desc_.address);
    uint32_t result = KV_ERR_DEV_BUSY;
    for (;;) {
        if (doorway_.TryEnter() || doorwayWait.Expired()) {
            const int rc = libusb_claim_interface(desc_.handle, desc_.ifNumber);
            if (rc != LIBUSB_ERROR_BUSY) {
                result = rc == LIBUSB_SUCCESS ? KV_OK : KV_ERR_DEV_OPEN;
                break;
            }
        }
        if (deadline.Expired()) {
            break;
        }
        KvOsSleep(kClaimRetryMs);
    }
    doorway_.Leave();
    KvUsbWaitSpend(deadline.Elapsed());
    return result;
}

uint32_t CKvUsbDevice::Unclaim() {
    if (claimed_) {
        libusb_release_interface(desc_.handle, desc_.ifNumber);
        claimed_ = false;
    }
    return KV_OK;
}

uint32_t CKvUsbDevice::Close() {
    if (desc_.handle == nullptr) {
        return KV_OK;
    }
    Unclaim();
    doorway_.Forget();
    libusb_close(desc_.handle);
    desc_.handle = nullptr;
    return KV_OK;
}

uint32_t CKvUsbDevice::BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    int sent = 0;
    const int rc = libusb_bulk_transfer(desc_.handle, desc_.epOut, const_cast<uint8_t*>(data),
                                        static_cast<int>(length), &sent, timeoutMs);
    if (rc != LIBUSB_SUCCESS) {
        libusb_clear_halt(desc_.handle, desc_.epOut);
        return KvUsbTransferResult(rc, true);
    }
    return static_cast<uint32_t>(sent) == length ? KV_OK : KV_ERR_DEV_WRITE;
}

uint32_t CKvUsbDevice::BulkIn(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) {
    int received = 0;
    const int rc = libusb_bulk_transfer(desc_.handle, desc_.epIn, buffer, static_cast<int>(*length),
                                        &received, timeoutMs);
    if (rc != LIBUSB_SUCCESS) {
        libusb_clear_halt(desc_.handle, desc_.epIn);
        *length = 0;
        return KvUsbTransferResult(rc, false);
    }
    *length = static_cast<uint32_t>(received);
    return KV_OK;
}

}  // namespace KvUsb
