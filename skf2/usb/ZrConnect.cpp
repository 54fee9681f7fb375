// Opening a token by name and closing it again.
#include <cstring>
#include <memory>
#include <new>

#include "skf2/base/Skf2Clock.h"
#include "skf2/usb/ZrFamily.h"

namespace {

constexpr int kInterface = 0;

struct ConfigFree {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};

// Configures the open device and claims its interface. The kernel gives an interface to one
// handle at a time: while another program's handle holds it, the claim is asked again until the
// deadline (LIBUSB_ERROR_BUSY then). 0 or the libusb error.
int ConfigureAndClaim(libusb_device_handle* usb, int64_t deadline) {
    int rc = LIBUSB_ERROR_OTHER;
    Skf2TryUntil(deadline, [&] {
        // A kernel driver may hold the interface (usbhid does for the HID variant); when none is
        // attached, detaching is not supported or another program holds the interface, claiming
        // tells.
        libusb_detach_kernel_driver(usb, kInterface);
        int config = 0;
        rc = libusb_get_configuration(usb, &config);
        if (rc == 0 && config == 0) {
            rc = libusb_set_configuration(usb, 1);
        }
        if (rc == 0) {
            rc = libusb_claim_interface(usb, kInterface);
        }
        return rc != LIBUSB_ERROR_BUSY;
    });
    return rc;
}

// Opens, configures and claims: 0, ZR_ERR_BUSY or -1; on failure the device is closed again.
int OpenAndClaim(libusb_device* device, int64_t deadline, libusb_device_handle** out) {
    libusb_device_handle* usb = nullptr;
    if (libusb_open(device, &usb) != 0) {
        return -1;
    }
    const int rc = ConfigureAndClaim(usb, deadline);
    if (rc != 0) {
        libusb_close(usb);
        return rc == LIBUSB_ERROR_BUSY ? ZR_ERR_BUSY : -1;
    }
    *out = usb;
    return 0;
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

int zr_open_device(const char* name, zr_handle** handle, int64_t deadlineMs) {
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
        const int rc = OpenAndClaim(list[i], deadlineMs, &h->usb);
        if (rc != 0) {
            return rc;
        }
        h->dev = entry.release();
        *handle = h.release();
        return 0;
    }
    return -1;
}

int zr_connect_device(const char* name, zr_handle** handle) {
    return zr_open_device(name, handle, Skf2NowMs()) == 0 ? 0 : -1;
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
