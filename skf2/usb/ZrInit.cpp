// libusb's default context, initialised once for all connections of the process.
#include <mutex>

#include "skf2/usb/ZrTransport.h"

namespace {

std::mutex g_initLock;
bool g_initialised = false;

}  // namespace

int zr_io_initialize(void) {
    const std::lock_guard<std::mutex> hold(g_initLock);
    if (!g_initialised) {
        if (libusb_init(nullptr) != 0) {
            return -1;
        }
        g_initialised = true;
    }
    return 0;
}

int zr_io_finalize(void) {
    const std::lock_guard<std::mutex> hold(g_initLock);
    if (g_initialised) {
        libusb_exit(nullptr);
        g_initialised = false;
    }
    return 0;
}
