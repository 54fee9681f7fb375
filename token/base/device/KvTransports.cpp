// The transports' glue: HID, CCID and mass storage over the process-wide USB device manager.
// A channel holds a reference on its device object. An exchange opens (claims) the device and
// leaves it claimed for the next one; the device layer gives the claim back (Release) when its
// slot's lock is let go, so that between holds other processes may use the token, and keeps the
// device's handle open for its next hold. A link that failed closes the handle at once, so that
// the next exchange starts on a fresh one.

#include <cctype>
#include <cstring>
#include <new>

#include "platform/os/KvForkCheck.h"
#include "platform/base/KvResult.h"
#include "base/device/KvDevHidLink.h"
#include "base/device/KvDevice.h"
#include "base/device/KvTransportOps.h"
#include "base/usb/KvCcidLink.h"
#include "base/usb/KvHidLink.h"
#include "base/usb/KvScsiLink.h"
#include "base/usb/KvUsbDeviceManager.h"

using KvUsb::IKvUsbDevice;
using KvUsb::IKvUsbDeviceManager;

namespace {

struct Channel {
    IKvUsbDevice* device;  // one reference held
    KvUsb::KvHidLink hid;
    KvUsb::KvScsiLink scsi;
};

// One manager reference per enabled transport, as each Init takes its own.
IKvUsbDeviceManager* g_manager[3];
KvForkCheck g_fork;

uint32_t Slot(uint32_t type) {
    return type == KV_DEV_TYPE_HID ? 0 : type == KV_DEV_TYPE_CCID ? 1 : 2;
}

// The transport's manager reference. A forked child drops the references its parent took,
// unreleased: their libusb context is the parent's and must not be used or ended here.
IKvUsbDeviceManager*& Manager(uint32_t type) {
    if (g_fork.InNewProcess()) {
        for (IKvUsbDeviceManager*& m : g_manager) {
            m = nullptr;
        }
    }
    return g_manager[Slot(type)];
}

uint32_t ClassOf(uint32_t type) {
    return type == KV_DEV_TYPE_HID    ? KvUsb::KV_USB_CLASS_HID
           : type == KV_DEV_TYPE_CCID ? KvUsb::KV_USB_CLASS_CCID
                                      : KvUsb::KV_USB_CLASS_MASS_STORAGE;
}

uint32_t Final(uint32_t type) {
    IKvUsbDeviceManager*& m = Manager(type);
    if (m != nullptr) {
        m->Uninit();
        m = nullptr;
        KvUsb::KvUsbReleaseManager();
    }
    return KV_OK;
}

uint32_t Init(uint32_t type, const KvDevConfig* config) {
    IKvUsbDeviceManager*& m = Manager(type);
    if (m == nullptr) {
        m = KvUsb::KvUsbGetManager();
        if (m == nullptr) {
            return KV_ERR_DEV_NOT_READY;
        }
    }
    const uint32_t rc = m->Init(*config);
    if (rc != KV_OK) {
        Final(type);  // KvDevInit gives up as a whole: nothing of it stays
    }
    return rc;
}

uint32_t Enumerate(uint32_t type, KvDevFoundFn found) {
    IKvUsbDeviceManager* m = Manager(type);
    if (m == nullptr) {
        return KV_ERR_DEV_NOT_READY;
    }
    if (found == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    IKvUsbDevice* devices[KvUsb::KV_USB_TABLE_MAX] = {};
    uint32_t count = KvUsb::KV_USB_TABLE_MAX;
    const uint32_t rc = m->Enumerate(devices, &count, ClassOf(type));
    if (rc != KV_OK) {
        return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto device = KvUsb::CKvRefPtr<IKvUsbDevice>::Adopt(devices[i]);
        const uint32_t vidPid = device->GetVidPid();
        // A composite token shows its second HID interface too; only interface 0 speaks APDUs.
        if (type == KV_DEV_TYPE_HID && (vidPid & 0xFF00) == 0xFD00 && device->GetInterface() != 0) {
            continue;
        }
        found(device->GetName(), "", vidPid, type);
    }
    return KV_OK;
}

// HID names carry "vid_" and, after it, "pid_", each followed by four hexadecimal digits.
bool HasHidIds(const char* name) {
    char lower[KvUsb::KV_USB_TEXT_MAX];
    uint32_t n = 0;
    for (; name[n] != '\0' && n + 1 < sizeof lower; ++n) {
        lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    }
    lower[n] = '\0';
    const char* vid = std::strstr(lower, "vid_");
    const char* pid = vid != nullptr ? std::strstr(vid + 4, "pid_") : nullptr;
    auto hex4 = [](const char* p) {
        for (int i = 0; i < 4; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(p[i]))) {
                return false;
            }
        }
        return true;
    };
    return pid != nullptr && hex4(vid + 4) && hex4(pid + 4);
}

uint32_t Open(uint32_t type, const char* name, uint32_t variant, void** handle) {
    IKvUsbDeviceManager* m = Manager(type);
    if (m == nullptr) {
        return KV_ERR_DEV_NOT_READY;
    }
    if (name == nullptr || handle == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    auto device = KvUsb::CKvRefPtr<IKvUsbDevice>::Adopt(m->FindByName(name));
    if (!device) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (type == KV_DEV_TYPE_HID && !HasHidIds(name)) {
        return KV_ERR_DEV_BAD_ARG;
    }
    auto* channel = new (std::nothrow) Channel{};
    if (channel == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    channel->device = device.Get();
    KvUsb::KvHidLinkInit(&channel->hid, channel->device, variant);
    channel->hid.setupLinkKey = KvHidSetupLinkKey;
    KvUsb::KvScsiLinkInit(&channel->scsi, channel->device, variant);
    device->AddRef();  // the channel's own reference
    *handle = channel;
    return KV_OK;
}

uint32_t Status(uint32_t type, void* handle) {
    IKvUsbDeviceManager* m = Manager(type);
    if (m == nullptr) {
        return KV_ERR_DEV_NOT_READY;
    }
    auto* channel = static_cast<Channel*>(handle);
    if (channel == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    auto current = KvUsb::CKvRefPtr<IKvUsbDevice>::Adopt(m->FindByName(channel->device->GetName()));
    return current.Get() == channel->device ? KV_OK : KV_ERR_DEV_NO_DEVICE;
}

uint32_t Attachment(void* handle) {
    const auto* channel = static_cast<const Channel*>(handle);
    return channel != nullptr ? static_cast<uint32_t>(channel->device->GetBus()) << 8 |
                                    channel->device->GetAddress()
                              : 0;
}

uint32_t ReleaseClaim(void* handle) {
    auto* channel = static_cast<Channel*>(handle);
    return channel != nullptr ? channel->device->Unclaim() : KV_ERR_DEV_BAD_ARG;
}

uint32_t Close(void* handle) {
    auto* channel = static_cast<Channel*>(handle);
    if (channel != nullptr) {
        channel->device->Close();
        channel->device->Release();
        KvUsb::KvHidLinkClear(&channel->hid);
        delete channel;
    }
    return KV_OK;
}

// A card's status word travels as a result too; it says nothing against the link, nor does an
// interface that another program holds (nothing was sent).
bool LinkFailed(uint32_t rc) {
    return rc != KV_OK && (rc & ~0xFFFFu) != KV_ERR_CARD_BASE && rc != KV_ERR_DEV_BUSY;
}

// One framed exchange; the device stays claimed after it unless the link failed.
uint32_t Exchange(uint32_t type, void* handle, uint32_t mode, const uint8_t* command,
                  uint32_t length, uint8_t* response, uint32_t* responseLength) {
    auto* channel = static_cast<Channel*>(handle);
    if (channel == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    auto device = KvUsb::CKvRefPtr<IKvUsbDevice>::Share(channel->device);
    uint32_t rc = device->Open();
    if (rc != KV_OK) {
        return rc;
    }
    switch (type) {
        case KV_DEV_TYPE_HID:
            rc = KvUsb::KvHidTransmit(&channel->hid, mode, command, length, response,
                                      responseLength);
            break;
        case KV_DEV_TYPE_CCID:
            rc = KvUsb::KvCcidExchange(channel->device, command, length, response, responseLength);
            break;
        default:
            rc = KvUsb::KvScsiTransmit(&channel->scsi, command, length, response, responseLength);
            break;
    }
    if (LinkFailed(rc)) {
        device->Close();
    }
    return rc;
}

template <uint32_t Type>
constexpr KvTransportOps MakeOps() {
    return KvTransportOps{
        [](const KvDevConfig* config) { return Init(Type, config); },
        []() { return Final(Type); },
        [](KvDevFoundFn found) { return Enumerate(Type, found); },
        [](const char* name, uint32_t variant, void** handle) {
            return Open(Type, name, variant, handle);
        },
        [](void* handle) { return Status(Type, handle); },
        Attachment,
        Close,
        ReleaseClaim,
        [](void* handle, uint32_t mode, const uint8_t* command, uint32_t length, uint8_t* response,
           uint32_t* responseLength) {
            return Exchange(Type, handle, mode, command, length, response, responseLength);
        },
        [](void* handle, uint8_t* response, uint32_t* responseLength) {
            return Exchange(Type, handle, 0, nullptr, 0, response, responseLength);
        },
    };
}

const KvTransportOps g_hid = MakeOps<KV_DEV_TYPE_HID>();
const KvTransportOps g_ccid = MakeOps<KV_DEV_TYPE_CCID>();
const KvTransportOps g_scsi = MakeOps<KV_DEV_TYPE_MASS_STORAGE>();

}  // namespace

uint32_t KvDevGetTransportOps(uint32_t type, KvTransportOps* ops) {
    if (ops == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    switch (type) {
        case KV_DEV_TYPE_HID:
            *ops = g_hid;
            return KV_OK;
        case KV_DEV_TYPE_CCID:
            *ops = g_ccid;
            return KV_OK;
        case KV_DEV_TYPE_MASS_STORAGE:
            *ops = g_scsi;
            return KV_OK;
        default:
            *ops = KvTransportOps{};
            return KV_ERR_DEV_BAD_ARG;
    }
}
