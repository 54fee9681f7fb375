#include <sys/time.h>

#include <cstring>
#include <memory>
#include <new>

#include "base/usb/KvUsbDeviceManager.h"
#include "base/usb/KvUsbDevicePath.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

constexpr int kPortsMax = 32;
constexpr uint8_t kBulk = LIBUSB_TRANSFER_TYPE_BULK;
constexpr uint16_t kCompositePidHigh = 0xFD00;

struct ConfigFree {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

// The last bulk OUT and IN addresses among the first two bulk endpoints.
bool FindBulkPair(const libusb_interface_descriptor& alt, uint8_t* out, uint8_t* in) {
    int bulk = 0;
    for (uint8_t i = 0; i < alt.bNumEndpoints && bulk < 2; ++i) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[i];
        if (ep.bmAttributes != kBulk) {
            continue;
        }
        ++bulk;
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
            *in = ep.bEndpointAddress;
        } else {
            *out = ep.bEndpointAddress;
        }
    }
    return bulk == 2 && *in != 0 && *out != 0;
}

CKvUsbDevice* NewDevice(uint32_t ifClass) {
    switch (ifClass) {
        case KV_USB_CLASS_HID:
            return new (std::nothrow) CKvUsbDeviceHid;
        case KV_USB_CLASS_CCID:
            return new (std::nothrow) CKvUsbDeviceCcid;
        default:
            return new (std::nothrow) CKvUsbDeviceScsi;
    }
}

}  // namespace

CKvUsbDeviceManagerOS::~CKvUsbDeviceManagerOS() {
    Uninit();
}

uint32_t CKvUsbDeviceManagerOS::Init(const KvDevConfig& config) {
    CLockGuard guard(TableLock());
    const uint32_t rc = SetFilters(config);
    if (rc != KV_OK || ctx_ != nullptr) {
        return rc;
    }
    int err = libusb_init(&ctx_);
    if (err != LIBUSB_SUCCESS) {
        ctx_ = nullptr;
        return static_cast<uint32_t>(err);
    }
    // The enumerate flag reports the devices already attached, inside this call.
    err = libusb_hotplug_register_callback(
        ctx_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, KvUsbHotplugCallback, this, &hotplug_);
    if (err != LIBUSB_SUCCESS) {
        ClearTable();
        libusb_exit(ctx_);
        ctx_ = nullptr;
        return static_cast<uint32_t>(err);
    }
    return KV_OK;
}

uint32_t CKvUsbDeviceManagerOS::Uninit() {
    CLockGuard guard(TableLock());
    if (ctx_ == nullptr) {
        return KV_OK;
    }
    libusb_interrupt_event_handler(ctx_);
    libusb_hotplug_deregister_callback(ctx_, hotplug_);
    // The objects hold libusb device references, which must go before their context does.
    ClearTable();
    libusb_exit(ctx_);
    ctx_ = nullptr;
    hotplug_ = 0;
    return KV_OK;
}

void CKvUsbDeviceManagerOS::PumpEvents() {
    libusb_context* ctx = nullptr;
    {
        CLockGuard guard(TableLock());
        ctx = ctx_;
    }
    if (ctx != nullptr) {
        timeval zero = {0, 0};
        libusb_handle_events_timeout(ctx, &zero);
    }
}

uint32_t CKvUsbDeviceManagerOS::Enumerate(IKvUsbDevice** devices, uint32_t* count,
                                          uint32_t ifClass) {
    PumpEvents();
    return CKvUsbDeviceManager::Enumerate(devices, count, ifClass);
}

IKvUsbDevice* CKvUsbDeviceManagerOS::FindByName(const char* name) {
    PumpEvents();
    return CKvUsbDeviceManager::FindByName(name);
}

void CKvUsbDeviceManagerOS::OnDeviceArrived(libusb_device* device) {
    CLockGuard guard(TableLock());
    libusb_device_descriptor dd;
    if (libusb_get_device_descriptor(device, &dd) != LIBUSB_SUCCESS ||
        !Accepts(static_cast<uint32_t>(dd.idVendor) << 16 | dd.idProduct, 0)) {
        return;
    }
    uint8_t ports[kPortsMax];
    const int portCount = libusb_get_port_numbers(device, ports, kPortsMax);
    if (portCount <= 0) {
        return;
    }
    const uint64_t location = KvUsbLocation(ports, portCount);
    const uint8_t bus = libusb_get_bus_number(device);
    const uint8_t configs = dd.bNumConfigurations != 0 ? dd.bNumConfigurations : 1;
    for (uint8_t c = 0; c < configs; ++c) {
        libusb_config_descriptor* raw = nullptr;
        if (libusb_get_config_descriptor(device, c, &raw) != LIBUSB_SUCCESS) {
            continue;
        }
        const ConfigPtr config(raw);
        for (uint8_t i = 0; i < config->bNumInterfaces && config->interface != nullptr; ++i) {
            const libusb_interface& iface = config->interface[i];
            if (iface.num_altsetting > 0 && iface.altsetting != nullptr) {
                AddInterface(device, dd, iface.altsetting[0], bus, location);
            }
        }
    }
}

void CKvUsbDeviceManagerOS::AddInterface(libusb_device* device, const libusb_device_descriptor& dd,
                                         const libusb_interface_descriptor& alt, uint8_t bus,
                                         uint64_t location) {
    const uint32_t ifClass = alt.bInterfaceClass;
    uint8_t epOut = 0;
    uint8_t epIn = 0;
    if (ifClass == KV_USB_CLASS_HID) {
        // The maker's composite devices talk on their first HID interface only.
        if ((dd.idProduct & 0xFF00) == kCompositePidHigh && alt.bInterfaceNumber != 0) {
            return;
        }
    } else if (ifClass == KV_USB_CLASS_CCID || ifClass == KV_USB_CLASS_MASS_STORAGE) {
        if (!FindBulkPair(alt, &epOut, &epIn)) {
            return;
        }
    } else {
        return;
    }
    if (!Accepts(static_cast<uint32_t>(dd.idVendor) << 16 | dd.idProduct, ifClass)) {
        return;
    }
    auto desc = std::make_unique<KvUsbDeviceDesc>();
    std::memset(desc.get(), 0, sizeof *desc);
    desc->device = device;
    desc->location = location;
    desc->bus = bus;
    desc->address = libusb_get_device_address(device);
    desc->ifClass = ifClass;
    desc->ifNumber = alt.bInterfaceNumber;
    desc->epOut = epOut;
    desc->epIn = epIn;
    desc->vid = dd.idVendor;
    desc->pid = dd.idProduct;
    KvUsbDevicePath(desc->vid, desc->pid, bus, location, ifClass, desc->ifNumber, desc->path,
                    sizeof desc->path, desc->name, sizeof desc->name);
    CKvUsbDevice* object = NewDevice(ifClass);
    if (object == nullptr) {
        return;
    }
    if (!object->Init(*desc)) {
        delete object;
        return;
    }
    object->AddRef();
    AddEntry(device, object);
}

void CKvUsbDeviceManagerOS::OnDeviceLeft(libusb_device* device) {
    RemoveDevice(device);
}

int LIBUSB_CALL KvUsbHotplugCallback(libusb_context*, libusb_device* device,
                                     libusb_hotplug_event event, void* manager) {
    auto* self = static_cast<CKvUsbDeviceManagerOS*>(manager);
    if (device == nullptr || self == nullptr) {
        return 0;
    }
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        self->OnDeviceArrived(device);
    } else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        self->OnDeviceLeft(device);
    }
    return 0;
}

}  // namespace KvUsb
