/*
 * Turns the core cipher's true or false into the kit's codes, refusing partial blocks first and
 * answering empty input without calling the cipher.
 */
#include "gm/sm4/sm4_blocks.h"

#include "gm/base/gm_codes.h"
#include "gm/core/gm_core_sm4.h"

namespace gm {

uint32_t Sm4Blocks(bool encrypt, const uint8_t* in, size_t length, const uint8_t* iv,
                   const uint8_t* key, uint8_t* out) {
    if (length % kSm4Block != 0) {
        return kErrDataLength;
    }
    if (length == 0) {
        return kOk;
    }
    return core::Sm4Blocks(encrypt, in, length, iv, key, out) ? kOk : kErrNoMemory;
}

}  // namespace gm
