// Opening a token by name and closing it again.
#include <cstring>
#include <memory>
#include <new>

#include "skf2/usb/ZrFamily.h"

namespace {

constexpr int kInterface = 0;

struct ConfigFree {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};

// Opens, configures and claims; on failure the device is closed again.
bool OpenAndClaim(libusb_device* device, libusb_device_handle** out) {
    libusb_device_handle* usb = nullptr;
    if (libusb_open(device, &usb) != 0) {
        return false;
    }
    // A kernel driver may hold the interface (usbhid does for the HID variant); when none is
    // attached or detaching is not supported, claiming tells.
    libusb_detach_kernel_driver(usb, kInterface);
    int config = 0;
    const bool ok = libusb_get_configuration(usb, &config) == 0 &&
                    (config != 0 || libusb_set_configuration(usb, 1) == 0) &&
                    libusb_claim_interface(usb, kInterface) == 0;
    if (!ok) {
        libusb_close(usb);
        return false;
    }
    *out = usb;
    return true;
}

}  // namespace

int get_endpoint(libusb_device* device, uint8_t* out, uint8_t* in) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != 0 &&
        libusb_get_config_descriptor(device, 0, &raw) != 0) {
        return -1;
    }
    const std::unique_ptr<libusb_config_descriptor, ConfigFree> config(raw);
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        uint8_t foundOut = 0;
        uint8_t foundIn = 0;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            uint8_t& slot = (ep.bEndpointAddress & 0x80) != 0 ? foundIn : foundOut;
            if (slot == 0) {
                slot = ep.bEndpointAddress;
            }
        }
        if (foundOut != 0 && foundIn != 0) {
            *out = foundOut;
            *in = foundIn;
            return 0;
        }
    }
    return -1;
}

int zr_connect_device(const char* name, zr_handle** handle) {
    if (name == nullptr || handle == nullptr || zr_io_initialize() != 0) {
        return -1;
    }
    const CZrDeviceList list;
    if (!list.ok()) {
        return -1;
    }
    for (ssize_t i = 0; i < list.size(); ++i) {
        uint16_t pid = 0;
        char candidate[ZR_NAME_MAX];
        if (!zr_family_device(list[i], &pid, candidate) || strcmp(candidate, name) != 0) {
            continue;
        }
        std::unique_ptr<zr_device> entry(new (std::nothrow) zr_device);
        std::unique_ptr<zr_handle> h(new (std::nothrow) zr_handle{});
        if (!entry || !h) {
            return -1;
        }
        zr_fill_device(entry.get(), list[i], pid, candidate);
        if (entry->type == ZR_TRANSPORT_BULK &&
            get_endpoint(list[i], &entry->endpointOut, &entry->endpointIn) != 0) {
            return -1;
        }
        if (!OpenAndClaim(list[i], &h->usb)) {
            return -1;
        }
        h->dev = entry.release();
        *handle = h.release();
        return 0;
    }
    return -1;
}

int zr_disconnect_device(zr_handle* handle) {
    if (handle == nullptr) {
        return 0;
    }
    if (handle->usb != nullptr) {
        libusb_release_interface(handle->usb, kInterface);
        libusb_close(handle->usb);
    }
    delete handle->dev;
    delete handle;
    return 0;
}
