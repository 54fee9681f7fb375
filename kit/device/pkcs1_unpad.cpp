/*
 * Strips encryption padding in place: l_P1unpad skips the first byte, lets the checker copy the
 * message to a separate buffer, and moves it back only on success.
 */
#include "device/pkcs1_unpad.h"

#include <climits>
#include <cstring>

#include "base/drav_c_wiped.h"

namespace {

constexpr uint32_t kMinPadding = 8;

}  // namespace

int l_padding_check_PKCS1_type_2(unsigned char* out, int capacity, const unsigned char* block,
                                 uint32_t blockLength, uint32_t modulusLength) {
    // The sum is taken in 64 bits so that blockLength + 1 cannot wrap.
    if (out == nullptr || block == nullptr || capacity < 0 || blockLength == 0 ||
        static_cast<uint64_t>(blockLength) + 1 != modulusLength || block[0] != 0x02) {
        return -1;
    }
    // The scan starts after the type byte, so zero - 1 counts the padding: with a 256-byte modulus
    // blockLength is 255, the earliest accepted zero is at 9, and the message has at most 255 - 9
    // - 1 = 245 bytes.
    uint32_t zero = 1;
    while (zero < blockLength && block[zero] != 0) {
        ++zero;
    }
    if (zero >= blockLength || zero - 1 < kMinPadding) {
        return -1;
    }
    const uint32_t messageLength = blockLength - zero - 1;
    if (messageLength > static_cast<uint32_t>(capacity)) {
        return -1;
    }
    std::memcpy(out, block + zero + 1, messageLength);
    return static_cast<int>(messageLength);
}

int l_P1unpad(unsigned char* buffer, size_t size, size_t* length) {
    if (buffer == nullptr || length == nullptr || size < 2 || size > INT_MAX) {
        return -1;
    }
    CDravWiped message;
    if (!message.Allocate(size)) {
        return -1;
    }
    const int n =
        l_padding_check_PKCS1_type_2(message.data(), static_cast<int>(size), buffer + 1,
                                     static_cast<uint32_t>(size - 1), static_cast<uint32_t>(size));
    if (n < 0) {
        return -1;
    }
    std::memcpy(buffer, message.data(), static_cast<size_t>(n));
    *length = static_cast<size_t>(n);
    return 0;
}
