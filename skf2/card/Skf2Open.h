#pragma once
// Finding the attached tokens: their USB device names, and a token by its serial text (the SKF
// device name).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skf2/usb/ZrTransport.h"

constexpr size_t SKF2_USB_NAME_OUT = 32;

// The transport's list of USB device names (at most four); its size in bytes (0 when the list
// fails). The serial texts of tokens no longer listed are forgotten (Skf2SerialBook.h).
size_t Skf2UsbNames(std::vector<std::string>* names);

// Looks among the listed tokens for the one whose serial text equals `serial` and leaves it
// open: the caller owns `handle` and closes it with zr_disconnect_device. The USB device name is
// copied to `usbName` (SKF2_USB_NAME_OUT bytes). The tokens that answer at once are asked first;
// then one that another program holds is waited for until `deadlineMs` (Skf2NowMs; the default
// is long past: asked once), unless this process knows it by another serial. 0; -1 when no token
// has the serial; ZR_ERR_BUSY when one that may have it stayed busy.
int ZQ_Open(const char* serial, zr_handle** handle, char* usbName, int64_t deadlineMs = 0);
