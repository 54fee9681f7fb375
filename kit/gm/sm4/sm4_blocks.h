// SM4 over whole blocks for both modes and directions (gm/core/gm_core_sm4.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gm {

constexpr size_t kSm4Block = 16;

// iv is null for ECB. 0; 24 a length that is not a multiple of 16; 4 the cipher failed.
uint32_t Sm4Blocks(bool encrypt, const uint8_t* in, size_t length, const uint8_t* iv,
                   const uint8_t* key, uint8_t* out);

}  // namespace gm
