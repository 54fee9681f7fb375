// The exported SM3 digest (GB/T 32905), one-shot and streaming, over OpenSSL's SM3.
#pragma once

#include <cstdint>

#include "drav_export.h"

constexpr uint32_t PTX_SM3_DIGEST_LENGTH = 32;

// A streaming SM3 context, owned by the caller from PTX_sm3_digest_init until
// PTX_sm3_digest_final frees it.
typedef struct PtxSm3Ctx PTX_SM3_CTX;

// 0; 1 for a null output, or null data with a length.
DRAV_EXPORT uint32_t PTX_sm3_digest(const uint8_t* data, uint32_t length, uint8_t* out);
// 0; 1 for a null context pointer; 4 when the context cannot be made (nothing handed out).
DRAV_EXPORT uint32_t PTX_sm3_digest_init(PTX_SM3_CTX** context);
// 0; 1 for a null context, or null data with a length; 4 when the digest fails.
DRAV_EXPORT uint32_t PTX_sm3_digest_update(PTX_SM3_CTX* context, const uint8_t* data,
                                           uint32_t length);
// Writes the 32-byte digest and frees the context (also when the output is null: 1).
DRAV_EXPORT uint32_t PTX_sm3_digest_final(PTX_SM3_CTX* context, uint8_t* out);
