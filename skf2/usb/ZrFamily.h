#pragma once
// What listing and opening share: which devices belong to the family, their names, the
// transport of each product id, and libusb's device list as an owning type.

#include <libusb.h>

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

// Time-out of every transfer: a token answers a transfer at once (the card's work is told by
// busy replies), so a transfer that takes longer has failed. A busy reply is asked again after
// ZR_BUSY_PAUSE_US, for the connection's busy wait at most (ZrTransport.h).
constexpr unsigned int ZR_TRANSFER_TIMEOUT_MS = 5000;
constexpr unsigned int ZR_BUSY_PAUSE_US = 1000;

// True for a device of the family (its descriptor read, vendor id, product id 0x0001 or
// 0x0013); fills its product id and name.
bool zr_family_device(libusb_device* device, uint16_t* pid, char name[ZR_NAME_MAX]);

// A device entry for a family device: endpoints 0, the transport of the product id.
void zr_fill_device(zr_device* entry, libusb_device* device, uint16_t pid, const char* name);

// Busy replies of one exchange: Again() pauses and says whether to ask once more, until the
// connection's busy wait has passed.
class CZrBusyWait {
public:
    explicit CZrBusyWait(const zr_handle* h);
    bool Again();

private:
    int64_t deadlineMs_;
};

// libusb's device list, freed (devices unreferenced) when it goes.
class CZrDeviceList {
public:
    CZrDeviceList() : count_(libusb_get_device_list(nullptr, &list_)) {}
    ~CZrDeviceList() {
        if (count_ >= 0) {
            libusb_free_device_list(list_, 1);
        }
    }
    CZrDeviceList(const CZrDeviceList&) = delete;
    CZrDeviceList& operator=(const CZrDeviceList&) = delete;

    bool ok() const { return count_ >= 0; }
    ssize_t size() const { return count_ < 0 ? 0 : count_; }
    libusb_device* operator[](ssize_t i) const { return list_[i]; }

private:
    libusb_device** list_ = nullptr;
    ssize_t count_;
};
