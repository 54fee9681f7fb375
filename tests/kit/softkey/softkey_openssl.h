// OpenSSL as the peer of the software-key tests: owning types, keys read back from the DER the
// kit hands out, and base64 through OpenSSL's own block codec.
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstring>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KitTestCa.h"
#include "gmt0016/gmt0016.h"

namespace softkey_test {

using Bytes = std::vector<uint8_t>;

using KitTest::Pkey;

struct PctxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pctx = std::unique_ptr<EVP_PKEY_CTX, PctxFree>;

inline Pkey PrivateKey(const Bytes& der) {
    const unsigned char* p = der.data();
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, long(der.size())));
}

// The public key of a DER RSAPublicKey (PKCS#1).
inline Pkey RsaPublicKey(const Bytes& der) {
    const unsigned char* p = der.data();
    return Pkey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(der.size())));
}

// The PKCS#1 v1.5 block a signature carries, recovered with the public key.
inline Bytes Recovered(EVP_PKEY* key, const Bytes& signature) {
    std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), nullptr, &n, signature.data(), signature.size()) != 1) {
        return {};
    }
    Bytes out(n);
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &n, signature.data(), signature.size()) !=
        1) {
        return {};
    }
    out.resize(n);
    return out;
}

// A PKCS#1 v1.5 signature over the message with the digest, checked by OpenSSL. OpenSSL's RSA
// has no DigestInfo for SM3: that one is recovered and compared with the DigestInfo written out
// here (SEQUENCE { SEQUENCE { OID 1.2.156.10197.1.401, NULL }, OCTET STRING digest }).
inline bool RsaVerifies(EVP_PKEY* key, const EVP_MD* md, const Bytes& message,
                        const Bytes& signature) {
    if (EVP_MD_get_type(md) == NID_sm3) {
        Bytes info = {0x30, 0x30, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x81, 0x1c,
                      0xcf, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};
        unsigned char digest[32];
        EVP_Digest(message.data(), message.size(), digest, nullptr, md, nullptr);
        info.insert(info.end(), digest, digest + 32);
        return Recovered(key, signature) == info;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

inline Bytes PublicCrypt(EVP_PKEY* key, const Bytes& in) {
    Pctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, in.data(), in.size()) != 1) {
        return {};
    }
    Bytes out(n);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in.data(), in.size()) != 1) {
        return {};
    }
    out.resize(n);
    return out;
}

// OpenSSL's DER SM2 ciphertext as a GM/T 0016 cipher blob, in a buffer of its own length.
inline Bytes Sm2CipherBlob(const Bytes& der) {
    const unsigned char* p = der.data();
    STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, long(der.size()));
    if (seq == nullptr || sk_ASN1_TYPE_num(seq) != 4) {
        sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
        return {};
    }
    const size_t head = offsetof(ECCCIPHERBLOB, Cipher);
    const ASN1_OCTET_STRING* cipher = sk_ASN1_TYPE_value(seq, 3)->value.octet_string;
    Bytes blob(head + size_t(ASN1_STRING_length(cipher)));
    auto* b = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    for (int i = 0; i < 2; ++i) {
        BIGNUM* v = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
        BN_bn2binpad(v, (i == 0 ? b->XCoordinate : b->YCoordinate) + 32, 32);
        BN_free(v);
    }
    std::memcpy(b->HASH, ASN1_STRING_get0_data(sk_ASN1_TYPE_value(seq, 2)->value.octet_string), 32);
    b->CipherLen = uint32_t(ASN1_STRING_length(cipher));
    std::memcpy(b->Cipher, ASN1_STRING_get0_data(cipher), b->CipherLen);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return blob;
}

// SM4-ECB by OpenSSL, with PKCS#5 padding or without.
inline Bytes Sm4EcbEncrypt(const Bytes& key, const Bytes& data, bool padded) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 16);
    int n = 0, tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padded ? 1 : 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), int(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        return {};
    }
    out.resize(size_t(n + tail));
    return out;
}

inline std::string Base64(const Bytes& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                  int(bytes.size()));
    text.resize(n > 0 ? size_t(n) : 0);
    return text;
}

// The bytes of a base64 text (padding taken off); none when it does not decode.
inline Bytes Unbase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) {
        return {};
    }
    Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  int(text.size()));
    if (n < 0) {
        return {};
    }
    size_t pads = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++pads;
    }
    out.resize(size_t(n) - pads);
    return out;
}

inline std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace softkey_test
