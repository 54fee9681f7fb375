// Two-party SM2 key generation. The client holds d1, the signing server d2; the joint key is
// P = (d1 d2)^-1 G - G, so the SM2 private key d with P = d G satisfies 1 + d = (d1 d2)^-1 and
// exists in no one place.
//   client: d1, d1_inv = d1^-1 mod n, P1 = d1_inv G                 (P1 to the server)
//   server: d2, d2_inv = d2^-1 mod n, P = d2_inv P1 - G, Cred = d2_inv G   (P, Cred back)
//   client: accepts when d1 (P + G) = Cred.
// Scalars are PtxScalars (32 bytes), points PtxPoints (65 bytes). Outputs are written only when
// the whole step succeeded. Codes: 0; 1 a null pointer; 10 key-share generation failed (also a
// P1 that is no curve point); 11 credential failed (also a scalar 0 or >= n); 12 the shares do
// not check out (also a d1 out of range or P, Cred not curve points).
//
// Forms by randomness source: fresh scalars of the common library's random pool
// (gm/sm2/scalar_source.h); the module handle's generator
// ("WithDrbg"); the same with 32 caller bytes XORed over each draw ("WithMixedSource"). The
// handle forms draw by the module's reduction modulo n and pass the generator's codes through.
#pragma once

#include <cstdint>

#include "drav_export.h"
#include "gm/drbg/gm_handle.h"
#include "gm/sm2/scalar_source.h"

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShare(uint8_t* d1Out, uint8_t* d1InvOut, uint8_t* p1Out);
DRAV_EXPORT uint32_t PTX_Server_CreateKeyShare(const uint8_t* p1, uint8_t* d2Out, uint8_t* d2InvOut,
                                               uint8_t* pOut);
// Cred = scalar G; the server passes d2_inv.
DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareCredential(const uint8_t* scalar, uint8_t* cOut);
DRAV_EXPORT uint32_t PTX_Client_VerifyKeyShares(const uint8_t* d1, const uint8_t* p,
                                                const uint8_t* c);

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShareWithDrbg(PtxHandle handle, uint8_t* d1Out,
                                                       uint8_t* d1InvOut, uint8_t* p1Out);
DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareWithDrbg(PtxHandle handle, const uint8_t* p1,
                                                       uint8_t* d2Out, uint8_t* d2InvOut,
                                                       uint8_t* pOut);
DRAV_EXPORT uint32_t PTX_Client_CreateKeyShareWithMixedSource(PtxHandle handle,
                                                              const uint8_t* callerRandom,
                                                              uint8_t* d1Out, uint8_t* d1InvOut,
                                                              uint8_t* p1Out);
DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareWithMixedSource(PtxHandle handle,
                                                              const uint8_t* callerRandom,
                                                              const uint8_t* p1, uint8_t* d2Out,
                                                              uint8_t* d2InvOut, uint8_t* pOut);

namespace ptx::party {

// The two steps with the share drawn from the source given.
uint32_t ClientKeyShare(gm::sm2::ScalarSource& source, uint8_t* d1Out, uint8_t* d1InvOut,
                        uint8_t* p1Out);
uint32_t ServerKeyShare(gm::sm2::ScalarSource& source, const uint8_t* p1, uint8_t* d2Out,
                        uint8_t* d2InvOut, uint8_t* pOut);

}  // namespace ptx::party
