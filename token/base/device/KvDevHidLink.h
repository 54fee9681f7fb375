#pragma once
// The HID link key (mode 1 on sized reports): the host offers a fresh RSA-1,024 modulus in a
// key frame (0x20) and the token answers with a link session id and a two-key 3DES link key
// encrypted to it. The framing encrypts commands under that key and calls this routine, which
// the device layer installs in every HID channel, when a channel has no key yet.

#include <cstdint>

#include "base/usb/KvHidLink.h"

// Agrees a link key and stores it with its session id in the channel; 0 on success.
uint32_t KvHidSetupLinkKey(KvUsb::KvHidLink* link);
