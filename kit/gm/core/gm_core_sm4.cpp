/*
 * Maps a call onto the library's SM4 routine, choosing mode by iv and counting any output shorter
 * than length as failure.
 */
#include "gm/core/gm_core_sm4.h"

#include "crypto/symm/KvSm4.h"

namespace gm::core {

bool Sm4Blocks(bool encrypt, const uint8_t* in, size_t length, const uint8_t* iv,
               const uint8_t* key, uint8_t* out) {
    uint64_t written = 0;
    return mrSM4EncDec(key, iv, in, length, out, &written, iv != nullptr ? 1 : 0,
                       encrypt ? 0 : 1) == 1 &&
           written == length;
}

}  // namespace gm::core
