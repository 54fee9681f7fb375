#pragma once
// The SM2 user-information digest Z and the message digest e of GM/T 0003.2:
//   Z = SM3(ENTL || ID || a || b || Gx || Gy || Px || Py), e = SM3(Z || M),
// ENTL being the ID's length in bits as two bytes big-endian, the curve values 32 bytes each and
// the public key a 65-byte point 0x04 || X || Y (only X and Y are read). Results are the
// collaborative module's codes (ptx/base/ptx_codes.h): 0, 1 a null argument, 4 out of memory, 6
// Z or e failed (an ID of 8,192 bytes or more included).

#include <cstdint>

#include "drav_export.h"

// Z into 32 bytes (cleared first; left zero on failure). The key length is not read.
DRAV_EXPORT uint32_t ComputeUserIdSm3Digest_EVP(const char* userId, const unsigned char* publicKey,
                                                uint32_t publicKeyLength, unsigned char* z);

// e into 32 bytes, untouched on failure.
DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_EVP(const char* userId,
                                                        const unsigned char* publicKey,
                                                        uint32_t publicKeyLength,
                                                        const unsigned char* message,
                                                        uint32_t messageLength, unsigned char* e);
