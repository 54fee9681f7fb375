// Item templates of the GM/T 0031 seal structures; the library generates the codecs from them.

#include "seal/asn1/sm_seal_asn1_def.h"

#include <openssl/asn1t.h>

#include "seal/asn1/seal_bit_string.h"

// clang-format reads the macro tables as one statement and would indent them into each other,
// so it stays off to the end of the file.
// clang-format off
ASN1_SEQUENCE(SES_Header_structure) = {
    ASN1_SIMPLE(SES_Header_structure, _ID, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_Header_structure, version, ASN1_INTEGER),
    ASN1_SIMPLE(SES_Header_structure, Vid, ASN1_IA5STRING),
} ASN1_SEQUENCE_END(SES_Header_structure)

ASN1_SEQUENCE(SES_ESPropertyInfo_structure) = {
    ASN1_SIMPLE(SES_ESPropertyInfo_structure, type, ASN1_INTEGER),
    ASN1_SIMPLE(SES_ESPropertyInfo_structure, name, ASN1_UTF8STRING),
    ASN1_SEQUENCE_OF(SES_ESPropertyInfo_structure, certList, X509),
    ASN1_SIMPLE(SES_ESPropertyInfo_structure, createDate, ASN1_UTCTIME),
    ASN1_SIMPLE(SES_ESPropertyInfo_structure, validStart, ASN1_UTCTIME),
    ASN1_SIMPLE(SES_ESPropertyInfo_structure, validEnd, ASN1_UTCTIME),
} ASN1_SEQUENCE_END(SES_ESPropertyInfo_structure)

ASN1_SEQUENCE(SES_ESPictrueInfo_structure) = {
    ASN1_SIMPLE(SES_ESPictrueInfo_structure, type, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_ESPictrueInfo_structure, data, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SES_ESPictrueInfo_structure, width, ASN1_INTEGER),
    ASN1_SIMPLE(SES_ESPictrueInfo_structure, height, ASN1_INTEGER),
} ASN1_SEQUENCE_END(SES_ESPictrueInfo_structure)

ASN1_SEQUENCE(VELTO_ExtData_structure) = {
    ASN1_SIMPLE(VELTO_ExtData_structure, extnID, ASN1_OBJECT),
    ASN1_SIMPLE(VELTO_ExtData_structure, _critical, ASN1_BOOLEAN),
    ASN1_SIMPLE(VELTO_ExtData_structure, extnValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(VELTO_ExtData_structure)

ASN1_SEQUENCE(SES_SealInfo_structure) = {
    ASN1_SIMPLE(SES_SealInfo_structure, _header, SES_Header_structure),
    ASN1_SIMPLE(SES_SealInfo_structure, esID, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_SealInfo_structure, _prop, SES_ESPropertyInfo_structure),
    ASN1_SIMPLE(SES_SealInfo_structure, pic, SES_ESPictrueInfo_structure),
    ASN1_SEQUENCE_OF_OPT(SES_SealInfo_structure, extDatas, VELTO_ExtData_structure),
} ASN1_SEQUENCE_END(SES_SealInfo_structure)

ASN1_SEQUENCE_const_cb(SES_SignInfo_structure,
    (SealKeepOctetsOnEncode<SES_SignInfo_structure, &SES_SignInfo_structure::signData>)) = {
    ASN1_SIMPLE(SES_SignInfo_structure, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SES_SignInfo_structure, signatureAlgorithm, ASN1_OBJECT),
    ASN1_SIMPLE(SES_SignInfo_structure, signData, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_cb(SES_SignInfo_structure, SES_SignInfo_structure)

ASN1_SEQUENCE(SESeal) = {
    ASN1_SIMPLE(SESeal, SES_SealInfo, SES_SealInfo_structure),
    ASN1_SIMPLE(SESeal, SES_SignInfo, SES_SignInfo_structure),
} ASN1_SEQUENCE_END(SESeal)

ASN1_SEQUENCE_const_cb(TBS_Sign,
    (SealKeepOctetsOnEncode<TBS_Sign, &TBS_Sign::timeInfo, &TBS_Sign::dataHash>)) = {
    ASN1_SIMPLE(TBS_Sign, version, ASN1_INTEGER),
    ASN1_SIMPLE(TBS_Sign, eseal, SESeal),
    ASN1_SIMPLE(TBS_Sign, timeInfo, ASN1_BIT_STRING),
    ASN1_SIMPLE(TBS_Sign, dataHash, ASN1_BIT_STRING),
    ASN1_SIMPLE(TBS_Sign, propertyInfo, ASN1_IA5STRING),
    ASN1_SIMPLE(TBS_Sign, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(TBS_Sign, signatureAlgorithm, ASN1_OBJECT),
} ASN1_SEQUENCE_END_cb(TBS_Sign, TBS_Sign)

ASN1_SEQUENCE_const_cb(SES_Signature,
    (SealKeepOctetsOnEncode<SES_Signature, &SES_Signature::signature>)) = {
    ASN1_SIMPLE(SES_Signature, toSign, TBS_Sign),
    ASN1_SIMPLE(SES_Signature, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_cb(SES_Signature, SES_Signature)

IMPLEMENT_ASN1_FUNCTIONS(SES_Header_structure)
IMPLEMENT_ASN1_FUNCTIONS(SES_ESPropertyInfo_structure)
IMPLEMENT_ASN1_FUNCTIONS(SES_ESPictrueInfo_structure)
IMPLEMENT_ASN1_FUNCTIONS(VELTO_ExtData_structure)
IMPLEMENT_ASN1_FUNCTIONS(SES_SealInfo_structure)
IMPLEMENT_ASN1_FUNCTIONS(SES_SignInfo_structure)
IMPLEMENT_ASN1_FUNCTIONS(SESeal)
IMPLEMENT_ASN1_FUNCTIONS(TBS_Sign)
IMPLEMENT_ASN1_FUNCTIONS(SES_Signature)
