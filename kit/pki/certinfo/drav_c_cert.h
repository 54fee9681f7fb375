#pragma once
// Certificate items and signature checks on DER X.509 certificates. The readers never allocate
// for the caller and follow the kit's output rule (base/drav_c_output.h): a null buffer asks
// for the size, a short one gets DRAV_E_BUFFER_TOO_SMALL and the needed size.
//
// A certificate is of the RSA kind when it is signed with sha1/sha256/sha384/sha512WithRSA and
// of the SM2 kind otherwise. SM2 signatures are DER ECDSA-Sig-Value over SM3(Z || data) with the
// default user ID "1234567812345678"; RSA signatures are PKCS#1 v1.5 with the digest of the hash
// code (low 16 bits: 4 SHA-256, 8 SHA-384, 16 SHA-512, any other SHA-1).

#include <openssl/x509.h>

#include <cstdint>

#include "base/drav_c_owners.h"
#include "drav_export.h"

// The certificate of exactly `length` DER bytes (trailing bytes refused), or null.
DravX509 drav_c_cert_parse(const unsigned char* der, uint32_t length);

constexpr uint32_t DRAV_CERT_KIND_RSA = 1;
constexpr uint32_t DRAV_CERT_KIND_SM2 = 2;
constexpr uint32_t DRAV_CERT_KIND_NONE = 0xFFFFFFFF;
// 1 RSA, 2 SM2, 0xFFFFFFFF when the DER does not parse.
uint32_t drav_c_cert_getAlgoIDWithCert(const unsigned char* der, uint32_t length);
// The hash code of a certificate's signature algorithm: sha1WithRSA 2, sha256WithRSA 4,
// sha384WithRSA 8, sha512WithRSA 16, anything else 1 (SM3).
uint32_t l_getHashTypeByAlgo(int signatureNid);

// The SM2 check with a parsed certificate's key: 0 when the signature verifies, else -1.
long drav_c_cert_VerifySm2SignWithX509(X509* certificate, const unsigned char* data,
                                       uint32_t dataLength, const unsigned char* signature,
                                       uint32_t signatureLength);
// The checks on DER certificates: 0 or DRAV_E_SIGNATURE_INVALID for every failure (a
// certificate that does not parse, has no key or a key of another kind included).
long drav_c_cert_VerifySm2SignWithCert(const unsigned char* cert, uint32_t certLength,
                                       const unsigned char* data, uint32_t dataLength,
                                       const unsigned char* signature, uint32_t signatureLength);
long drav_c_cert_VerifyRsaSignWithCert(const unsigned char* cert, uint32_t certLength,
                                       const unsigned char* data, uint32_t dataLength,
                                       const unsigned char* signature, uint32_t signatureLength,
                                       uint32_t hashCode);

DRAV_EXPORT long DRAV_C_VerifySm2SignWithCert(const unsigned char* cert, uint32_t certLength,
                                              const unsigned char* data, uint32_t dataLength,
                                              const unsigned char* signature,
                                              uint32_t signatureLength);
DRAV_EXPORT long DRAV_C_VerifyRsaSignWithCert(const unsigned char* cert, uint32_t certLength,
                                              const unsigned char* data, uint32_t dataLength,
                                              const unsigned char* signature,
                                              uint32_t signatureLength, uint32_t hashCode);
// The SM2 check for a certificate of the SM2 kind (the hash code unused), else the RSA check.
DRAV_EXPORT long DRAV_C_VerifySignWithCert(const unsigned char* cert, uint32_t certLength,
                                           const unsigned char* data, uint32_t dataLength,
                                           const unsigned char* signature, uint32_t signatureLength,
                                           uint32_t hashCode);

// The DER subject and issuer names. Either buffer null: both sizes written, 0. Either capacity
// short: DRAV_E_BUFFER_TOO_SMALL, both sizes written and nothing copied. A certificate that does
// not parse: DRAV_E_INVALID_ARGUMENT.
DRAV_EXPORT long DRAV_C_GetSubNameAndIssNameFromCert(const unsigned char* cert, uint32_t certLength,
                                                     unsigned char* subject,
                                                     uint32_t* subjectLength, unsigned char* issuer,
                                                     uint32_t* issuerLength);

// Certificate items by number:
//   1 version as decimal text ("2" for a version 3 certificate); 2 serial number as upper-case
//   hexadecimal (no NUL); 3 signature algorithm's long name, else its dotted OID;
//   4..10 issuer C, O, OU, ST, CN, L, mail (first entry, raw string bytes, no NUL);
//   11, 12 notBefore, notAfter as local time "YYYYMMDDhhmmss"; 13..19 subject as 4..10;
//   20 the subjectPublicKeyInfo's key bits; 66 the last certificate-policy OID, dotted.
// Texts are written with their NUL (the needed size counts it), the length written back without
// it. -1 when the certificate does not parse; DRAV_E_NAME_ATTRIBUTE for an absent attribute;
// DRAV_E_EXTENSION without policies; DRAV_E_INVALID_ARGUMENT for another item.
enum DRAV_CERT_ITEM : uint32_t {
    DRAV_CERT_ITEM_VERSION = 1,
    DRAV_CERT_ITEM_SERIAL = 2,
    DRAV_CERT_ITEM_SIGNATURE_ALGORITHM = 3,
    DRAV_CERT_ITEM_ISSUER_FIRST = 4,
    DRAV_CERT_ITEM_NOT_BEFORE = 11,
    DRAV_CERT_ITEM_NOT_AFTER = 12,
    DRAV_CERT_ITEM_SUBJECT_FIRST = 13,
    DRAV_CERT_ITEM_PUBLIC_KEY = 20,
    DRAV_CERT_ITEM_LAST_POLICY = 66,
};
DRAV_EXPORT long DRAV_C_GetCertInfoWithItemNo(uint32_t item, const unsigned char* cert,
                                              uint32_t certLength, unsigned char* out,
                                              uint32_t* outLength);

// The value of the extension with the dotted OID (at most 127 characters): for the extensions
// the authority writes as a PrintableString, its characters; for the others, the extnValue
// bytes. An OID containing "1.2.156.1.8888" names a member of the private container extension
// (whose value is a DER Extensions list): the member's extnValue bytes. DRAV_E_EXTENSION for a
// null OID, a certificate that does not parse, or an absent extension or member;
// DRAV_E_INVALID_ARGUMENT for an OID that is too long or not dotted text.
DRAV_EXPORT long DRAV_C_GetCertInfoWithOID(const char* oid, const unsigned char* cert,
                                           uint32_t certLength, unsigned char* out,
                                           uint32_t* outLength);
