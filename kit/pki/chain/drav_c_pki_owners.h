#pragma once
// Owning pointers for the OpenSSL objects of certificate checks: certificates, CRLs, PKCS#7
// bundles, stores and their contexts, OCSP messages, and OpenSSL-allocated bytes.

#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/drav_c_owners.h"

template <typename T, void (*Free)(T*)>
struct DravOpenSslFree {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using DravOpenSsl = std::unique_ptr<T, DravOpenSslFree<T, Free>>;

using DravX509Crl = DravOpenSsl<X509_CRL, X509_CRL_free>;
using DravPkcs7 = DravOpenSsl<PKCS7, PKCS7_free>;
using DravX509Store = DravOpenSsl<X509_STORE, X509_STORE_free>;
using DravX509StoreCtx = DravOpenSsl<X509_STORE_CTX, X509_STORE_CTX_free>;
using DravOcspRequest = DravOpenSsl<OCSP_REQUEST, OCSP_REQUEST_free>;
using DravOcspResponse = DravOpenSsl<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using DravOcspBasic = DravOpenSsl<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using DravOcspCertId = DravOpenSsl<OCSP_CERTID, OCSP_CERTID_free>;
using DravDistPoints = DravOpenSsl<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using DravAccessInfo = DravOpenSsl<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>;

// A certificate stack that owns its certificates.
struct DravX509StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using DravX509Stack = std::unique_ptr<STACK_OF(X509), DravX509StackFree>;

// Bytes OpenSSL allocated (DER encodings, URL parts).
struct DravOpenSslBytesFree {
    void operator()(void* bytes) const { OPENSSL_free(bytes); }
};
using DravOpenSslBytes = std::unique_ptr<unsigned char, DravOpenSslBytesFree>;
using DravOpenSslText = std::unique_ptr<char, DravOpenSslBytesFree>;

// The DER encoding of an object by its OpenSSL encoder; empty when it cannot be encoded.
template <typename T>
std::string drav_c_der(const T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    const DravOpenSslBytes owned(der);
    return length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length))
                      : std::string();
}
