// The built-in codec of the TLV tree.

#include "platform/encoding/KvBer.h"
#include "base/KvTlv.h"

// Reads the tag, then the length, then checks that the value fits, and writes the outputs only
// once these steps have passed. Any output pointer may be null.
uint8_t KvTlvBerParseHeader(const uint8_t* data, uint32_t available, uint32_t* tag,
                            uint32_t* length, uint32_t* constructed) {
    if (data == nullptr || available < 2) {
        return 0;
    }
    const uint8_t first = data[0];
    uint32_t pos;
    uint32_t t;
    if ((first & 0x1F) == 0x1F) {
        if (available < 3) {
            return 0;
        }
        // Both tag bytes are kept, the first one high: 7F 49 gives 0x7F49.
        t = static_cast<uint32_t>(first) << 8 | data[1];
        pos = 2;
    } else {
        t = first;
        pos = 1;
    }
    const uint8_t lenByte = data[pos++];
    uint32_t len;
    // 0x80 itself falls here and reads as length 0.
    if (lenByte <= 0x80) {
        len = lenByte & 0x7F;
    } else if (lenByte <= 0x84) {
        const uint32_t count = lenByte - 0x80u;
        if (available - pos < count) {
            return 0;
        }
        len = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // At most four bytes come in, so the shifts fill 32 bits without losing any.
            len = len << 8 | data[pos++];
        }
    } else {
        return 0;
    }
    if (available - pos < len) {
        return 0;
    }
    if (tag != nullptr) {
        *tag = t;
    }
    if (length != nullptr) {
        *length = len;
    }
    if (constructed != nullptr) {
        *constructed = (first & 0x20) != 0 ? 1 : 0;
    }
    return static_cast<uint8_t>(pos);
}

uint8_t KvTlvBerEncodeTag(uint32_t tag, uint8_t* out) {
    return static_cast<uint8_t>(KvBerEncodeTag(tag, out));
}

uint8_t KvTlvBerEncodeLen(uint32_t length, uint8_t* out) {
    // Small lengths are padded to three bytes: 0x123 becomes 83 00 01 23, while 0x1000000 becomes
    // 84 01 00 00 00.
    const uint8_t count = length < (1u << 24) ? 3 : 4;
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(0x80 + count);
        for (uint8_t i = 0; i < count; ++i) {
            out[1 + i] = static_cast<uint8_t>(length >> (8 * (count - 1 - i)));
        }
    }
    return static_cast<uint8_t>(1 + count);
}
