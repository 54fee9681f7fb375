// SM4 (GB/T 32907) for the kit's SM4 functions on the common library's code: the key schedule
// is made once per call, nothing is fetched or allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gm::core {

// length bytes (a multiple of 16, not 0) in ECB, or in CBC from the IV when iv is not null; the
// output may be the input. False for a length that is none of those.
bool Sm4Blocks(bool encrypt, const uint8_t* in, size_t length, const uint8_t* iv,
               const uint8_t* key, uint8_t* out);

}  // namespace gm::core
