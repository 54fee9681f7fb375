#pragma once
// Owning pointers for the OpenSSL objects of the kit's signed-data code: each releases its
// object, and everything the object points to, when it goes.

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>

#include "base/drav_c_owners.h"

template <typename T, void (*Free)(T*)>
struct DravOsslFree {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using DravOssl = std::unique_ptr<T, DravOsslFree<T, Free>>;

using DravX509Crl = DravOssl<X509_CRL, X509_CRL_free>;
using DravPkcs7 = DravOssl<PKCS7, PKCS7_free>;
using DravSignerInfo = DravOssl<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using DravPkey = DravOssl<EVP_PKEY, EVP_PKEY_free>;
using DravPkeyCtx = DravOssl<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DravEcdsaSig = DravOssl<ECDSA_SIG, ECDSA_SIG_free>;
using DravAsn1Object = DravOssl<ASN1_OBJECT, ASN1_OBJECT_free>;
using DravAsn1Integer = DravOssl<ASN1_INTEGER, ASN1_INTEGER_free>;
using DravAsn1String = DravOssl<ASN1_STRING, ASN1_STRING_free>;
using DravTsReq = DravOssl<TS_REQ, TS_REQ_free>;
using DravTsResp = DravOssl<TS_RESP, TS_RESP_free>;
using DravTsMsgImprint = DravOssl<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;

inline void drav_c_attributesFree(STACK_OF(X509_ATTRIBUTE) * attributes) {
    sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);
}
using DravAttributes = DravOssl<STACK_OF(X509_ATTRIBUTE), drav_c_attributesFree>;
