#pragma once
// The body of a PKCS#10 request for a software RSA key, before it is signed: version 0, the
// subject from a slash-form DN text, the key's SubjectPublicKeyInfo, no attributes, and
// sha256WithRSAEncryption as the signature algorithm.

#include <openssl/x509.h>

#include <cstdint>
#include <memory>

struct FkeyReqFree {
    void operator()(X509_REQ* req) const { X509_REQ_free(req); }
};
using FkeyReq = std::unique_ptr<X509_REQ, FkeyReqFree>;

// The DN text "/C=CN/O=Example/CN=Example": pairs type=value after "/", a pair after "+" joins
// the RDN before it, a backslash takes the next character literally; types are any name or
// dotted OID OpenSSL knows (unknown types and empty values are skipped); values are UTF8String.
// A text not starting with "/", a pair without "=" or a trailing backslash gives an empty
// subject. Null when the key does not decode or memory is short.
FkeyReq drav_c_fkey_requestBody(const char* dn, const unsigned char* spki, uint32_t spkiLen);
