/*
 * Encrypts short data such as content keys to a recipient's RSA or SM2 public key, and decrypts
 * RSA blocks with a password-protected private key. The encrypting functions find the key, check
 * its kind and then share l_encrypt; an SM2 key is first rebuilt in the form OpenSSL needs. A key
 * taken from a certificate is borrowed from it, so the certificate must outlive the operation.
 * Null certificates and keys are passed down and turn into an error code at the next check.
 */
#include "envelope/codec/envelope_keys.h"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <cstring>

#include "base/drav_c_codes.h"
#include "base/drav_c_key_kind.h"
#include "envelope/codec/envelope_owners.h"
#include "envelope/codec/pkcs7_enveloper.h"

namespace {

// The certificate's own key, null for none.
EVP_PKEY* l_certKey(const X509* cert) {
    // X509_get0_pubkey adds no reference: the result must not be freed and is valid only as long
    // as the certificate.
    return cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
}

// The same public point as an SM2 key, which OpenSSL's SM2 encryption needs.
DravPkey l_asSm2(EVP_PKEY* key) {
    // An uncompressed point on the SM2 curve takes 1 + 32 + 32 = 65 bytes and fits easily.
    unsigned char point[133];
    size_t pointLength = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point),
                                        &pointLength) != 1) {
        return nullptr;
    }
    // A writable array, since the parameter constructor takes a non-const pointer. The parameters
    // only point to group and point, so both must live until EVP_PKEY_fromdata has run. The length
    // 0 lets OpenSSL measure the string.
    char group[] = "SM2";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, pointLength),
        OSSL_PARAM_construct_end()};
    const DravPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* sm2 = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &sm2, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    return DravPkey(sm2);
}

// EVP_PKEY_encrypt with the key (PKCS#1 v1.5 for RSA).
uint32_t l_encrypt(EVP_PKEY* key, bool rsa, const unsigned char* data, uint32_t length,
                   std::vector<unsigned char>& out) {
    // A null key leaves ctx null and ends in the error below, so callers may pass the result of a
    // failed l_asSm2 unchecked.
    const DravPkeyCtx ctx(key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
    size_t size = 0;
    if (!ctx || data == nullptr || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &size, data, length) != 1) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    // The size from the first call is an upper bound. An SM2 ciphertext in DER can turn out
    // shorter, so the vector is cut to the real size after the second call.
    out.resize(size);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &size, data, length) != 1) {
        // Keeps a caller from finding a buffer of the right size with no valid ciphertext in it.
        out.clear();
        return DRAV_E_PUBLIC_KEY_OP;
    }
    out.resize(size);
    return DRAV_OK;
}

}  // namespace

// *kind is written only on success.
uint32_t drav_c_env_certKind(const X509* cert, uint32_t* kind) {
    EVP_PKEY* key = l_certKey(cert);
    if (key == nullptr) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    if (EVP_PKEY_is_a(key, "RSA")) {
        *kind = DRAV_ENVELOPE_RSA;
        return DRAV_OK;
    }
    if (drav_c_isSm2Key(key)) {
        *kind = DRAV_ENVELOPE_SM2;
        return DRAV_OK;
    }
    return DRAV_E_PUBLIC_KEY_OP;
}

uint32_t drav_c_env_rsaEncrypt(const X509* cert, const unsigned char* data, uint32_t length,
                               std::vector<unsigned char>& out) {
    EVP_PKEY* key = l_certKey(cert);
    // Checked here because l_encrypt takes the kind from its caller's flag and does not look at
    // the key.
    if (key == nullptr || !EVP_PKEY_is_a(key, "RSA")) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    return l_encrypt(key, true, data, length, out);
}

uint32_t drav_c_env_sm2Encrypt(const X509* cert, const unsigned char* data, uint32_t length,
                               std::vector<unsigned char>& out) {
    EVP_PKEY* key = l_certKey(cert);
    if (key == nullptr || !drav_c_isSm2Key(key)) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    const DravPkey sm2 = l_asSm2(key);
    return l_encrypt(sm2.get(), false, data, length, out);
}

uint32_t drav_c_env_rsaEncryptWithCert(const unsigned char* cert, uint32_t certLength,
                                       const unsigned char* data, uint32_t length,
                                       std::vector<unsigned char>& out) {
    // The temporary certificate lives until the end of the full expression, so the key borrowed
    // from it stays valid during the encryption.
    return drav_c_env_rsaEncrypt(drav_c_env_certificate(cert, certLength).get(), data, length, out);
}

uint32_t drav_c_env_rsaEncryptWithCertOrPem(const unsigned char* recipient, uint32_t length,
                                            const unsigned char* data, uint32_t dataLength,
                                            std::vector<unsigned char>& out) {
    // Once the bytes parse as a certificate the result is final: one with an SM2 key fails here
    // and is not tried as PEM.
    if (const DravX509 cert = drav_c_env_certificate(recipient, length)) {
        return drav_c_env_rsaEncrypt(cert.get(), data, dataLength, out);
    }
    if (recipient == nullptr || length == 0 || length > INT_MAX) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    // Either PEM form of an RSA public key: SubjectPublicKeyInfo or PKCS#1.
    EVP_PKEY* decoded = nullptr;
    // The decoder stores the key in decoded, which is not part of the decoder and outlives it. The
    // null structure name is what allows both PEM forms.
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
        &decoded, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    const unsigned char* p = recipient;
    size_t left = length;
    const bool ok = decoder != nullptr && OSSL_DECODER_from_data(decoder, &p, &left) == 1;
    OSSL_DECODER_CTX_free(decoder);
    // Takes ownership before the result is checked, so a key left by a failed decoding is freed
    // too.
    const DravPkey key(decoded);
    if (!ok || !key) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    return l_encrypt(key.get(), true, data, dataLength, out);
}

uint32_t drav_c_env_rsaDecryptWithPkcs8(const unsigned char* pem, uint32_t pemLength,
                                        const char* password, const unsigned char* cipher,
                                        uint32_t cipherLength, CDravWiped& out) {
    if (pem == nullptr || pemLength == 0 || pemLength > INT_MAX || password == nullptr ||
        cipher == nullptr) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    // Decrypted once per process for the same PEM and password: the key derivation of an
    // encrypted PKCS#8 costs several times the RSA decryption itself.
    const DravPkey key = CDravParsedCache::Process().PemPrivateKey(pem, pemLength, password);
    // A null key stands for a PEM that does not parse as well as for a wrong password; both get
    // the same code.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    const DravPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t size = 0;
    // The first decrypt call gives only an upper bound, 256 for RSA-2048, which sizes out. The
    // second sets size to the real plaintext length. The chain order matters, as each step needs
    // the one before it.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &size, cipher, cipherLength) != 1 ||
        !out.Allocate(size) ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &size, cipher, cipherLength) != 1) {
        out.Clear();
        return DRAV_E_PUBLIC_KEY_OP;
    }
    // Callers use out.size() as the key length, so the plaintext is copied to a buffer of its
    // exact size: a 16-byte key would otherwise be reported as 256 bytes.
    CDravWiped exact;
    if (!exact.Assign(out.data(), size)) {
        return DRAV_E_MEMORY;
    }
    out = std::move(exact);
    return DRAV_OK;
}
