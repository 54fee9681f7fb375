#pragma once
// The mapping of libusb transfer results onto the device layer's result codes (KvResult.h:
// the 0xE06010xx family, and 0xE0619xxx for link-level failures of the token's framing).

#include <cstdint>

#include "platform/base/KvResult.h"

// A libusb transfer result (byte count or negative error) as a result code: 0 for counts,
// TIMEOUT, NO_DEVICE and PIPE by kind, anything else the write or read failure.
uint32_t KvUsbTransferResult(int libusbResult, bool write);

// Whether a code belongs to the common (0xE060xxxx) or the token (0xE061xxxx) families; the
// framing passes those through and reports anything else as a pipe failure.
inline bool KvIsKnownResult(uint32_t rc) {
    return (rc & KV_ERR_KNOWN_MASK) == KV_ERR_COMMON_BASE;
}
