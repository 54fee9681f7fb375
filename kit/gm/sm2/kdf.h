// The key-derivation function of GM/T 0003 (SP 800-56A style over SM3): the blocks
// SM3(Z || ct || sharedInfo) for ct = 1, 2, ... as 32-bit big-endian counters, concatenated and
// cut to the length asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drav_export.h"

// 0, or all bits set when outLen, zLen or sharedInfoLen exceeds 2^30 or a pointer with a length
// is null. sharedInfo may be null when sharedInfoLen is 0.
DRAV_EXPORT uint32_t ECDH_KDF_X9_62_COMPUTE(uint8_t* out, uint32_t outLen, const uint8_t* z,
                                            uint32_t zLen, const uint8_t* sharedInfo,
                                            uint32_t sharedInfoLen);

namespace gm::sm2 {

// The same without shared information, as the SM2 operations use it: false when the digest
// fails.
bool Kdf(const uint8_t* z, size_t zLen, uint8_t* out, size_t outLen);

}  // namespace gm::sm2
