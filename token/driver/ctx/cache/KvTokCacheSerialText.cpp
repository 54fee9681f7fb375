// The edition's serial text, alone in its file: a test standing in for the edition may supply
// its own.

#include <cstring>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/device/KvApduDevice.h"

uint32_t KvTokCacheSerialText(uint32_t device, char* text33, uint32_t* length) {
    uint8_t buffer[33] = {};
    uint32_t size = sizeof(buffer);
    const uint32_t rc = KvTokGetSerial(device, buffer, &size);
    if (rc != 0) {
        return rc;
    }
    *length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(buffer),
                                            size < sizeof(buffer) ? size : sizeof(buffer) - 1));
    memcpy(text33, buffer, *length);
    return 0;
}
