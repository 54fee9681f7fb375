/*
 * Byte arrays and texts pass through one routine that answers a size query, refuses a short buffer
 * or copies, so both keep the same length protocol.
 */
#include "base/drav_c_output.h"

#include <cstring>
#include <limits>

#include "base/drav_c_codes.h"

namespace {

uint32_t l_put(const void* data, size_t size, size_t reported, void* buffer, uint32_t* length) {
    if (length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (size > std::numeric_limits<uint32_t>::max()) {
        return DRAV_E_MEMORY;
    }
    const uint32_t needed = static_cast<uint32_t>(size);
    if (buffer == nullptr) {
        *length = needed;
        return DRAV_OK;
    }
    if (*length < needed) {
        *length = needed;
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    // Empty data may come with a null pointer, which memcpy must not be given even for zero bytes.
    if (size > 0) {
        std::memcpy(buffer, data, size);
    }
    *length = static_cast<uint32_t>(reported);
    return DRAV_OK;
}

}  // namespace

uint32_t drav_c_putBytes(const void* data, size_t size, void* buffer, uint32_t* length) {
    return l_put(data, size, size, buffer, length);
}

// A text of 5 characters needs 6 bytes; with countNul false a successful copy writes back 5, while
// a size query still answers 6.
uint32_t drav_c_putText(const char* text, size_t textLen, char* buffer, uint32_t* length,
                        bool countNul) {
    // The NUL is copied from the text itself, so the text must be terminated at textLen.
    return l_put(text, textLen + 1, countNul ? textLen + 1 : textLen, buffer, length);
}
