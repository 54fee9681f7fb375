#include <cstdint>

#include "crypto/rand/KvPadding.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"

namespace {

// A pad byte holds p = 1..block, so a block of 256 would need a pad value that a byte cannot
// carry (and a removal that reads 0 as "no padding" could not undo it).
bool UsableBlock(uint32_t block) {
    return block != 0 && block <= 128 && (block & (block - 1)) == 0;
}

}  // namespace

int mrAddPkcs5Padding(uint8_t* buffer, uint64_t length, uint32_t block, uint64_t* newLength) {
    if (buffer == nullptr || newLength == nullptr || !UsableBlock(block) ||
        length > UINT32_MAX - block) {
        return 0;
    }
    int32_t padded = 0;
    if (KvPadding(buffer, static_cast<uint32_t>(length), KV_PAD_PKCS5, block, buffer, &padded) !=
        KV_OK) {
        return 0;
    }
    *newLength = static_cast<uint32_t>(padded);
    return 1;
}

int mrRemovePkcs5Padding(const uint8_t* buffer, uint64_t length, uint32_t block,
                         uint64_t* newLength) {
    if (buffer == nullptr || newLength == nullptr || !UsableBlock(block) || length == 0 ||
        length > UINT32_MAX || length % block != 0) {
        return 0;
    }
    if (buffer[length - 1] == 0) {
        *newLength = length;
        return 1;
    }
    // Only the resulting length is asked for; the data stays where it is.
    uint32_t remaining = 0;
    if (KvPaddingRemove(buffer, static_cast<uint32_t>(length), KV_PAD_PKCS5, block, nullptr,
                        &remaining) != KV_OK) {
        return 0;
    }
    *newLength = remaining;
    return 1;
}
