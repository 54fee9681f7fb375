#pragma once
// Simple X.509 v3 certificates: the subject's key and name signed by an issuer's key, with a
// 30-year validity from now, keyUsage and subjectKeyIdentifier extensions and a random
// 16-byte serial number. The issuer is given directly (CertConstruct), taken from its
// certificate (KvCertConstructEx), or set once as process-wide certificate-authority
// parameters (KvCaSetParam, then KvCertConstruct with DN texts).
//
// The signature follows the issuer key: RSA sha256WithRSAEncryption, SM2 SM2-with-SM3 (the
// digest covers Z of the issuer key and the default user ID), a named curve
// ecdsa-with-SHA256. Outputs: *length is the capacity on input and the certificate's length
// on output; a short capacity gives 0xE0600005 with the needed length.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/encoding/KvBer.h"
#include "platform/os/KvTime.h"

// Certificate types: the keyUsage bits they give.
constexpr int32_t KV_CERT_TYPE_ENCRYPT = 1;  // keyEncipherment, dataEncipherment
constexpr int32_t KV_CERT_TYPE_SIGN = 2;     // digitalSignature, nonRepudiation
// Any other type: all four.

constexpr uint32_t KV_CA_DN_SIZE = 256;

// The certificate-authority parameters. Process-wide and unsynchronised: set them from one
// thread before certificates are issued.
struct BlkCaInfoTag {
    BlkAsymKeyTag key;
    char dn[KV_CA_DN_SIZE];
    uint32_t dnLen;  // 0: not set
};
extern BlkCaInfoTag g_blkCaInfo;

uint32_t CertConstruct(const BlkAsymKeyTag* issuerKey, const uint8_t* issuerName,
                       int32_t issuerNameLength, const BlkAsymKeyTag* subjectKey,
                       const uint8_t* subjectName, int32_t subjectNameLength, int32_t type,
                       uint8_t* out, uint32_t* length);

// The issuer Name is the subject Name of the issuer's certificate.
uint32_t KvCertConstructEx(const BlkAsymKeyTag* issuerKey, const uint8_t* issuerCert,
                           int32_t issuerCertLength, const BlkAsymKeyTag* subjectKey,
                           const uint8_t* subjectName, int32_t subjectNameLength, int32_t type,
                           uint8_t* out, uint32_t* length);

// Issues with the certificate-authority parameters; the third argument is not used.
// Parameters not set or inconsistent: 0xE060000F.
uint32_t KvCertConstruct(const BlkAsymKeyTag* subjectKey, const char* subjectDn, const void* unused,
                         int32_t type, uint8_t* out, uint32_t* length);

// Stores the key and the first min(text length, maxLength) characters of the DN text, which
// must be fewer than 256.
uint32_t KvCaSetParam(const BlkAsymKeyTag* key, const char* dn, uint32_t maxLength);

// The DER Name of a DN text, by the output-buffer convention of KvMem.h.
uint32_t KvCertEncodeDn(const char* dn, uint8_t* out, uint32_t* length);

// The Validity of a certificate issued at the UTC time now: now to the same date and time 30
// years later (29 February becoming 1 March in a common year); both GeneralizedTime when
// either year is 2050 or later, else both UTCTime.
uint32_t KvCertNewValidity(const BlkSysTimeTag* now, BlkBerTreeTag** out);
