#pragma once
// Result codes of the USB device objects and the transport framing, and the mapping of libusb
// transfer results onto them. The 0xE06010xx family is the device layer's; 0xE0619xxx are
// link-level failures reported by (or about) the token's framing.

#include <cstdint>

#include "KvResult.h"

constexpr uint32_t KV_ERR_DEV_NOT_READY = 0xE0601000;  // no manager, no transport, empty lists
constexpr uint32_t KV_ERR_DEV_NO_DEVICE = 0xE0601001;  // no device, no handle, device gone
constexpr uint32_t KV_ERR_DEV_BAD_ARG = 0xE0601004;
constexpr uint32_t KV_ERR_DEV_REJECTED = 0xE0601005;  // refused by the allow and deny lists
constexpr uint32_t KV_ERR_DEV_PIPE = 0xE0601008;      // stall, or a malformed status wrapper
constexpr uint32_t KV_ERR_DEV_GAVE_UP = 0xE0601009;   // a mass-storage command set gave up
constexpr uint32_t KV_ERR_DEV_OPEN = 0xE060100A;      // open or interface claim failed
constexpr uint32_t KV_ERR_DEV_WRITE = 0xE060100B;
constexpr uint32_t KV_ERR_DEV_READ = 0xE060100C;
constexpr uint32_t KV_ERR_DEV_TIMEOUT = 0xE060100D;

constexpr uint32_t KV_ERR_LINK_BUSY_TIMEOUT = 0xE06190F0;   // the token stayed busy too long
constexpr uint32_t KV_ERR_LINK_CODE_BASE = 0xE0619000;      // + the token's link error code
constexpr uint32_t KV_ERR_LINK_MALFORMED = 0xE0619FFB;      // a frame breaking the framing
constexpr uint32_t KV_ERR_LINK_UNKNOWN_FRAME = 0xE0616FFB;  // a sized frame of unknown kind

// A libusb transfer result (byte count or negative error) as a result code: 0 for counts,
// TIMEOUT, NO_DEVICE and PIPE by kind, anything else the write or read failure.
uint32_t KvUsbTransferResult(int libusbResult, bool write);

// Whether a code belongs to the common (0xE060xxxx) or the token (0xE061xxxx) families; the
// framing passes those through and reports anything else as a pipe failure.
inline bool KvIsKnownResult(uint32_t rc) {
    return (rc & 0xFFFE0000u) == 0xE0600000u;
}
