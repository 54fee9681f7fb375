/*
 * Describes the three nested SM2 types to the ASN.1 library, which derives their decoding,
 * encoding, allocation and freeing from the tables. The order of the entries is the order on the
 * wire, whatever the order in the structs. Optional fields start null, while the others are
 * allocated by T_new.
 */
#include "pki/gmsigned/sm2_asn1_def.h"

#include <openssl/objects.h>

// clang-format would indent the macro tables into each other.
// clang-format off
ASN1_SEQUENCE(RAW_DATA_SM2) = {
    ASN1_SIMPLE(RAW_DATA_SM2, ID, ASN1_OBJECT),
    ASN1_IMP_SEQUENCE_OF_OPT(RAW_DATA_SM2, Data, ASN1_OCTET_STRING, 0),
} ASN1_SEQUENCE_END(RAW_DATA_SM2)

ASN1_SEQUENCE(SM2_SIGN_INFO) = {
    ASN1_SIMPLE(SM2_SIGN_INFO, version, ASN1_INTEGER),
    ASN1_SET_OF(SM2_SIGN_INFO, md_algs, X509_ALGOR),
    ASN1_SIMPLE(SM2_SIGN_INFO, contents, RAW_DATA_SM2),
    ASN1_IMP_SEQUENCE_OF_OPT(SM2_SIGN_INFO, cert, X509, 0),
    ASN1_IMP_SET_OF_OPT(SM2_SIGN_INFO, crl, X509_CRL, 1),
    ASN1_SET_OF(SM2_SIGN_INFO, signer_info, PKCS7_SIGNER_INFO),
} ASN1_SEQUENCE_END(SM2_SIGN_INFO)

ASN1_SEQUENCE(SM2_Sign) = {
    ASN1_SIMPLE(SM2_Sign, ID, ASN1_OBJECT),
    ASN1_IMP_SEQUENCE_OF_OPT(SM2_Sign, SM2_Sign_Infos, SM2_SIGN_INFO, 0),
} ASN1_SEQUENCE_END(SM2_Sign)

    // clang-format on

    IMPLEMENT_ASN1_FUNCTIONS(RAW_DATA_SM2) IMPLEMENT_ASN1_FUNCTIONS(SM2_SIGN_INFO)
        IMPLEMENT_ASN1_FUNCTIONS(SM2_Sign)

            bool drav_c_isSm2Signed(const SM2_Sign* sign) {
    // A new object on each call, so it is freed again. If it cannot be made, the answer is false.
    ASN1_OBJECT* expected = OBJ_txt2obj(DRAV_OID_SM2_SIGNED, 1);
    const bool same =
        expected != nullptr && sign->ID != nullptr && OBJ_cmp(sign->ID, expected) == 0;
    ASN1_OBJECT_free(expected);
    return same;
}
