// SM2 signature verification (GM/T 0003.2) with a PtxPoint or the key of a certificate; the
// signature is a DER ECDSA-Sig-Value SEQUENCE { r INTEGER, s INTEGER }. The key's length
// argument is not read. Codes: 0 valid; 7 the signature is not that structure in DER; 8 invalid
// (also a key that is no curve point); before them 1 for a null pointer, the e digest's codes
// (6) and the certificate and file codes (2, 3, 4, 5) where they apply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drav_export.h"

// On a ready digest e (32 bytes).
DRAV_EXPORT uint32_t PTX_VerifySm2SignatureOnDigestWithPubKey(const uint8_t* e,
                                                              const uint8_t* publicKey,
                                                              uint32_t publicKeyLen,
                                                              const uint8_t* signatureDer,
                                                              uint32_t signatureLen);
// On a message, e computed with the user ID and the key.
DRAV_EXPORT uint32_t PTX_VerifySm2SignatureWithPubKey(const uint8_t* message, uint32_t messageLen,
                                                      const char* userId, const uint8_t* publicKey,
                                                      uint32_t publicKeyLen,
                                                      const uint8_t* signatureDer,
                                                      uint32_t signatureLen);
// On a message with the key of a certificate and the default user ID.
DRAV_EXPORT uint32_t PTX_VerifySm2Signature(const uint8_t* message, uint32_t messageLen,
                                            const uint8_t* certificateDer, uint32_t certificateLen,
                                            const uint8_t* signatureDer, uint32_t signatureLen);
DRAV_EXPORT uint32_t PTX_VerifySm2SignatureWithCertFile(const uint8_t* message, uint32_t messageLen,
                                                        const char* certificatePath,
                                                        const uint8_t* signatureDer,
                                                        uint32_t signatureLen);

namespace gm::sm2 {

// The verification on e, for the kit's own code (the client checks every signature it
// assembles with it): codes as above.
uint32_t VerifyDigest(const uint8_t* e, const uint8_t* publicKey, const uint8_t* signatureDer,
                      size_t signatureLen);

}  // namespace gm::sm2
