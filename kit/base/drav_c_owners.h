#pragma once
// Owning pointers for the C resources the kit holds: cJSON trees and printed texts, host files,
// and OpenSSL's digest and cipher contexts, big numbers and certificates. Each frees its resource
// when it goes.

#include <cjson/cJSON.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

struct DravJsonFree {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using DravJson = std::unique_ptr<cJSON, DravJsonFree>;

// A text that cJSON printed.
struct DravJsonTextFree {
    void operator()(char* text) const { cJSON_free(text); }
};
using DravJsonText = std::unique_ptr<char, DravJsonTextFree>;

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

struct DravX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using DravX509 = std::unique_ptr<X509, DravX509Free>;
