#pragma once
// Certificate items and signature checks on DER X.509 certificates. SM2 signatures are DER
// ECDSA-Sig-Value over SM3(Z || data) with the default user ID "1234567812345678"; RSA signatures
// are PKCS#1 v1.5 with the digest of the hash code (low 16 bits: 4 SHA-256, 8 SHA-384, 16 SHA-512,
// any other SHA-1). Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 when the signature verifies with the certificate's key, else 0x8208000D (a certificate that
// does not parse, or holds no key or one of another kind, included).
DRAV_API long DRAV_C_VerifySm2SignWithCert(const unsigned char* cert, uint32_t certLength,
                                           const unsigned char* data, uint32_t dataLength,
                                           const unsigned char* signature,
                                           uint32_t signatureLength);
DRAV_API long DRAV_C_VerifyRsaSignWithCert(const unsigned char* cert, uint32_t certLength,
                                           const unsigned char* data, uint32_t dataLength,
                                           const unsigned char* signature, uint32_t signatureLength,
                                           uint32_t hashCode);

// The SM2 check for a certificate of the SM2 kind (not signed with sha1/sha256/sha384/sha512
// WithRSA; the hash code unused), else the RSA check.
DRAV_API long DRAV_C_VerifySignWithCert(const unsigned char* cert, uint32_t certLength,
                                        const unsigned char* data, uint32_t dataLength,
                                        const unsigned char* signature, uint32_t signatureLength,
                                        uint32_t hashCode);

// The DER subject and issuer names. Either buffer null: both sizes written, 0. Either capacity
// short: 0x82080009, both sizes written and nothing copied. A certificate that does
// not parse: 0x8208005B.
DRAV_API long DRAV_C_GetSubNameAndIssNameFromCert(const unsigned char* cert, uint32_t certLength,
                                                  unsigned char* subject, uint32_t* subjectLength,
                                                  unsigned char* issuer, uint32_t* issuerLength);

// Certificate items by number:
//   1 version as decimal text ("2" for a version 3 certificate); 2 serial number as upper-case
//   hexadecimal (no NUL); 3 signature algorithm's long name, else its dotted OID;
//   4..10 issuer C, O, OU, ST, CN, L, mail (first entry, raw string bytes, no NUL);
//   11, 12 notBefore, notAfter as local time "YYYYMMDDhhmmss"; 13..19 subject as 4..10;
//   20 the subjectPublicKeyInfo's key bits; 66 the last certificate-policy OID, dotted.
// Texts are written with their NUL (the needed size counts it), the length written back without
// it. -1 when the certificate does not parse; 0x82080021 for an absent attribute;
// 0x82080023 without policies; 0x8208005B for another item.
DRAV_API long DRAV_C_GetCertInfoWithItemNo(uint32_t item, const unsigned char* cert,
                                           uint32_t certLength, unsigned char* out,
                                           uint32_t* outLength);

// The value of the extension with the dotted OID (at most 127 characters): for the extensions
// the authority writes as a PrintableString, its characters; for the others, the extnValue
// bytes. An OID containing "1.2.156.1.8888" names a member of the private container extension
// (whose value is a DER Extensions list): the member's extnValue bytes. 0x82080023 for a
// null OID, a certificate that does not parse, or an absent extension or member;
// 0x8208005B for an OID that is too long or not dotted text.
DRAV_API long DRAV_C_GetCertInfoWithOID(const char* oid, const unsigned char* cert,
                                        uint32_t certLength, unsigned char* out,
                                        uint32_t* outLength);

#ifdef __cplusplus
}
#endif
