#include "usb_sim_fixture.h"

namespace KvUsbTest {

namespace {
std::vector<DevicePtr> Collect(KvUsb::IKvUsbDevice** list, uint32_t n) {
    std::vector<DevicePtr> out;
    for (uint32_t i = 0; i < n; ++i) {
        out.push_back(DevicePtr::Adopt(list[i]));
    }
    return out;
}
}  // namespace

std::vector<DevicePtr> Devices(KvUsb::IKvUsbDeviceManager* manager, uint32_t ifClass) {
    KvUsb::IKvUsbDevice* list[KvUsb::KV_USB_TABLE_MAX] = {};
    uint32_t n = KvUsb::KV_USB_TABLE_MAX;
    EXPECT_EQ(manager->Enumerate(list, &n, ifClass), KV_OK);
    return Collect(list, n);
}

std::vector<DevicePtr> DevicesNoEvents(KvUsb::CKvUsbDeviceManagerOS* manager, uint32_t ifClass) {
    KvUsb::IKvUsbDevice* list[KvUsb::KV_USB_TABLE_MAX] = {};
    uint32_t n = KvUsb::KV_USB_TABLE_MAX;
    EXPECT_EQ(manager->CKvUsbDeviceManager::Enumerate(list, &n, ifClass), KV_OK);
    return Collect(list, n);
}

std::vector<std::string> Names(const std::vector<DevicePtr>& devices) {
    std::vector<std::string> names;
    for (const DevicePtr& d : devices) {
        names.push_back(d->GetName());
    }
    return names;
}

}  // namespace KvUsbTest
