// The handle of the national algorithms (PtxHandle): owns one SM3 Hash_DRBG, which every
// operation that takes the handle draws its randomness from. The caller owns the handle; it serves
// one thread at a time.
#pragma once

#include <cstdint>

#include "drav_export.h"
#include "gm/drbg/gm_sm3_hash_drbg.h"

typedef struct PtxHandleCell* PtxHandle;

// Creates the handle and instantiates its generator with the caller's entropy (at least 256
// bytes; no nonce or personalisation). 0; 1 null pointer; 32 entropy length 0; 48 entropy
// under 256 bytes; 4 no memory. On failure nothing is handed out.
DRAV_EXPORT uint32_t InitializePtxHandle(PtxHandle* handle, const uint8_t* entropy,
                                         uint32_t entropyLen);
// Wipes and frees the generator and the handle: 0, or 1 for a null handle.
DRAV_EXPORT uint32_t UninitializePtxHandle(PtxHandle handle);
