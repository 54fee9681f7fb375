// Item templates of the GB/T 38540 seal structures; the library generates the codecs from them.

#include "seal/asn1/gb_seal_asn1_def.h"

#include <openssl/asn1t.h>

// clang-format reads the macro tables as one statement and would indent them into each other,
// so it stays off to the end of the file.
// clang-format off
ASN1_SEQUENCE(GB_CertDigestList_structure) = {
    ASN1_SIMPLE(GB_CertDigestList_structure, _type, ASN1_PRINTABLESTRING),
    ASN1_SIMPLE(GB_CertDigestList_structure, _value, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(GB_CertDigestList_structure)

ASN1_CHOICE(GBSES_CerList_structure) = {
    ASN1_SEQUENCE_OF(GBSES_CerList_structure, d.certs, ASN1_OCTET_STRING),
    ASN1_SEQUENCE_OF(GBSES_CerList_structure, d.certDigestList, GB_CertDigestList_structure),
} ASN1_CHOICE_END(GBSES_CerList_structure)

ASN1_SEQUENCE(GBSES_ESPropertyInfo_structure) = {
    ASN1_SIMPLE(GBSES_ESPropertyInfo_structure, type, ASN1_INTEGER),
    ASN1_SIMPLE(GBSES_ESPropertyInfo_structure, name, ASN1_UTF8STRING),
    ASN1_SIMPLE(GBSES_ESPropertyInfo_structure, cerListType, ASN1_INTEGER),
    ASN1_SIMPLE(GBSES_ESPropertyInfo_structure, certList, GBSES_CerList_structure),
    ASN1_SIMPLE(GBSES_ESPropertyInfo_structure, createDate, ASN1_GENERALIZEDTIME),
    ASN1_SIMPLE(GBSES_ESPropertyInfo_structure, validStart, ASN1_GENERALIZEDTIME),
    ASN1_SIMPLE(GBSES_ESPropertyInfo_structure, validEnd, ASN1_GENERALIZEDTIME),
} ASN1_SEQUENCE_END(GBSES_ESPropertyInfo_structure)

ASN1_SEQUENCE(GBSES_SealInfo_structure) = {
    ASN1_SIMPLE(GBSES_SealInfo_structure, _header, SES_Header_structure),
    ASN1_SIMPLE(GBSES_SealInfo_structure, esID, ASN1_IA5STRING),
    ASN1_SIMPLE(GBSES_SealInfo_structure, _prop, GBSES_ESPropertyInfo_structure),
    ASN1_SIMPLE(GBSES_SealInfo_structure, pic, SES_ESPictrueInfo_structure),
    ASN1_SEQUENCE_OF_OPT(GBSES_SealInfo_structure, extDatas, VELTO_ExtData_structure),
} ASN1_SEQUENCE_END(GBSES_SealInfo_structure)

ASN1_SEQUENCE_const_cb(GBSESeal,
    (SealKeepOctetsOnEncode<GBSESeal, &GBSESeal::signedValue>)) = {
    ASN1_SIMPLE(GBSESeal, eSealInfo, GBSES_SealInfo_structure),
    ASN1_SIMPLE(GBSESeal, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GBSESeal, aignAlgID, ASN1_OBJECT),
    ASN1_SIMPLE(GBSESeal, signedValue, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_cb(GBSESeal, GBSESeal)

ASN1_SEQUENCE_const_cb(GBTBS_Sign,
    (SealKeepOctetsOnEncode<GBTBS_Sign, &GBTBS_Sign::timeInfo, &GBTBS_Sign::dataHash>)) = {
    ASN1_SIMPLE(GBTBS_Sign, version, ASN1_INTEGER),
    ASN1_SIMPLE(GBTBS_Sign, eseal, GBSESeal),
    ASN1_SIMPLE(GBTBS_Sign, timeInfo, ASN1_BIT_STRING),
    ASN1_SIMPLE(GBTBS_Sign, dataHash, ASN1_BIT_STRING),
    ASN1_SIMPLE(GBTBS_Sign, propertyInfo, ASN1_IA5STRING),
    ASN1_IMP_SEQUENCE_OF_OPT(GBTBS_Sign, extDatas, VELTO_ExtData_structure, 0),
} ASN1_SEQUENCE_END_cb(GBTBS_Sign, GBTBS_Sign)

ASN1_SEQUENCE_const_cb(GBSES_Signature,
    (SealKeepOctetsOnEncode<GBSES_Signature, &GBSES_Signature::signature,
                            &GBSES_Signature::timeStamp>)) = {
    ASN1_SIMPLE(GBSES_Signature, toSign, GBTBS_Sign),
    ASN1_SIMPLE(GBSES_Signature, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GBSES_Signature, signatureAlgID, ASN1_OBJECT),
    ASN1_SIMPLE(GBSES_Signature, signature, ASN1_BIT_STRING),
    ASN1_IMP_SEQUENCE_OF_OPT(GBSES_Signature, timeStamp, ASN1_BIT_STRING, 0),
} ASN1_SEQUENCE_END_cb(GBSES_Signature, GBSES_Signature)

// The header, picture and extension records are those of GM/T 0031 under their own names.
IMPLEMENT_ASN1_FUNCTIONS_fname(SES_Header_structure, SES_Header_structure, GBSES_Header_structure)
IMPLEMENT_ASN1_FUNCTIONS_fname(SES_ESPictrueInfo_structure, SES_ESPictrueInfo_structure,
                               GBSES_ESPictrueInfo_structure)
IMPLEMENT_ASN1_FUNCTIONS_fname(VELTO_ExtData_structure, VELTO_ExtData_structure,
                               GBVELTO_ExtData_structure)
IMPLEMENT_ASN1_FUNCTIONS(GB_CertDigestList_structure)
IMPLEMENT_ASN1_FUNCTIONS(GBSES_CerList_structure)
IMPLEMENT_ASN1_FUNCTIONS(GBSES_ESPropertyInfo_structure)
IMPLEMENT_ASN1_FUNCTIONS(GBSES_SealInfo_structure)
IMPLEMENT_ASN1_FUNCTIONS(GBSESeal)
IMPLEMENT_ASN1_FUNCTIONS(GBTBS_Sign)
IMPLEMENT_ASN1_FUNCTIONS(GBSES_Signature)
