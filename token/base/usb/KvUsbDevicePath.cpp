#include "base/usb/KvUsbDevicePath.h"

#include <cinttypes>
#include <cstdio>

#include "platform/base/KvSafeStr.h"

namespace KvUsb {

namespace {
constexpr int kPortsMax = 8;
}

uint64_t KvUsbLocation(const uint8_t* ports, int count) {
    uint64_t location = 0;
    for (int i = 0; i < count && i < kPortsMax; ++i) {
        location = location * 256 + ports[i];
    }
    return location;
}

void KvUsbLocationText(uint64_t location, char* text, uint32_t capacity) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%" PRIX64, location);
    KvStrPrintf(text, capacity, "%s%s", n % 2 != 0 ? "0" : "", digits);
}

void KvUsbDevicePath(uint16_t vid, uint16_t pid, uint8_t bus, uint64_t location, uint32_t ifClass,
                     uint8_t ifNumber, char* path, uint32_t pathCapacity, char* name,
                     uint32_t nameCapacity) {
    char where[24];
    KvUsbLocationText(location, where, sizeof where);
    char full[256];
    KvStrPrintf(full, sizeof full, "IOUSB#Vid_%04X&Pid_%04X#Bus_%02x#Location_%s", vid, pid, bus,
                where);
    if (path != nullptr) {
        KvStrCopy(path, pathCapacity, full);
    }
    if (name != nullptr) {
        KvStrPrintf(name, nameCapacity, "%s#Class=%02X,Interface=%02X", full, ifClass, ifNumber);
    }
}

}  // namespace KvUsb
