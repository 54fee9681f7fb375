// The national algorithms' random generator: Hash_DRBG of NIST SP 800-90A with SM3 (seed length 440
// bits, no prediction resistance). All entropy comes from the caller, at least 256 bytes at
// instantiation and at every reseed; a state serves one thread at a time.
#pragma once

#include <cstdint>

#include "drav_export.h"

// Opaque: made by PTX_sm3_hash_drbg_new, read and set through the functions below.
typedef struct PtxSm3HashDrbg PTX_SM3_HASH_DRBG;

constexpr uint32_t PTX_DRBG_MIN_ENTROPY = 256;

// 0; 1 null pointer; 4 no memory. The new state generates nothing before instantiation.
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_new(PTX_SM3_HASH_DRBG** state);
// Wipes and frees the state: 0, or 1 for a null state.
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_free(PTX_SM3_HASH_DRBG* state);

// 0; 1 null state or entropy; 32 entropy length 0; 48 entropy under 256 bytes; 4 no memory.
// The nonce and personalisation string may be null when their lengths are 0.
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_instantiate(PTX_SM3_HASH_DRBG* state, const uint8_t* entropy,
                                                   uint32_t entropyLen, const uint8_t* nonce,
                                                   uint32_t nonceLen,
                                                   const uint8_t* personalisation,
                                                   uint32_t personalisationLen);
// Codes as instantiate; the counter goes back to 1.
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_reseed(PTX_SM3_HASH_DRBG* state, const uint8_t* entropy,
                                              uint32_t entropyLen, const uint8_t* additional,
                                              uint32_t additionalLen);
// One request of 1 to 65,536 bytes: 0; 1 null pointer; 50 reseed required (the counter has
// passed 2^48); 49 request too long; 51 a request of 0 bytes or a failing Hashgen; 52 another
// failure, also a state that is not instantiated. Failed requests leave no output.
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_generate(PTX_SM3_HASH_DRBG* state, const uint8_t* additional,
                                                uint32_t additionalLen, uint32_t length,
                                                uint8_t* out);
// Any length, as requests of 65,536 bytes and the rest: 0 or the first failing request's code.
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_generate_arbitrary_bytes(PTX_SM3_HASH_DRBG* state,
                                                                uint32_t length, uint8_t* out);
// The same bytes into a new file (mode 0600; an existing file is overwritten), written only
// when generation succeeded: 0; 4 no memory; the generator's code; 2 file not created.
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_generate_file_of_arbitrary_bytes(PTX_SM3_HASH_DRBG* state,
                                                                        uint32_t length,
                                                                        const char* path);
// Wipes V and C and sets the counter to 1: 0 (1 for a null state).
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_uninstantiate(PTX_SM3_HASH_DRBG* state);
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_get_reseed_counter(PTX_SM3_HASH_DRBG* state,
                                                          uint64_t* counter);
DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_set_reseed_counter(PTX_SM3_HASH_DRBG* state,
                                                          uint32_t counter);

// Hash_df with SM3: outLen bytes (1 .. 8,160) from a non-empty input. 0; 1 null pointer;
// 24 bad length; 4 no memory.
DRAV_EXPORT uint32_t ComputeSm3HashDerivationFunction(const uint8_t* input, uint32_t inputLen,
                                                      uint32_t outLen, uint8_t* out);
// Hashgen from the state's V (the state is not changed): 0; 1 null pointer; 24 a length of 0
// or above 65,536; 51 the hash failed.
DRAV_EXPORT uint32_t IterationSm3HashGen(PTX_SM3_HASH_DRBG* state, uint32_t length, uint8_t* out);

// Sets the buffer to zero in a way the compiler keeps: 0, or 1 for a null buffer with a length.
DRAV_EXPORT uint32_t PTX_cleanse_memory(void* buffer, uint64_t length);
