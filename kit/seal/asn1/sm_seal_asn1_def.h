// Seal structures after GM/T 0031-2014 as the kit encodes and decodes them: the seal (SESeal),
// the data that a document signer signs with it (TBS_Sign) and the resulting seal signature
// (SES_Signature). Each record has one member per field, in field order, pointing to the ASN.1
// library's object for the field's type; a BOOLEAN is an int, -1 while unset. DER throughout.
// A record does not encode while a field that is not OPTIONAL is empty (an unset BOOLEAN, an
// OBJECT IDENTIFIER never set, a CHOICE without its alternative): the library refuses to write
// what could not be decoded again.
//
// Where the kit's form differs from a literal reading of the standard: certList holds full
// Certificate structures (not OCTET STRINGs), and _critical is a plain BOOLEAN (no DEFAULT).
#pragma once

#include <openssl/asn1.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include "seal/asn1/seal_asn1_codec.h"

struct SES_Header_structure {
    ASN1_IA5STRING* _ID;
    ASN1_INTEGER* version;
    ASN1_IA5STRING* Vid;
};

struct SES_ESPropertyInfo_structure {
    ASN1_INTEGER* type;
    ASN1_UTF8STRING* name;
    STACK_OF(X509) * certList;
    ASN1_UTCTIME* createDate;
    ASN1_UTCTIME* validStart;
    ASN1_UTCTIME* validEnd;
};

struct SES_ESPictrueInfo_structure {
    ASN1_IA5STRING* type;
    ASN1_OCTET_STRING* data;
    ASN1_INTEGER* width;
    ASN1_INTEGER* height;
};

struct VELTO_ExtData_structure {
    ASN1_OBJECT* extnID;
    ASN1_BOOLEAN _critical;
    ASN1_OCTET_STRING* extnValue;
};

DEFINE_STACK_OF(VELTO_ExtData_structure)

struct SES_SealInfo_structure {
    SES_Header_structure* _header;
    ASN1_IA5STRING* esID;
    SES_ESPropertyInfo_structure* _prop;
    SES_ESPictrueInfo_structure* pic;
    STACK_OF(VELTO_ExtData_structure) * extDatas;  // OPTIONAL: null when absent
};

struct SES_SignInfo_structure {
    ASN1_OCTET_STRING* cert;  // DER certificate of the seal's maker
    ASN1_OBJECT* signatureAlgorithm;
    ASN1_BIT_STRING* signData;
};

struct SESeal {
    SES_SealInfo_structure* SES_SealInfo;
    SES_SignInfo_structure* SES_SignInfo;
};

struct TBS_Sign {
    ASN1_INTEGER* version;
    SESeal* eseal;
    ASN1_BIT_STRING* timeInfo;
    ASN1_BIT_STRING* dataHash;
    ASN1_IA5STRING* propertyInfo;
    ASN1_OCTET_STRING* cert;  // DER certificate of the signer
    ASN1_OBJECT* signatureAlgorithm;
};

struct SES_Signature {
    TBS_Sign* toSign;
    ASN1_BIT_STRING* signature;  // SM2 signature in DER form over the DER of toSign
};

SEAL_ASN1_CODECS(SES_Header_structure)
SEAL_ASN1_CODECS(SES_ESPropertyInfo_structure)
SEAL_ASN1_CODECS(SES_ESPictrueInfo_structure)
SEAL_ASN1_CODECS(VELTO_ExtData_structure)
SEAL_ASN1_CODECS(SES_SealInfo_structure)
SEAL_ASN1_CODECS(SES_SignInfo_structure)
SEAL_ASN1_CODECS(SESeal)
SEAL_ASN1_CODECS(TBS_Sign)
SEAL_ASN1_CODECS(SES_Signature)
