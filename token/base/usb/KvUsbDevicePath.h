#pragma once
// Names of USB interfaces. The name is built from the bus, the port chain, the class and the
// interface number, so the same interface on the same port always gets the same name, across
// processes and across unplugging; the device layer keys its shared table on it.

#include <cstdint>

namespace KvUsb {

// Location of a port chain: up to the first 8 ports, most significant first.
uint64_t KvUsbLocation(const uint8_t* ports, int count);
// "%llX" of the location with a leading 0 when the digit count is odd.
void KvUsbLocationText(uint64_t location, char* text, uint32_t capacity);
// path: "IOUSB#Vid_%04X&Pid_%04X#Bus_%02x#Location_%s"; name: path + "#Class=%02X,Interface=%02X".
// Either output may be null; each capacity includes the terminator.
void KvUsbDevicePath(uint16_t vid, uint16_t pid, uint8_t bus, uint64_t location, uint32_t ifClass,
                     uint8_t ifNumber, char* path, uint32_t pathCapacity, char* name,
                     uint32_t nameCapacity);

}  // namespace KvUsb
