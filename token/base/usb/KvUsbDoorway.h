#pragma once
// The way in to a token's interface for processes that share nothing else. The kernel's claim
// of an interface keeps no queue: a process that finds it claimed can only try again, and the
// processes of one user, which hand the interface on to each other under their device lock
// with a gap of microseconds, would keep a process of another user, of root or of a sandbox
// from it for as long as they work. So a process that finds the interface claimed first takes
// the doorway, a lock (flock) on the token's device file, which every process that may use the
// token can open, and tries the claim only while it holds the doorway; every process takes the
// doorway for each claim. The next claim of whoever holds the interface then waits until the
// waiting process had its turn.
//
// Without a device file to lock (another layout, no right to read it) there is no doorway and
// the claim is tried as before. The files are KV_USB_DEVICE_DIR's (default "/dev/bus/usb"),
// "%03u/%03u" of the bus and address.

#include <cstdint>

#include "platform/os/KvUniqueFd.h"

namespace KvUsb {

class CKvUsbDoorway {
public:
    // Opens the device file when it is not open yet; a missing file is looked for again at the
    // next call.
    void Find(uint8_t bus, uint8_t address);
    // True when this object holds the doorway now or there is none to hold.
    bool TryEnter();
    void Leave();
    // Leaves and closes the file, as the device's handle is closed.
    void Forget();

private:
    KvUniqueFd file_;
    bool held_ = false;
};

}  // namespace KvUsb
