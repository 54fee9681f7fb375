// Library-wide functions: version, capabilities, options and error texts.

#include <cstdarg>

#include "KvSimUsbInternal.h"

namespace {

// One row of the error table. The strings are literals, so the pointers handed out stay valid and
// are not to be freed.
struct BlkErrorTextTag {
    int code;
    const char* name;
    const char* text;
};

// Names and English texts as libusb gives them.
const BlkErrorTextTag kErrors[] = {
    {LIBUSB_SUCCESS, "LIBUSB_SUCCESS", "Success"},
    {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", "Input/Output Error"},
    {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM", "Invalid parameter"},
    {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS", "Access denied (insufficient permissions)"},
    {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE",
     "No such device (it may have been disconnected)"},
    {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND", "Entity not found"},
    {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "Resource busy"},
    {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
    {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW", "Overflow"},
    {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
    {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED",
     "System call interrupted (perhaps due to signal)"},
    {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM", "Insufficient memory"},
    {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED",
     "Operation not supported or unimplemented on this platform"},
    {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", "Other error"},
};

// Linear search by code; null for a code without a row, which both callers turn into a fixed text.
const BlkErrorTextTag* FindError(int code) {
    for (const BlkErrorTextTag& e : kErrors) {
        if (e.code == code) {
            return &e;
        }
    }
    return nullptr;
}

// Marks the stand-in, so that a test can tell it from the system library.
const struct libusb_version kVersion = {1, 0, 26, 0, "", "vtoken simulator"};

}  // namespace

extern "C" {

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    // Points to static data, which the caller must not free.
    return &kVersion;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    return capability == LIBUSB_CAP_HAS_CAPABILITY || capability == LIBUSB_CAP_HAS_HOTPLUG ||
                   capability == LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER
               ? 1
               : 0;
}

const char* LIBUSB_CALL libusb_error_name(int errcode) {
    const BlkErrorTextTag* e = FindError(errcode);
    // Never null, so the result can go straight into a message. A positive number, such as a byte
    // count passed by mistake, also ends up here as unknown.
    return e != nullptr ? e->name : "**UNKNOWN**";
}

const char* LIBUSB_CALL libusb_strerror(int errcode) {
    const BlkErrorTextTag* e = FindError(errcode);
    return e != nullptr ? e->text : "**UNKNOWN**";
}

int LIBUSB_CALL libusb_setlocale(const char*) {
    // Any locale is accepted, but the texts stay English.
    return LIBUSB_SUCCESS;
}

// Log settings are accepted and ignored, so that programs calling these functions still link and
// run.
void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}

void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) {
    // The variable arguments are never read, so every option succeeds without effect, whatever its
    // type.
    return LIBUSB_SUCCESS;
}

}  // extern "C"
