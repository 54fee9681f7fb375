#include "envelope/codec/sm2_envelope_asn1_def.h"

// clang-format off
ASN1_SEQUENCE(SM2_Envelope_Item) = {
    ASN1_SIMPLE(SM2_Envelope_Item, version, ASN1_INTEGER),
    ASN1_SET_OF(SM2_Envelope_Item, recipientinfo, PKCS7_RECIP_INFO),
    ASN1_SIMPLE(SM2_Envelope_Item, enc_data, PKCS7_ENC_CONTENT),
} ASN1_SEQUENCE_END(SM2_Envelope_Item)

ASN1_SEQUENCE(SM2_Envelope) = {
    ASN1_SIMPLE(SM2_Envelope, ID, ASN1_OBJECT),
    ASN1_IMP_SEQUENCE_OF_OPT(SM2_Envelope, SM2_Envelope_Items, SM2_Envelope_Item, 0),
} ASN1_SEQUENCE_END(SM2_Envelope)

IMPLEMENT_ASN1_FUNCTIONS(SM2_Envelope_Item)
IMPLEMENT_ASN1_FUNCTIONS(SM2_Envelope)
    // clang-format on
