// The SM2 user-information digest Z and the message digest e of GM/T 0003.2:
//   Z = SM3(ENTL || ID || a || b || Gx || Gy || Px || Py),  e = SM3(Z || M),
// ENTL being the ID's length in bits as two bytes big-endian. IDs are NUL-terminated texts of at
// most 8,191 bytes (so that ENTL fits 16 bits); keys are PtxPoints, whose length argument is not
// read. Codes (gm/base/gm_codes.h): 0; 1 a null pointer (or null data with a length); 4 no
// memory; 6 an ID of 8,192 bytes or more, or a failing digest.
//
// The exported SM3 is OpenSSL's EVP SM3, so the "_EVP" forms, which the kit's device layer calls
// before a token signs, are the same computation under the names that layer links against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drav_export.h"
#include "gm/hash/gm_sm3.h"

// Z into 32 bytes, which are cleared first and stay zero on failure.
DRAV_EXPORT uint32_t ComputeUserIdSm3Digest(const char* userId, const uint8_t* publicKey,
                                            uint32_t publicKeyLen, uint8_t* z);
DRAV_EXPORT uint32_t ComputeUserIdSm3Digest_EVP(const char* userId, const uint8_t* publicKey,
                                                uint32_t publicKeyLen, uint8_t* z);

// e into 32 bytes, untouched on failure.
DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest(const char* userId, const uint8_t* publicKey,
                                                    uint32_t publicKeyLen, const uint8_t* message,
                                                    uint32_t messageLen, uint8_t* e);
DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_EVP(const char* userId,
                                                        const uint8_t* publicKey,
                                                        uint32_t publicKeyLen,
                                                        const uint8_t* message, uint32_t messageLen,
                                                        uint8_t* e);

// e over a message given in pieces: init computes Z and hands out an SM3 context that has
// taken it (nothing is handed out on failure); update feeds pieces; final writes e and frees
// the context. The result equals PTX_ComputePreprocessSm3Digest over the pieces joined.
DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_init(const char* userId,
                                                         const uint8_t* publicKey,
                                                         uint32_t publicKeyLen,
                                                         PTX_SM3_CTX** context);
DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_update(PTX_SM3_CTX* context,
                                                           const uint8_t* data, uint32_t dataLen);
DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_final(PTX_SM3_CTX* context, uint8_t* e);

namespace gm::sm2 {

constexpr size_t kMaxUserIdLength = 8191;

}  // namespace gm::sm2
