#include "skf2/card/Skf2Open.h"

#include <cstring>

#include "skf2/apdu/Skf2Serial.h"

namespace {

constexpr size_t kListBuffer = 2048;

// The token's serial text, or false when it cannot be read.
bool SerialText(zr_handle* h, char text[2 * 4 + 1]) {
    uint8_t bcd[4];
    if (ZQ_GET_BCDSN(h, bcd) != 0) {
        return false;
    }
    HextoStr(bcd, text, sizeof(bcd));
    return true;
}

}  // namespace

int ZQ_Open(const char* serial, zr_handle** handle, char* usbName) {
    if (serial == nullptr || serial[0] == '\0' || handle == nullptr || usbName == nullptr) {
        return -1;
    }
    char names[kListBuffer];
    size_t size = sizeof(names);
    if (zr_get_device_list(names, &size) != 0 || size <= 2 || names[0] == '\0') {
        return -1;
    }
    const char* name = names;
    for (int i = 0; i < ZR_MAX_DEVICES && *name != '\0'; ++i, name += strlen(name) + 1) {
        zr_handle* h = nullptr;
        if (zr_connect_device(name, &h) != 0) {
            continue;
        }
        char text[2 * 4 + 1];
        if (SerialText(h, text) && strcmp(text, serial) == 0) {
            // Names are at most "zric-ffff-ffff-255-127": they always fit.
            const size_t n = strnlen(name, SKF2_USB_NAME_OUT - 1);
            memcpy(usbName, name, n);
            usbName[n] = '\0';
            *handle = h;
            return 0;
        }
        zr_disconnect_device(h);
    }
    return -1;
}
