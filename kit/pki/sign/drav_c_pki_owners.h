#pragma once
// Owning pointers for the OpenSSL objects of the kit's signed-data code (certificates, CRLs and
// PKCS#7 with the kit's others): each releases its object, and everything the object points to,
// when it goes.

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include "base/drav_c_owners.h"

using DravSignerInfo = DravOssl<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using DravEcdsaSig = DravOssl<ECDSA_SIG, ECDSA_SIG_free>;
using DravAsn1Integer = DravOssl<ASN1_INTEGER, ASN1_INTEGER_free>;
using DravAsn1String = DravOssl<ASN1_STRING, ASN1_STRING_free>;
using DravTsReq = DravOssl<TS_REQ, TS_REQ_free>;
using DravTsResp = DravOssl<TS_RESP, TS_RESP_free>;
using DravTsMsgImprint = DravOssl<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;

inline void drav_c_attributesFree(STACK_OF(X509_ATTRIBUTE) * attributes) {
    sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);
}
using DravAttributes = DravOssl<STACK_OF(X509_ATTRIBUTE), drav_c_attributesFree>;
