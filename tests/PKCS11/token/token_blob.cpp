/*
 * Turns templates into attribute blobs, and OpenSSL keys into self-signed certificates or template
 * values. AddRsaPrivateValues gets its numbers from RsaNumber, and the template it fills can then
 * go through BlobOf. Some failures are reported as gtest expectations, which do not stop the
 * function.
 */
#include "token_blob.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

P11Bytes BlobOf(Tmpl t) {
    P11AttrList list;
    EXPECT_EQ(list.AddTemplate(t.data(), t.size()), CKR_OK);
    P11Bytes blob;
    EXPECT_EQ(P11BlobWrite(list, &blob), CKR_OK);
    return blob;
}

std::vector<uint8_t> SelfSignedCert(EVP_PKEY* key, const std::string& keyUsage) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The encoded version counts from zero, so 2 means X.509 v3, the version that allows
    // extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // The offset is in seconds from now: 86400 makes the certificate valid for one day.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("storage test"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    if (!keyUsage.empty()) {
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, keyUsage.c_str());
        X509_add_ext(cert.get(), ext, -1);
        // X509_add_ext stores a copy, so this one must be freed here.
        X509_EXTENSION_free(ext);
    }
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    // Signing comes last because the signature covers all fields set above.
    EXPECT_GT(X509_sign(cert.get(), key, sm2 ? EVP_sm3() : EVP_sha256()), 0);
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    // A negative length from a failed encoding becomes an empty range.
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

std::vector<uint8_t> RsaNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    // The length is the shortest that holds the number, without leading zeros: 65537 gives three
    // bytes.
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

Tmpl& AddRsaPrivateValues(Tmpl& t, EVP_PKEY* key) {
    return t.Bytes(CKA_MODULUS, RsaNumber(key, OSSL_PKEY_PARAM_RSA_N))
        .Bytes(CKA_PUBLIC_EXPONENT, RsaNumber(key, OSSL_PKEY_PARAM_RSA_E))
        .Bytes(CKA_PRIVATE_EXPONENT, RsaNumber(key, OSSL_PKEY_PARAM_RSA_D))
        .Bytes(CKA_PRIME_1, RsaNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1))
        .Bytes(CKA_PRIME_2, RsaNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2))
        .Bytes(CKA_EXPONENT_1, RsaNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1))
        .Bytes(CKA_EXPONENT_2, RsaNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2))
        .Bytes(CKA_COEFFICIENT, RsaNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
}
