#pragma once
// The eight operations through which the device layer drives one transport type (HID, CCID,
// mass storage). A handle is the transport's channel for one device in one process.

#include <cstdint>

#include "base/KvEditionProfile.h"
#include "base/device/KvDevApdu.h"

// Reports one device found by Enum: its name, a second text (empty here), VID << 16 | PID and
// the transport type.
typedef uint32_t (*KvDevFoundFn)(const char* name, const char* text, uint32_t vidPid,
                                 uint32_t type);

struct KvTransportOps {
    uint32_t (*init)(const KvDevConfig* config);  // takes the process-wide device manager
    uint32_t (*final)();                          // releases it
    uint32_t (*enumerate)(KvDevFoundFn found);
    uint32_t (*open)(const char* name, uint32_t variant, void** handle);
    uint32_t (*status)(void* handle);  // 0 while the manager still holds the same device
    // The device's attachment: bus << 8 | address, another value once it left and came back.
    uint32_t (*attachment)(void* handle);
    uint32_t (*close)(void* handle);  // gives the device back too
    // Gives the device back (its interface unclaimed, its handle kept open) until the next
    // exchange claims it again.
    uint32_t (*release)(void* handle);
    KvTransportTransmitFn transmit;
    uint32_t (*receive)(void* handle, uint8_t* response, uint32_t* responseLength);
};

// Fills the table for type 1, 2 or 4; any other type clears it and gives KV_ERR_DEV_BAD_ARG.
uint32_t KvDevGetTransportOps(uint32_t type, KvTransportOps* ops);
