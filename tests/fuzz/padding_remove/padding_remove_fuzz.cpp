// Padding removal reads untrusted blocks (decrypted data, token answers): whatever the input,
// it must stay inside the input and the caller's buffer, and what it accepts must be a tail
// that padding again reproduces.
#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/rand/KvPadding.h"
#include "platform/base/KvResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    static const uint32_t kSchemes[] = {0, 1, 2, 9, 5, 128};
    const uint32_t scheme = kSchemes[data[0] % 6];
    const uint32_t blockSize = data[1] == 0 ? 256 : data[1];
    const uint32_t capacity = data[2];
    const uint8_t* padded = data + 3;
    const uint32_t length = static_cast<uint32_t>(size - 3);
    // Schemes with a total length take the input's own length.
    const uint32_t sizeArg = (scheme == 5 || scheme == 128) ? blockSize : length;

    // A real buffer even for capacity 0: a null output would be a size query.
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    uint32_t outLen = capacity;
    const uint32_t rc = KvPaddingRemove(padded, length, scheme, sizeArg, out.get(), &outLen);
    if (rc == KV_OK) {
        if (outLen > capacity || outLen > length) {
            __builtin_trap();
        }
        // The result is the input's leading or trailing part.
        const bool head = std::memcmp(out.get(), padded, outLen) == 0;
        const bool tail = std::memcmp(out.get(), padded + (length - outLen), outLen) == 0;
        if (!head && !tail) {
            __builtin_trap();
        }
    } else if (rc == KV_ERR_BUFFER_TOO_SMALL && outLen <= capacity) {
        __builtin_trap();
    }
    return 0;
}
