// SM2 public-key encryption (GM/T 0003.4, SM3 key derivation) to a PtxPoint or to the key of a
// certificate, the ciphertext in DER (SM2_Ciphertext_Structure). The key's length argument is
// not read; certificate forms take the key as GetSm2PubKey does.
//
// outLen: on input the capacity of out, whose first outLen bytes are cleared before anything
// is drawn; on output the ciphertext's length. PTX_ComputeSm2CiphertextEncodeLength gives a
// capacity that always suffices. Codes: 0; 1 null pointer; 9 the encryption failed (the key is
// no curve point, or a step failed); 25 out is too small; the certificate and file codes
// (2, 3, 4, 5) first where a certificate is read; the generator's codes in the forms that draw
// k from the PtxHandle's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drav_export.h"
#include "gm/drbg/gm_handle.h"
#include "gm/sm2/scalar_source.h"

// messageLen + 112, a capacity enough for every ciphertext of a message shorter than 65,428
// bytes; for longer messages the DER headers may grow by up to four bytes, and so does the
// answer. 0 when it does not fit 32 bits.
DRAV_EXPORT uint32_t PTX_ComputeSm2CiphertextEncodeLength(uint32_t messageLen);

// k a fresh scalar of the common library's random pool (gm/sm2/scalar_source.h).
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithPubKey(const uint8_t* message, uint32_t messageLen,
                                              const uint8_t* publicKey, uint32_t publicKeyLen,
                                              uint8_t* out, uint32_t* outLen);
DRAV_EXPORT uint32_t PTX_Sm2Encrypt(const uint8_t* message, uint32_t messageLen,
                                    const uint8_t* certificateDer, uint32_t certificateLen,
                                    uint8_t* out, uint32_t* outLen);
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithCertFile(const uint8_t* message, uint32_t messageLen,
                                                const char* certificatePath, uint8_t* out,
                                                uint32_t* outLen);

// k from the handle's generator.
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithPubKeyAndDrbg(PtxHandle handle, const uint8_t* message,
                                                     uint32_t messageLen, const uint8_t* publicKey,
                                                     uint32_t publicKeyLen, uint8_t* out,
                                                     uint32_t* outLen);
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithDrbg(PtxHandle handle, const uint8_t* message,
                                            uint32_t messageLen, const uint8_t* certificateDer,
                                            uint32_t certificateLen, uint8_t* out,
                                            uint32_t* outLen);
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithCertFileAndDrbg(PtxHandle handle, const uint8_t* message,
                                                       uint32_t messageLen,
                                                       const char* certificatePath, uint8_t* out,
                                                       uint32_t* outLen);

// k from the handle's generator with the 32 caller bytes XORed over its output.
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithPubKeyAndMixedSource(
    PtxHandle handle, const uint8_t* message, uint32_t messageLen, const uint8_t* publicKey,
    uint32_t publicKeyLen, const uint8_t* callerRandom, uint8_t* out, uint32_t* outLen);
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithMixedSource(
    PtxHandle handle, const uint8_t* message, uint32_t messageLen, const uint8_t* certificateDer,
    uint32_t certificateLen, const uint8_t* callerRandom, uint8_t* out, uint32_t* outLen);
DRAV_EXPORT uint32_t PTX_Sm2EncryptWithCertFileAndMixedSource(
    PtxHandle handle, const uint8_t* message, uint32_t messageLen, const char* certificatePath,
    const uint8_t* callerRandom, uint8_t* out, uint32_t* outLen);

namespace gm::sm2 {

constexpr size_t kCallerRandomSize = 32;

// The encryption itself, k drawn from the source (again when the derived key stream would be
// all zero, which would leave the message in clear): 0, 1, 9, or the source's code.
uint32_t Encrypt(const uint8_t* message, size_t messageLen, const uint8_t* publicKey,
                 ScalarSource& k, std::vector<uint8_t>& der);

}  // namespace gm::sm2
