#pragma once
// What listing and opening share: which devices belong to the family, their names, the
// transport of each product id, and libusb's device list as an owning type.

#include <libusb.h>

#include "ZrTransport.h"

// Time-out of every transfer, and the bound on a token that keeps answering busy: a busy
// reply is asked again after ZR_BUSY_PAUSE_US, at most ZR_BUSY_POLLS times.
constexpr unsigned int ZR_TRANSFER_TIMEOUT_MS = 60000;
constexpr int ZR_BUSY_POLLS = 60000;
constexpr unsigned int ZR_BUSY_PAUSE_US = 1000;

// True for a device of the family (its descriptor read, vendor id, product id 0x0001 or
// 0x0013); fills its product id and name.
bool zr_family_device(libusb_device* device, uint16_t* pid, char name[ZR_NAME_MAX]);

// A device entry for a family device: endpoints 0, the transport of the product id.
void zr_fill_device(zr_device* entry, libusb_device* device, uint16_t pid, const char* name);

// The pause between two busy replies.
void zr_busy_pause();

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
