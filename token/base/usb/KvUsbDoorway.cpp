#include "base/usb/KvUsbDoorway.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

namespace KvUsb {

namespace {

const char* DeviceDir() {
    const char* set = secure_getenv("KV_USB_DEVICE_DIR");
    return set != nullptr && set[0] != '\0' ? set : "/dev/bus/usb";
}

// The doorway's byte, as a lock of `type`, or as the question which lock stands in its way.
bool LockByte(int fd, int command, short* type) {
    struct flock fl {};
    fl.l_type = *type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const bool done = fcntl(fd, command, &fl) == 0;
    *type = fl.l_type;
    return done;
}

}  // namespace

void CKvUsbDoorway::Find(uint8_t bus, uint8_t address) {
    if (file_.Valid()) {
        return;
    }
    char path[4096];
    const int n = std::snprintf(path, sizeof path, "%s/%03u/%03u", DeviceDir(),
                                static_cast<unsigned>(bus), static_cast<unsigned>(address));
    if (n > 0 && static_cast<size_t>(n) < sizeof path) {
        file_.Reset(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
}

bool CKvUsbDoorway::TryEnter() {
    if (!file_.Valid() || held_) {
        return true;
    }
    short type = F_WRLCK;
    if (LockByte(file_.Get(), F_OFD_SETLK, &type)) {
        held_ = true;
        return true;
    }
    // Only a program that may use the token takes a write lock; a read lock is anyone's.
    type = F_WRLCK;
    return LockByte(file_.Get(), F_OFD_GETLK, &type) && type == F_RDLCK;
}

void CKvUsbDoorway::Leave() {
    if (held_) {
        short type = F_UNLCK;
        LockByte(file_.Get(), F_OFD_SETLK, &type);
        held_ = false;
    }
}

void CKvUsbDoorway::Forget() {
    Leave();
    file_.Reset();
}

}  // namespace KvUsb
