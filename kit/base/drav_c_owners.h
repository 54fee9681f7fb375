#pragma once
// Owning pointers for the C resources the kit holds: cJSON trees and printed texts, host files,
// and OpenSSL's objects (any by its free function, base/drav_c_ossl.h; those most of the kit
// uses by name: digest and cipher contexts, big numbers, keys and their contexts, object
// identifiers, certificates, CRLs and PKCS#7). Each frees its resource when it goes. JSON carries
// PINs, keys and shares, so a tree's names and strings and a printed text are cleared before
// they are freed.

#include <cjson/cJSON.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdio>
#include <memory>

#include "base/drav_c_ossl.h"

using DravMdCtx = DravOssl<EVP_MD_CTX, EVP_MD_CTX_free>;
using DravCipherCtx = DravOssl<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using DravBn = DravOssl<BIGNUM, BN_free>;
using DravPkey = DravOssl<EVP_PKEY, EVP_PKEY_free>;
using DravPkeyCtx = DravOssl<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DravAsn1Object = DravOssl<ASN1_OBJECT, ASN1_OBJECT_free>;
using DravX509 = DravOssl<X509, X509_free>;
using DravX509Crl = DravOssl<X509_CRL, X509_CRL_free>;
using DravPkcs7 = DravOssl<PKCS7, PKCS7_free>;

struct DravJsonFree {
    void operator()(cJSON* json) const;
};
using DravJson = std::unique_ptr<cJSON, DravJsonFree>;
// The tree of a text that may hold secrets, parsed only when it is well-formed JSON
// (drav_c_json_syntax.h): cJSON would free a half-built tree without clearing its strings. Null
// for any other text; *end (when given) is where the value ends or the text breaks.
DravJson drav_c_jsonParse(const char* text, size_t* end = nullptr);

// A text that cJSON printed. cJSON's printing grows its buffer as it goes, which leaves copies
// of the text behind: a tree with secrets is printed with drav_c_jsonPrint instead.
struct DravJsonTextFree {
    void operator()(char* text) const;
};
using DravJsonText = std::unique_ptr<char, DravJsonTextFree>;

class CDravWiped;
// The tree's unformatted text, NUL-terminated, printed in place into out (a buffer that is
// cleared when it goes, and may be longer than the text), so that no copy of it is left in freed
// memory: false when memory is short.
bool drav_c_jsonPrint(const cJSON* json, CDravWiped* out);

struct DravFileClose {
    void operator()(FILE* file) const { fclose(file); }
};
using DravFile = std::unique_ptr<FILE, DravFileClose>;
