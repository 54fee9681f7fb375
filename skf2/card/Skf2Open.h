#pragma once
// Finding an attached token by its serial text (the SKF device name).

#include <cstddef>

#include "skf2/usb/ZrTransport.h"

constexpr size_t SKF2_USB_NAME_OUT = 32;

// Looks among the first four listed tokens for the one whose serial text equals `serial` and
// leaves it open: the caller owns `handle` and closes it with zr_disconnect_device. The USB
// device name is copied to `usbName` (SKF2_USB_NAME_OUT bytes). 0 or -1.
int ZQ_Open(const char* serial, zr_handle** handle, char* usbName);
