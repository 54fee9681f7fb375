#pragma once
// Keys and certificates the kit benchmarks measure with, made in memory with OpenSSL: RSA-2048
// keys, a certificate-authority level (basicConstraints CA) or an end entity, each signed with
// SHA-256 by its issuer's key and valid from an hour ago for a year, and their DER and PEM forms.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace KvBench {

using Bytes = std::vector<unsigned char>;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

inline Pkey RsaKey() {
    return Pkey(EVP_RSA_gen(2048));
}

// A certificate for key named CN=name, issued by issuer (null: self-issued) with issuerKey; with
// a CRL distribution point at crlUrl when one is given.
inline Cert IssueCert(const char* name, EVP_PKEY* key, const X509* issuer, EVP_PKEY* issuerKey,
                      bool ca, long serial, const char* crlUrl = nullptr) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? const_cast<X509*>(issuer) : cert.get(), cert.get(),
                   nullptr, nullptr, 0);
    const std::string crlPoint = crlUrl != nullptr ? std::string("URI:") + crlUrl : "";
    const char* extensions[][2] = {
        {"basicConstraints", ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        {"keyUsage",
         ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment"},
        {"crlDistributionPoints", crlUrl != nullptr ? crlPoint.c_str() : nullptr},
    };
    for (const auto& e : extensions) {
        if (e[1] == nullptr) {
            continue;
        }
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return cert;
}

// The DER of a value by its OpenSSL i2d function (empty when it does not encode), the encoding
// cleared before it is released, as it may be a private key.
template <typename T>
Bytes Der(int (*encode)(const T*, unsigned char**), const T* value) {
    unsigned char* der = nullptr;
    const int length = encode(value, &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_clear_free(der, length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

// The PEM PKCS#8 private key encrypted under password with AES-256-CBC.
inline std::string EncryptedPkcs8Pem(EVP_PKEY* key, const std::string& password) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                      const_cast<char*>(password.c_str())) != 1) {
        return {};
    }
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<size_t>(length));
}

}  // namespace KvBench
