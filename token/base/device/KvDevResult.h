#pragma once
// Result codes of the device access layer beyond those the USB objects and the framing share
// (KvUsbResult.h), and the token-level codes of the APDU exchange and the secure channel.
// A token's status word other than 9000 comes back as KV_ERR_CARD_BASE | SW.

#include <cstdint>

#include "KvResult.h"
#include "KvUsbResult.h"

constexpr uint32_t KV_ERR_DEV_BAD_SLOT = 0xE0601002;   // slot number outside 1 to 32
constexpr uint32_t KV_ERR_DEV_NO_MEMORY = 0xE0601003;  // no memory for an attribute blob

// Status words the layer acts on, as results.
constexpr uint32_t KV_ERR_SW_DEVICE_GONE = 0xE0616FF2;      // the token gave the slot up
constexpr uint32_t KV_ERR_SW_SESSION_BAD = 0xE0616FFB;      // session or protected answer broken
constexpr uint32_t KV_ERR_SW_SESSION_EXPIRED = 0xE0616FFF;  // the token dropped the session
constexpr uint32_t KV_ERR_SW_MORE_DATA = 0xE0616AA6;        // fetch the rest with 00 A6

constexpr uint32_t KV_ERR_SC_NEGOTIATION = 0xE061FFFF;  // a secure-channel negotiation failed
constexpr uint32_t KV_ERR_SC_BAD_LENGTH = 0xE061FFFE;   // protected answer of bad length
