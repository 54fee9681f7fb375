#include "base/usb/KvUsbDoorway.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cstdio>
#include <cstdlib>

namespace KvUsb {

namespace {

const char* DeviceDir() {
    const char* set = secure_getenv("KV_USB_DEVICE_DIR");
    return set != nullptr && set[0] != '\0' ? set : "/dev/bus/usb";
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
        file_.Reset(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
}

bool CKvUsbDoorway::TryEnter() {
    if (!file_.Valid() || held_) {
        return true;
    }
    held_ = flock(file_.Get(), LOCK_EX | LOCK_NB) == 0;
    return held_;
}

void CKvUsbDoorway::Leave() {
    if (held_) {
        flock(file_.Get(), LOCK_UN);
        held_ = false;
    }
}

void CKvUsbDoorway::Forget() {
    Leave();
    file_.Reset();
}

}  // namespace KvUsb
