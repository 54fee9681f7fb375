#pragma once
// The way in to a token's interface for processes that share nothing else. The kernel's claim
// of an interface keeps no queue: a process that finds it claimed can only try again, and the
// processes of one user, which hand the interface on to each other under their device lock
// with a gap of microseconds, would keep a process of another user, of root or of a sandbox
// from it for as long as they work. So a process that finds the interface claimed first takes
// the doorway, and tries the claim only while it holds the doorway; every process takes the
// doorway for each claim. The next claim of whoever holds the interface then waits until the
// waiting process had its turn.
//
// The doorway is a write lock (an open file description's record lock) on the first byte of the
// token's device file. Taking it needs the file open for writing, as claiming the interface
// does: only a program that may use the token can hold it. What a user who may only read the
// file can take there (flock, a read lock) is no doorway, and a read lock in the way counts as
// none; so nobody who cannot use the token can hold up those who can. A doorway that a process
// of the token's own users keeps (one stopped while it waited) is waited for only a short while
// (KV_USB_DOORWAY_WAIT_MS): then the claim is tried without it, and the kernel's claim decides.
//
// Without a device file to lock (another layout, no right to write it) there is no doorway and
// the claim is tried as before. The files are KV_USB_DEVICE_DIR's (default "/dev/bus/usb"),
// "%03u/%03u" of the bus and address.

#include <cstdint>

#include "platform/os/KvUniqueFd.h"

namespace KvUsb {

constexpr uint32_t KV_USB_DOORWAY_WAIT_MS = 250;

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
