// Random bytes and random scalars from the handle's generator, optionally mixed (XOR) with
// bytes the caller brings. A null handle gives 1.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>

#include "drav_export.h"
#include "gm/drbg/gm_handle.h"

// PTX_sm3_hash_drbg_generate_arbitrary_bytes on the handle's generator.
DRAV_EXPORT uint32_t PTX_generate_random_bytes(PtxHandle handle, uint32_t length, uint8_t* out);
// PTX_sm3_hash_drbg_generate_file_of_arbitrary_bytes on the handle's generator.
DRAV_EXPORT uint32_t PTX_generate_random_bytes_file(PtxHandle handle, uint32_t length,
                                                    const char* path);
// Reseeds the handle's generator without additional input (codes of the reseed).
DRAV_EXPORT uint32_t PTX_reseed_generator(PtxHandle handle, const uint8_t* entropy,
                                          uint32_t entropyLen);
// out[i] = caller[i] XOR generated[i] for length bytes (caller holds length bytes). 0; 4 no
// memory; the generator's code, the output untouched.
DRAV_EXPORT uint32_t PTX_generate_random_bytes_with_mixed_source(PtxHandle handle, uint32_t length,
                                                                 const uint8_t* caller,
                                                                 uint8_t* out);
// The same bytes into a new file (mode 0600), written only when generation succeeded; 2 when
// the file cannot be created.
DRAV_EXPORT uint32_t PTX_generate_random_bytes_file_with_mixed_source(PtxHandle handle,
                                                                      uint32_t length,
                                                                      const uint8_t* caller,
                                                                      const char* path);
// result = a random number in [2, n - 1]: bytes of n's length drawn from the generator and
// reduced modulo n, drawn again while the value is 0 or 1. 0; 1 null pointer; 32 when n is
// below 3 (no such value); 4 no memory; 54 no big-number context; 55 the reduction failed;
// 56 the copy into result failed; the generator's code.
DRAV_EXPORT uint32_t generate_rand_in_range_with_drbg(PtxHandle handle, BIGNUM* result,
                                                      const BIGNUM* n);
// As above with the first min(m, callerLen) caller bytes XORed over each draw of m bytes;
// 32 for a negative callerLen.
DRAV_EXPORT uint32_t generate_rand_in_range_with_mixed_source(PtxHandle handle,
                                                              const uint8_t* caller,
                                                              int32_t callerLen, BIGNUM* result,
                                                              const BIGNUM* n);

namespace gm {

// What a draw of the scalar functions does with a number outside [2, n - 1]. kReduce is the
// rule of the exported functions: the number is taken modulo n (drawn again only for 0 and 1),
// so a value follows from the generator's output alone. kReject draws again for every number
// outside the range, so that all values are equally likely; it gives the same value as
// kReduce whenever the first draw lies in the range. Signing nonces are drawn by kReject.
enum class ScalarDraw { kReduce, kReject };

// generate_rand_in_range_with_mixed_source under the chosen rule (callerLen 0: no caller
// bytes); the same codes.
uint32_t RandScalar(PtxHandle handle, const uint8_t* caller, size_t callerLen, BIGNUM* result,
                    const BIGNUM* n, ScalarDraw rule);

}  // namespace gm
