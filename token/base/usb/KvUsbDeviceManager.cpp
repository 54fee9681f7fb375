#include "base/usb/KvUsbDeviceManager.h"

#include <cstring>

#include "platform/base/KvSafeStr.h"
#include "base/usb/KvUsbFilter.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

bool TransportOfClass(uint32_t ifClass, uint32_t* transport) {
    switch (ifClass) {
        case KV_USB_CLASS_HID:
            *transport = KV_TRANSPORT_HID;
            return true;
        case KV_USB_CLASS_CCID:
            *transport = KV_TRANSPORT_CCID;
            return true;
        case KV_USB_CLASS_MASS_STORAGE:
            *transport = KV_TRANSPORT_MASS_STORAGE;
            return true;
        default:
            return false;
    }
}

}  // namespace

CKvUsbDeviceManager::CKvUsbDeviceManager() = default;

CKvUsbDeviceManager::~CKvUsbDeviceManager() {
    ClearTable();
}

uint32_t CKvUsbDeviceManager::Uninit() {
    ClearTable();
    return KV_OK;
}

uint32_t CKvUsbDeviceManager::Reinit() {
    KvDevConfig config;
    {
        CLockGuard guard(lock_);
        if (!haveConfig_) {
            return KV_ERR_DEV_NOT_READY;
        }
        config = lastConfig_;
    }
    return Init(config);
}

uint32_t CKvUsbDeviceManager::SetFilters(const KvDevConfig& config) {
    KvVidPidList filters[KV_TRANSPORT_COUNT];
    if (!KvUsbBuildFilters(config, filters)) {
        return KV_ERR_DEV_NOT_READY;
    }
    std::memcpy(filters_, filters, sizeof filters_);
    lastConfig_ = config;
    haveConfig_ = true;
    return KV_OK;
}

bool CKvUsbDeviceManager::Accepts(uint32_t vidPid, uint32_t ifClass) const {
    uint32_t transport = 0;
    if (TransportOfClass(ifClass, &transport)) {
        return KvVidPidListMatches(filters_[transport], vidPid);
    }
    for (const KvVidPidList& list : filters_) {
        if (KvVidPidListMatches(list, vidPid)) {
            return true;
        }
    }
    return false;
}

bool CKvUsbDeviceManager::AddEntry(libusb_device* device, IKvUsbDevice* object) {
    CLockGuard guard(lock_);
    Entry* free = nullptr;
    for (Entry& e : table_) {
        if (e.object == nullptr) {
            free = free != nullptr ? free : &e;
        } else if (e.location == object->GetLocation() && e.bus == object->GetBus() &&
                   e.ifClass == object->GetClass() && e.ifNumber == object->GetInterface()) {
            free = nullptr;  // already known
            break;
        }
    }
    if (free == nullptr) {
        object->Release();
        return false;
    }
    *free = {
        device, object->GetLocation(), object->GetBus(), object->GetClass(), object->GetInterface(),
        object};
    return true;
}

void CKvUsbDeviceManager::RemoveDevice(libusb_device* device) {
    CLockGuard guard(lock_);
    for (Entry& e : table_) {
        if (e.object != nullptr && e.device == device) {
            e.object->Release();
            e = Entry{};
        }
    }
}

void CKvUsbDeviceManager::ClearTable() {
    CLockGuard guard(lock_);
    for (Entry& e : table_) {
        if (e.object != nullptr) {
            e.object->Release();
        }
        e = Entry{};
    }
}

uint32_t CKvUsbDeviceManager::Enumerate(IKvUsbDevice** devices, uint32_t* count, uint32_t ifClass) {
    if (devices == nullptr || count == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    if (*count < KV_USB_TABLE_MAX) {
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    CLockGuard guard(lock_);
    uint32_t n = 0;
    for (const Entry& e : table_) {
        if (e.object != nullptr && e.ifClass == ifClass) {
            e.object->AddRef();
            devices[n++] = e.object;
        }
    }
    *count = n;
    return KV_OK;
}

IKvUsbDevice* CKvUsbDeviceManager::FindByName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    CLockGuard guard(lock_);
    for (const Entry& e : table_) {
        if (e.object != nullptr && KvStrICmp(e.object->GetName(), name) == 0) {
            e.object->AddRef();
            return e.object;
        }
    }
    return nullptr;
}

}  // namespace KvUsb
