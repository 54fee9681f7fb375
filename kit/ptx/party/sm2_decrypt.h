// Two-party SM2 decryption of a DER ciphertext (SM2_Ciphertext_Structure) made for the joint
// key P of gen_key_share.h, without the private key:
//   client: T1 = d1_inv C1                                      (T1 to the server)
//   server: T2 = d2_inv T1 = (1 + d) C1                          (T2 back)
//   client: (x2, y2) = T2 - C1 = d C1; M = C2 xor KDF(x2 || y2), released only when
//           SM3(x2 || M || y2) equals C3.
// Codes: 0; 1 a null pointer; 4 no memory; 17 a share step failed (a point that is not on the
// curve, a scalar 0 or not below n); 18 the ciphertext is not the structure in DER; 19 its C3
// is not 32 bytes; 20 its C1 is the point at infinity (written as the coordinates 0, 0); 21 the
// shares do not combine (also C3 does not match); 25 an output too small. Outputs are written
// only on success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drav_export.h"
#include "gm/sm2/sm2_ciphertext_asn1_def.h"

// ciphertextLen - 106, or 0 below 107: the plaintext length of a ciphertext whose coordinates
// have their full 32 bytes. C2 is always shorter than the ciphertext itself.
DRAV_EXPORT uint32_t PTX_ComputeSm2PlaintextLength(uint32_t ciphertextLen);

// The client's share with its d1_inv as scalar: T1 and the ciphertext's C1 (65 bytes each),
// C2 and C3 (32 bytes). c2Len: on input the capacity of c2Out, on output C2's length (also
// with 25 for a short c2Out); a capacity of ciphertextLen always suffices.
DRAV_EXPORT uint32_t PTX_Client_CreatePlaintextShare(const uint8_t* ciphertextDer,
                                                     uint32_t ciphertextLen, const uint8_t* scalar,
                                                     uint8_t* t1Out, uint8_t* c1Out, uint8_t* c2Out,
                                                     uint32_t* c2Len, uint8_t* c3Out);
// The server's share with its d2_inv as scalar: T2 = scalar T1.
DRAV_EXPORT uint32_t PTX_Server_CreatePlaintextShare(const uint8_t* t1, const uint8_t* scalar,
                                                     uint8_t* t2Out);
// The message (c2Len bytes) into messageOut, which is left untouched on failure.
DRAV_EXPORT uint32_t PTX_Client_CombinePlaintextShares(const uint8_t* c1, const uint8_t* c2,
                                                       uint32_t c2Len, const uint8_t* c3,
                                                       const uint8_t* t2, uint8_t* messageOut);

namespace ptx::party {

struct PlaintextShare {
    gm::sm2::Ciphertext ciphertext;
    uint8_t t1[gm::sm2::kPointSize] = {};
};

// The client's share with C2 held at its own length: codes as above (no 25). Throws bad_alloc
// when C2 cannot be copied.
uint32_t ClientPlaintextShare(const uint8_t* ciphertextDer, size_t ciphertextLen,
                              const uint8_t* scalar, PlaintextShare& out);

}  // namespace ptx::party
