#pragma once
// Owning pointers for the OpenSSL objects of certificate checks (certificates, CRLs and PKCS#7
// bundles with the kit's others): stores and their contexts, OCSP messages, certificate
// stacks, and the DER encoding of an object.

#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/drav_c_owners.h"

using DravX509Store = DravOssl<X509_STORE, X509_STORE_free>;
using DravX509StoreCtx = DravOssl<X509_STORE_CTX, X509_STORE_CTX_free>;
using DravOcspRequest = DravOssl<OCSP_REQUEST, OCSP_REQUEST_free>;
using DravOcspResponse = DravOssl<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using DravOcspBasic = DravOssl<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using DravOcspCertId = DravOssl<OCSP_CERTID, OCSP_CERTID_free>;
using DravDistPoints = DravOssl<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using DravAccessInfo = DravOssl<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>;

// A certificate stack that owns its certificates.
inline void drav_c_x509StackFree(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
using DravX509Stack = DravOssl<STACK_OF(X509), drav_c_x509StackFree>;

// The DER encoding of an object by its OpenSSL encoder; empty when it cannot be encoded.
template <typename T>
std::string drav_c_der(const T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    const DravOpenSslBytes owned(der);
    return length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length))
                      : std::string();
}
