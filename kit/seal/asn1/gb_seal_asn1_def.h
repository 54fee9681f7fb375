// Seal structures after GB/T 38540-2020 as the kit encodes and decodes them: the seal
// (GBSESeal), the data that a document signer signs with it (GBTBS_Sign) and the resulting seal
// signature (GBSES_Signature). Records are laid out as in the GM/T 0031 family
// (sm_seal_asn1_def.h), whose header, picture and extension records serve here unchanged under
// their GB/T 38540 names; DER throughout.
//
// Where the kit's form differs from a literal reading of the standard: timeInfo of GBTBS_Sign is
// a BIT STRING holding the characters of a GeneralizedTime text, extDatas of GBTBS_Sign and
// timeStamp of GBSES_Signature are [0] IMPLICIT (the latter a SEQUENCE OF BIT STRING), and
// _critical is a plain BOOLEAN (no DEFAULT).
#pragma once

#include <openssl/asn1.h>
#include <openssl/safestack.h>

#include "seal/asn1/seal_asn1_codec.h"
#include "seal/asn1/seal_bit_string.h"
#include "seal/asn1/sm_seal_asn1_def.h"

DEFINE_STACK_OF(ASN1_OCTET_STRING)

using GBSES_Header_structure = SES_Header_structure;
using GBSES_ESPictrueInfo_structure = SES_ESPictrueInfo_structure;
using GBVELTO_ExtData_structure = VELTO_ExtData_structure;

struct GB_CertDigestList_structure {
    ASN1_PRINTABLESTRING* _type;  // digest algorithm text
    ASN1_OCTET_STRING* _value;    // certificate digest
};

DEFINE_STACK_OF(GB_CertDigestList_structure)

// Selector values of GBSES_CerList_structure.
enum : int {
    GBSES_CERLIST_CERTS = 0,
    GBSES_CERLIST_CERT_DIGESTS = 1,
};

// An untagged CHOICE. Both alternatives begin with the SEQUENCE tag and the decoder tries certs
// first: a list of digests fails inside certs, so only certs ever decodes (an empty list too).
struct GBSES_CerList_structure {
    int type;  // GBSES_CERLIST_*, -1 while no alternative is set
    union {
        STACK_OF(ASN1_OCTET_STRING) * certs;  // DER certificates
        STACK_OF(GB_CertDigestList_structure) * certDigestList;
    } d;
};

struct GBSES_ESPropertyInfo_structure {
    ASN1_INTEGER* type;
    ASN1_UTF8STRING* name;
    ASN1_INTEGER* cerListType;
    GBSES_CerList_structure* certList;
    ASN1_GENERALIZEDTIME* createDate;
    ASN1_GENERALIZEDTIME* validStart;
    ASN1_GENERALIZEDTIME* validEnd;
};

struct GBSES_SealInfo_structure {
    GBSES_Header_structure* _header;
    ASN1_IA5STRING* esID;
    GBSES_ESPropertyInfo_structure* _prop;
    GBSES_ESPictrueInfo_structure* pic;
    STACK_OF(VELTO_ExtData_structure) * extDatas;  // OPTIONAL: null when absent
};

struct GBSESeal {
    GBSES_SealInfo_structure* eSealInfo;
    ASN1_OCTET_STRING* cert;  // DER certificate of the seal's maker
    ASN1_OBJECT* aignAlgID;
    ASN1_BIT_STRING* signedValue;
};

struct GBTBS_Sign {
    ASN1_INTEGER* version;
    GBSESeal* eseal;
    ASN1_BIT_STRING* timeInfo;
    ASN1_BIT_STRING* dataHash;
    ASN1_IA5STRING* propertyInfo;
    STACK_OF(VELTO_ExtData_structure) * extDatas;  // [0] IMPLICIT, OPTIONAL
};

struct GBSES_Signature {
    GBTBS_Sign* toSign;
    ASN1_OCTET_STRING* cert;  // DER certificate of the signer
    ASN1_OBJECT* signatureAlgID;
    ASN1_BIT_STRING* signature;             // SM2 signature in DER form over the DER of toSign
    STACK_OF(ASN1_BIT_STRING) * timeStamp;  // [0] IMPLICIT, OPTIONAL
};

SEAL_ASN1_CODECS_OF_ALIAS(GBSES_Header_structure)
SEAL_ASN1_CODECS(GB_CertDigestList_structure)
SEAL_ASN1_CODECS(GBSES_CerList_structure)
SEAL_ASN1_CODECS(GBSES_ESPropertyInfo_structure)
SEAL_ASN1_CODECS_OF_ALIAS(GBSES_ESPictrueInfo_structure)
SEAL_ASN1_CODECS_OF_ALIAS(GBVELTO_ExtData_structure)
SEAL_ASN1_CODECS(GBSES_SealInfo_structure)
SEAL_ASN1_CODECS(GBSESeal)
SEAL_ASN1_CODECS(GBTBS_Sign)
SEAL_ASN1_CODECS(GBSES_Signature)
