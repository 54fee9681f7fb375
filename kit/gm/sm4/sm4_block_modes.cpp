/*
 * Exports SM4 over whole blocks without padding, in ECB and CBC and in both directions. Each
 * export passes its direction and mode to Run, which checks the pointers and leaves the length
 * test and the cipher to Sm4Blocks.
 */
#include "gm/base/gm_codes.h"
#include "gm/sm4/gm_sm4.h"
#include "gm/sm4/sm4_blocks.h"

using namespace gm;

namespace {

// The cbc flag travels beside iv because Sm4Blocks takes a null IV as ECB: without it, a CBC call
// lacking its IV would run as ECB and report success.
uint32_t Run(bool encrypt, const uint8_t* in, uint32_t length, const uint8_t* iv, bool cbc,
             const uint8_t* key, uint8_t* out) {
    if (key == nullptr || (cbc && iv == nullptr) ||
        ((in == nullptr || out == nullptr) && length != 0)) {
        return kErrNullArgument;
    }
    return Sm4Blocks(encrypt, in, length, iv, key, out);
}

}  // namespace

DRAV_EXPORT uint32_t PTX_sm4_encrypt(const uint8_t* in, uint32_t length, const uint8_t* key,
                                     uint8_t* out) {
    return Run(true, in, length, nullptr, false, key, out);
}

DRAV_EXPORT uint32_t PTX_sm4_decrypt(const uint8_t* in, uint32_t length, const uint8_t* key,
                                     uint8_t* out) {
    return Run(false, in, length, nullptr, false, key, out);
}

DRAV_EXPORT uint32_t PTX_sm4_cbc_encrypt(const uint8_t* in, uint32_t length, const uint8_t* iv,
                                         const uint8_t* key, uint8_t* out) {
    return Run(true, in, length, iv, true, key, out);
}

DRAV_EXPORT uint32_t PTX_sm4_cbc_decrypt(const uint8_t* in, uint32_t length, const uint8_t* iv,
                                         const uint8_t* key, uint8_t* out) {
    return Run(false, in, length, iv, true, key, out);
}
