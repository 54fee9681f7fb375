#pragma once
// The SM2 enveloped data of GM/T 0010, SM2_Envelope:
//   SM2_Envelope      ::= SEQUENCE { ID OBJECT IDENTIFIER (1.2.156.10197.6.1.4.2.3),
//                                    SM2_Envelope_Items [0] IMPLICIT SEQUENCE OF
//                                                       SM2_Envelope_Item OPTIONAL }
//   SM2_Envelope_Item ::= SEQUENCE { version INTEGER (0), recipientinfo SET OF RecipientInfo,
//                                    enc_data EncryptedContentInfo }   (both of PKCS#7)
// With one item, everything after the ID is byte for byte a PKCS#7 envelopedData ContentInfo's
// content, so exchanging the OID turns one into the other (envelope/codec/sm2_enveloper_obj.h).

#include <openssl/asn1t.h>
#include <openssl/pkcs7.h>

#include "drav_export.h"

struct SM2_Envelope_Item {
    ASN1_INTEGER* version;
    STACK_OF(PKCS7_RECIP_INFO) * recipientinfo;
    PKCS7_ENC_CONTENT* enc_data;
};
DEFINE_STACK_OF(SM2_Envelope_Item)

struct SM2_Envelope {
    ASN1_OBJECT* ID;
    STACK_OF(SM2_Envelope_Item) * SM2_Envelope_Items;
};

// The ASN.1 library's codec set of each type, exported: d2i_T reads one element (null when the
// bytes do not decode), i2d_T writes DER (negative on failure), T_new, T_free.
#define SM2_ENVELOPE_CODECS(T)                                         \
    DRAV_EXPORT T* d2i_##T(T** a, const unsigned char** in, long len); \
    DRAV_EXPORT int i2d_##T(const T* a, unsigned char** out);          \
    DRAV_EXPORT T* T##_new(void);                                      \
    DRAV_EXPORT void T##_free(T* a);                                   \
    extern "C" const ASN1_ITEM* T##_it(void);
SM2_ENVELOPE_CODECS(SM2_Envelope_Item)
SM2_ENVELOPE_CODECS(SM2_Envelope)
#undef SM2_ENVELOPE_CODECS

// The envelope's identifier and the content types the kit writes.
constexpr const char* SM2_ENVELOPE_OID = "1.2.156.10197.6.1.4.2.3";
constexpr const char* SM2_ENVELOPE_DATA_OID = "1.2.156.10197.6.1.4.2.1";
