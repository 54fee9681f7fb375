#pragma once
// SM2 signed data in the GM/T 0010 form: made around a signature made elsewhere, and verified;
// the forms signed with the token's SM2 signing key differ between the builds
// (drav_sm2_producers.h). Part of <kvvelto/drav.h>.
//
// What a producer writes: one SM2_SIGN_INFO (version 1) with the digest algorithm of the hash
// code (NULL parameter), the content (attached: one OCTET STRING of the data; detached: no data,
// or an empty [0] SEQUENCE for the _EX and second-build forms), the certificates of the chain
// bundle (a DER PKCS#7, its certificates in order) then the signer's, the CRL if any, and one
// SignerInfo without attributes whose encryptedDigest is the DER SM2 signature. A CRL or chain
// is taken only when both its pointer and its length are non-zero.
//
// Results: 0; the token's result for a failed signature; otherwise the first failing step's
// code: the first build's token producers use kit codes, DRAV_C_DoSm2SignToPKCS7_EX and the
// second build's producer small numbers (0x1110 to 0x1119 and 0x2222).

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Around the caller's DER signature, no token. Certificate, CRL, chain and data pointers are
// required (their lengths may be 0).
DRAV_API long DRAV_C_DoSm2SignToPKCS7_EX(const unsigned char* certificate, uint32_t certLength,
                                         const unsigned char* crl, uint32_t crlLength,
                                         const unsigned char* chain, uint32_t chainLength,
                                         uint32_t hashCode, uint32_t attach,
                                         const unsigned char* data, uint32_t length,
                                         const unsigned char* signature, uint32_t sigLength,
                                         unsigned char* out, uint32_t* outLength);

// 0 when the first signer's SM2 signature (SM3, default signer ID, the last certificate's key)
// verifies over the caller's data (when given) or the attached data; 0x8208000D
// in every other case, signed attributes included.
DRAV_API long DRAV_C_VerifySm2SignWithPKCS7(const unsigned char* data, uint32_t length,
                                            const unsigned char* signedData, uint32_t signedLength);

#ifdef __cplusplus
}
#endif
