// The bank's signed-data structure, with SM3 and SM2 named by their GM/T 0006 OIDs:
//   TLBank_Signature ::= SEQUENCE { ID OBJECT IDENTIFIER,
//                                   signers [0] IMPLICIT SEQUENCE OF SignerInfo OPTIONAL }
//   SignerInfo ::= SEQUENCE { version INTEGER, hashAlg SET OF HASHALG, raw_Data RAW_DATA,
//                             certList [0] IMPLICIT SEQUENCE OF Certificate OPTIONAL,
//                             info SET OF SIGNATURE_INFO }
//   RAW_DATA ::= SEQUENCE { ID OBJECT IDENTIFIER,
//                           Raws [0] IMPLICIT SEQUENCE OF OCTET STRING OPTIONAL }
//   HASHALG ::= SEQUENCE { OID OBJECT IDENTIFIER }      ASYMALG ::= SEQUENCE { OID ... }
//   SIGNATURE_INFO ::= SEQUENCE { version INTEGER, certInfo CERTINFO, hashAlg HASHALG,
//                                 asymAlg ASYMALG, signature OCTET STRING }
//   CERTINFO ::= SEQUENCE { name CertName, serialNumber INTEGER }
//   CertName ::= SEQUENCE { issuer Name }
// The codec sets are exported (seal/asn1/seal_asn1_codec.h describes them).
#pragma once

#include <openssl/asn1.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include "seal/asn1/seal_asn1_codec.h"

constexpr const char* TLBANK_OID_SIGNATURE = "1.2.156.10197.6.1.4.2.2";
constexpr const char* TLBANK_OID_RAW_DATA = "1.2.156.10197.6.1.4.2.1";
constexpr const char* TLBANK_OID_SM3 = "1.2.156.10197.1.401";
constexpr const char* TLBANK_OID_SM2_SIGN = "1.2.156.10197.1.301.1";

struct HASHALG {
    ASN1_OBJECT* OID;
};

struct ASYMALG {
    ASN1_OBJECT* OID;
};

struct CertName {
    X509_NAME* issuer;
};

struct CERTINFO {
    CertName* name;
    ASN1_INTEGER* serialNumber;
};

struct SIGNATURE_INFO {
    ASN1_INTEGER* version;
    CERTINFO* certInfo;
    HASHALG* hashAlg;
    ASYMALG* asymAlg;
    ASN1_OCTET_STRING* signature;
};

DEFINE_STACK_OF(ASN1_OCTET_STRING)

struct RAW_DATA {
    ASN1_OBJECT* ID;
    STACK_OF(ASN1_OCTET_STRING) * Raws;
};

DEFINE_STACK_OF(HASHALG)
DEFINE_STACK_OF(SIGNATURE_INFO)

struct SignerInfo {
    ASN1_INTEGER* version;
    STACK_OF(HASHALG) * hashAlg;
    RAW_DATA* raw_Data;
    STACK_OF(X509) * certList;
    STACK_OF(SIGNATURE_INFO) * info;
};

DEFINE_STACK_OF(SignerInfo)

struct TLBank_Signature {
    ASN1_OBJECT* ID;
    STACK_OF(SignerInfo) * signers;
};

SEAL_ASN1_CODECS(HASHALG)
SEAL_ASN1_CODECS(ASYMALG)
SEAL_ASN1_CODECS(CertName)
SEAL_ASN1_CODECS(CERTINFO)
SEAL_ASN1_CODECS(SIGNATURE_INFO)
SEAL_ASN1_CODECS(RAW_DATA)
SEAL_ASN1_CODECS(SignerInfo)
SEAL_ASN1_CODECS(TLBank_Signature)
