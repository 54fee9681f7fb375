// Listing the family's tokens by name.
#include <cstring>

#include "skf2/usb/ZrFamily.h"

int zr_get_device_list(char* names, size_t* size) {
    if (size == nullptr) {
        return ZR_ERR_TRANSPORT;
    }
    if (zr_io_initialize() != 0) {
        return ZR_ERR_TRANSPORT;
    }
    char found[ZR_MAX_DEVICES][ZR_NAME_MAX];
    int count = 0;
    size_t total = 0;
    {
        const CZrDeviceList list;
        if (!list.ok()) {
            return -1;
        }
        for (ssize_t i = 0; i < list.size() && count < ZR_MAX_DEVICES; ++i) {
            uint16_t pid = 0;
            // The slot found[count] is kept only on a match; otherwise the next device uses it
            // again.
            if (zr_family_device(list[i], &pid, found[count])) {
                total += strlen(found[count]) + 1;
                ++count;
            }
        }
    }
    // Two names of 18 characters take 2 * 19 + 1 = 39 bytes, and a sizing call then answers 55.
    const size_t needed = count == 0 ? 2 : total + 1;
    if (names == nullptr) {
        *size = needed + 16;
        return 0;
    }
    // *size is first read here, so a sizing call may leave it unset. Tokens are listed afresh each
    // time, so an earlier answer can have become too small.
    if (needed > *size) {
        *size = needed;
        return ZR_ERR_TRANSPORT;
    }
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const size_t n = strlen(found[i]) + 1;
        memcpy(names + at, found[i], n);
        at += n;
    }
    names[at++] = '\0';
    *size = at;
    return 0;
}
