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
#include "pki/certinfo/drav_cert.h"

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

// The items of DRAV_C_GetCertInfoWithItemNo (pki/certinfo/drav_cert.h).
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
