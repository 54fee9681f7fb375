#pragma once
// The messages between the libusb stand-in (and the control tool) and the virtual token
// daemon. Each connection starts with a hello that says what it is for:
//  - events: the daemon answers with a snapshot of the attached devices and then pushes
//    every arrival and departure as it happens;
//  - handle: one open libusb device handle; requests on it are answered one by one;
//  - control: text command lines of the control tool, answered one by one.

#include <cstdint>
#include <string>
#include <vector>

#include "KvSimWire.h"

namespace KvSim {

// Environment variable that names the daemon's socket for the stand-in and the control tool.
constexpr const char* kSocketEnv = "VTOKEN_SOCKET";
// The token library's setting: where it finds the devices' files.
constexpr const char* kDeviceDirEnv = "KV_USB_DEVICE_DIR";
// Environment variable with the bus offset of the daemon named there (vtokend --bus-offset),
// for test code that works out where a port appears to libusb.
constexpr const char* kBusOffsetEnv = "VTOKEN_BUS_OFFSET";

enum EnSimMsg : uint8_t {
    kHelloEvents = 1,       // -> kSnapshot, then kArrived / kLeft
    kHelloHandle = 2,       // u64 session -> kReply
    kHelloControl = 3,      // then kControl requests
    kSnapshot = 10,         // u32 count, that many device descriptions
    kArrived = 11,          // device description
    kLeft = 12,             // u64 session
    kClaim = 20,            // u8 interface, u8 detach-kernel-driver-first
    kRelease = 21,          // u8 interface, u8 re-attach-kernel-driver
    kKernelActive = 22,     // u8 interface
    kKernelDetach = 23,     // u8 interface
    kKernelAttach = 24,     // u8 interface
    kControlTransfer = 25,  // u8 type, u8 request, u16 value, u16 index, u16 length, u32 ms, blob
    kBulkTransfer = 26,     // u8 endpoint, u32 length, u32 ms, blob (bulk and interrupt)
    kClearHalt = 27,        // u8 endpoint
    kGetConfig = 28,
    kSetConfig = 29,  // i32 configuration
    kResetDevice = 30,
    kCloseHandle = 31,  // releases the handle's interfaces before the connection ends
    kReply = 40,        // i32 libusb result (byte count of a transfer), blob data
    kControl = 50,      // text line -> kReply with 0 (done) or 1 (refused) and a text
};

struct BlkSimEndpointTag {
    uint8_t address;
    uint8_t attributes;
    uint16_t maxPacket;
    uint8_t interval;
};

struct BlkSimInterfaceTag {
    uint8_t number;
    uint8_t cls;
    uint8_t subClass;
    uint8_t protocol;
    std::vector<BlkSimEndpointTag> endpoints;
};

// What the stand-in knows of a device without asking: descriptors, bus position, session.
// The session identifies one attachment: a device plugged in again gets a new one.
struct BlkSimDeviceDescTag {
    uint64_t session = 0;
    uint8_t bus = 0;
    uint8_t address = 0;
    std::vector<uint8_t> ports;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t bcdDevice = 0;
    uint8_t speed = 0;
    std::vector<BlkSimInterfaceTag> interfaces;
};

void WriteDeviceDesc(CKvSimWriter& w, const BlkSimDeviceDescTag& d);
bool ReadDeviceDesc(CKvSimReader& r, BlkSimDeviceDescTag* d);

// A port name "bus-port.port..." as Linux names USB ports ("1-2.3"): bus 1 to 255 and one to
// seven ports of 1 to 255.
bool ParsePortName(const std::string& name, uint8_t* bus, std::vector<uint8_t>* ports);
// The bus number libusb shows for a port's bus under the offset of kBusOffsetEnv (none: 0).
uint8_t UsbBusOf(uint8_t bus);

Bytes MakeReply(int32_t result, const Bytes& data = {});
// Splits a reply; false for anything else.
bool ParseReply(const Bytes& message, int32_t* result, Bytes* data);

}  // namespace KvSim
