#pragma once
// Owning pointers for the C resources the kit holds: cJSON trees and printed texts, host files,
// and OpenSSL's objects (any by its free function; digest and cipher contexts, big numbers,
// certificates, CRLs and PKCS#7 by name). Each frees its resource when it goes. JSON carries
// PINs, keys and shares, so a tree's names and strings and a printed text are cleared before
// they are freed.

#include <cjson/cJSON.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

// An OpenSSL object owned through its free function.
template <typename T, void (*Free)(T*)>
struct DravOsslFree {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using DravOssl = std::unique_ptr<T, DravOsslFree<T, Free>>;

using DravX509 = DravOssl<X509, X509_free>;
using DravX509Crl = DravOssl<X509_CRL, X509_CRL_free>;
using DravPkcs7 = DravOssl<PKCS7, PKCS7_free>;

struct DravJsonFree {
    void operator()(cJSON* json) const;
};
using DravJson = std::unique_ptr<cJSON, DravJsonFree>;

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

struct DravMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DravMdCtx = std::unique_ptr<EVP_MD_CTX, DravMdCtxFree>;

struct DravCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using DravCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, DravCipherCtxFree>;

struct DravBnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using DravBn = std::unique_ptr<BIGNUM, DravBnFree>;
