/*
 * Builds a device manager configuration for the virtual token and works out the name an interface
 * of that token gets from its port text.
 */
#include "usb_sim_setup.h"

#include <cstdio>
#include <vector>

#include "KvSimProto.h"
#include "base/usb/KvUsbDevicePath.h"

namespace KvUsbTest {

KvDevConfig EditionConfig(uint32_t transports) {
    KvEditionProfile* profile = nullptr;
    if (KvGetEditionProfile(&profile) != KV_OK || profile == nullptr) {
        return KvDevConfig{};
    }
    KvDevConfig config = profile->devConfig;
    config.transports = transports;
    // Vendor id in the high 16 bits, product id in the low: 0x1234 and 0x5678 would give
    // 0x12345678.
    const uint32_t token =
        static_cast<uint32_t>(KvSim::MakerIds().vid) << 16 | KvSim::MakerIds().pidToken;
    for (uint32_t t : {KV_TRANSPORT_CCID, KV_TRANSPORT_MASS_STORAGE}) {
        config.allow[t].count = 1;
        config.allow[t].id[0] = token;
    }
    return config;
}

std::string NameAt(const std::string& port, uint32_t ifClass, uint8_t ifNumber, uint16_t pid) {
    unsigned bus = 0;
    int used = 0;
    // For "1-2.3" this reads bus 1 and sets `used` to 2, so the loop starts at "2.3" and collects
    // ports 2 and 3.
    std::sscanf(port.c_str(), "%u-%n", &bus, &used);
    std::vector<uint8_t> ports;
    for (size_t at = static_cast<size_t>(used); at < port.size();) {
        ports.push_back(static_cast<uint8_t>(std::stoul(port.substr(at))));
        const size_t dot = port.find('.', at);
        at = dot == std::string::npos ? port.size() : dot + 1;
    }
    char name[KvUsb::KV_USB_TEXT_MAX];
    KvUsb::KvUsbDevicePath(KvSim::MakerIds().vid, pid, KvSim::UsbBusOf(static_cast<uint8_t>(bus)),
                           KvUsb::KvUsbLocation(ports.data(), static_cast<int>(ports.size())),
                           ifClass, ifNumber, nullptr, 0, name, sizeof name);
    return name;
}

}  // namespace KvUsbTest
