#pragma once
// SM2 signed data of GM/T 0010 as the kit writes and reads it: SM2_Sign (OID
// 1.2.156.10197.6.1.4.2.2) holding, under [0] IMPLICIT, a SEQUENCE OF SM2_SIGN_INFO, each shaped
// like a PKCS#7 signedData whose content (RAW_DATA_SM2, OID 1.2.156.10197.6.1.4.2.1, the data
// as a [0] IMPLICIT SEQUENCE OF OCTET STRING) comes before its certificates, which are a [0]
// IMPLICIT SEQUENCE OF Certificate. The signer information is PKCS#7's SignerInfo.
//
// Each type has the ASN.1 library's codec set, exported from libdrav: d2i_T, i2d_T, T_new, T_free
// (and T_it, the item template, for the kit's own code).

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/pkcs7.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include "drav_export.h"

constexpr const char* DRAV_OID_SM2_SIGNED = "1.2.156.10197.6.1.4.2.2";
constexpr const char* DRAV_OID_SM2_DATA = "1.2.156.10197.6.1.4.2.1";

struct RAW_DATA_SM2 {
    ASN1_OBJECT* ID;
    STACK_OF(ASN1_OCTET_STRING) * Data;  // optional
};

struct SM2_SIGN_INFO {
    ASN1_INTEGER* version;
    STACK_OF(X509_ALGOR) * md_algs;
    RAW_DATA_SM2* contents;
    STACK_OF(X509) * cert;     // optional; the signer's certificate last
    STACK_OF(X509_CRL) * crl;  // optional
    STACK_OF(PKCS7_SIGNER_INFO) * signer_info;
};
DEFINE_STACK_OF(SM2_SIGN_INFO)

struct SM2_Sign {
    ASN1_OBJECT* ID;
    STACK_OF(SM2_SIGN_INFO) * SM2_Sign_Infos;  // optional
};

#define DRAV_SM2_ASN1_CODECS(T)                                        \
    DRAV_EXPORT T* d2i_##T(T** a, const unsigned char** in, long len); \
    DRAV_EXPORT int i2d_##T(const T* a, unsigned char** out);          \
    DRAV_EXPORT T* T##_new(void);                                      \
    DRAV_EXPORT void T##_free(T* a);                                   \
    extern "C" const ASN1_ITEM* T##_it(void);

DRAV_SM2_ASN1_CODECS(RAW_DATA_SM2)
DRAV_SM2_ASN1_CODECS(SM2_SIGN_INFO)
DRAV_SM2_ASN1_CODECS(SM2_Sign)

// Whether a decoded SM2_Sign names the SM2 signed-data type: a PKCS#7 signedData decodes under
// these templates as well.
bool drav_c_isSm2Signed(const SM2_Sign* sign);
