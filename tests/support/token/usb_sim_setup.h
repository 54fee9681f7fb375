#pragma once
// What tests and benchmarks need to talk to the virtual token through the device manager:
// the edition's configuration with chosen transports, and the names the manager gives ports.

#include <string>

#include "KvSimMakerIds.h"
#include "base/KvEditionProfile.h"
#include "base/usb/KvUsbDeviceManager.h"

namespace KvUsbTest {

using DevicePtr = KvUsb::CKvRefPtr<KvUsb::IKvUsbDevice>;
using ManagerPtr = KvUsb::CKvRefPtr<KvUsb::CKvUsbDeviceManagerOS>;

constexpr uint32_t kHid = 0x1;
constexpr uint32_t kCcid = 0x2;
constexpr uint32_t kMassStorage = 0x4;

// The edition's configuration with the given transports; CCID and mass storage accept the
// maker's token id as HID does. Transports 0 when the profile cannot be built.
KvDevConfig EditionConfig(uint32_t transports);
// The name the manager gives an interface of the maker's token at a port ("1-2.3").
std::string NameAt(const std::string& port, uint32_t ifClass, uint8_t ifNumber,
                   uint16_t pid = KvSim::MakerIds().pidToken);

}  // namespace KvUsbTest
