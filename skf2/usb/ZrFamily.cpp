/*
 * Recognises the family's devices, binds each product id to its transport's functions and paces
 * repeated reads of a busy token. The product id and name that zr_family_device yields go into
 * zr_fill_device, whose function pointers the exchange entry points later call.
 */
#include "skf2/usb/ZrFamily.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "skf2/base/Skf2Clock.h"

bool zr_family_device(libusb_device* device, uint16_t* pid, char name[ZR_NAME_MAX]) {
    libusb_device_descriptor desc;
    if (ZR_VENDOR_ID == 0 || libusb_get_device_descriptor(device, &desc) != 0 ||
        desc.idVendor != ZR_VENDOR_ID ||
        (desc.idProduct != ZR_PID_BULK && desc.idProduct != ZR_PID_HID)) {
        return false;
    }
    *pid = desc.idProduct;
    snprintf(name, ZR_NAME_MAX, "zric-%04x-%04x-%d-%d", desc.idVendor, desc.idProduct,
             libusb_get_bus_number(device), libusb_get_device_address(device));
    return true;
}

void zr_fill_device(zr_device* entry, libusb_device* device, uint16_t pid, const char* name) {
    // Clears the endpoints too, so a bulk token's endpoints must be looked up after this call.
    memset(entry, 0, sizeof(*entry));
    entry->device = device;
    snprintf(entry->name, sizeof(entry->name), "%s", name);
    const bool bulk = pid == ZR_PID_BULK;
    entry->apdu = bulk ? zr_bulk_transmit : zr_hid_transmit;
    entry->serial = bulk ? ZQ_Get_SN_bulk_zric : ZQ_Get_SN_hid_zric;
    entry->type = bulk ? ZR_TRANSPORT_BULK : ZR_TRANSPORT_HID;
}

CZrBusyWait::CZrBusyWait(const zr_handle* h)
    : deadlineMs_(Skf2NowMs() + (h->busyWaitMs != 0 ? h->busyWaitMs : ZR_BUSY_WAIT_MS)) {}

bool CZrBusyWait::Again() {
    // The deadline is tested before the pause, so a true result is followed by one more read.
    if (Skf2NowMs() >= deadlineMs_) {
        return false;
    }
    const timespec pause = {0, static_cast<long>(ZR_BUSY_PAUSE_US) * 1000};
    nanosleep(&pause, nullptr);
    return true;
}
