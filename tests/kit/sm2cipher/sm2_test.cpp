// The SM2 pieces the device layer needs, checked by OpenSSL: its SM2 ciphertexts parse into the
// compact record and back into DER that OpenSSL decrypts, and the SM2 message digest e verifies
// OpenSSL's SM2 signatures made with the same user ID.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KitTestCa.h"
#include "base/drav_c_codes.h"
#include "gm/primitives/preprocess_sm3.h"
#include "sm2cipher/sm2cipher_asn.h"

namespace {

using Bytes = std::vector<unsigned char>;
using KitTest::Pkey;
using KitTest::Sm2Key;

Bytes Encrypt(EVP_PKEY* key, const Bytes& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_encrypt(ctx, nullptr, &n, plain.data(), plain.size());
    Bytes out(n);
    EVP_PKEY_encrypt(ctx, out.data(), &n, plain.data(), plain.size());
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes Decrypt(EVP_PKEY* key, const Bytes& cipher) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    Bytes out;
    if (EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &n, cipher.data(), cipher.size()) == 1) {
        out.resize(n);
        if (EVP_PKEY_decrypt(ctx, out.data(), &n, cipher.data(), cipher.size()) == 1) {
            out.resize(n);
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// DER of the compact record, written independently of the kit: minimal INTEGERs, then the two
// OCTET STRINGs, in a SEQUENCE.
void Tlv(Bytes* out, unsigned char tag, const Bytes& value) {
    out->push_back(tag);
    if (value.size() < 0x80) {
        out->push_back(static_cast<unsigned char>(value.size()));
    } else if (value.size() < 0x100) {
        out->push_back(0x81);
        out->push_back(static_cast<unsigned char>(value.size()));
    } else {
        out->push_back(0x82);
        out->push_back(static_cast<unsigned char>(value.size() >> 8));
        out->push_back(static_cast<unsigned char>(value.size()));
    }
    out->insert(out->end(), value.begin(), value.end());
}

Bytes Integer(const unsigned char* big32) {
    size_t skip = 0;
    while (skip < 31 && big32[skip] == 0) {
        ++skip;
    }
    Bytes value(big32 + skip, big32 + 32);
    if (value[0] & 0x80) {
        value.insert(value.begin(), 0x00);
    }
    return value;
}

Bytes RecordToDer(const unsigned char* record) {
    uint32_t length = 0;
    std::memcpy(&length, record + 96, 4);
    Bytes content;
    Tlv(&content, 0x02, Integer(record));
    Tlv(&content, 0x02, Integer(record + 32));
    Tlv(&content, 0x04, Bytes(record + 64, record + 96));
    Tlv(&content, 0x04, Bytes(record + 100, record + 100 + length));
    Bytes der;
    Tlv(&der, 0x30, content);
    return der;
}

// A ciphertext through the compact record and back: the same DER, which the key decrypts.
void ThroughTheRecord(EVP_PKEY* key, const Bytes& der, const Bytes& plain,
                      unsigned char* firstByte = nullptr) {
    SM2CipherObj* object = nullptr;
    ASSERT_EQ(SM2CipherObj_new(der.data(), der.size(), &object), 0u);
    unsigned char* record = nullptr;
    ASSERT_EQ(i2a_SM2Cipher2ECCEncryptData(object, &record), 0u);
    uint32_t length = 0;
    std::memcpy(&length, record + 96, 4);
    EXPECT_EQ(length, plain.size());
    if (firstByte != nullptr) {
        *firstByte = record[0];
    }
    const Bytes again = RecordToDer(record);
    EXPECT_EQ(again, der);
    EXPECT_EQ(Decrypt(key, again), plain);
    free(record);
    EXPECT_EQ(SM2CipherObj_free(object), 0u);
}

TEST(Sm2Cipher, OpensslCiphertextsThroughTheRecordAndBack) {
    const Pkey key = Sm2Key();
    ASSERT_TRUE(key);
    for (int i = 0; i < 20; ++i) {
        Bytes plain(1 + i * 10);
        RAND_bytes(plain.data(), static_cast<int>(plain.size()));
        SCOPED_TRACE(plain.size());
        ThroughTheRecord(key.get(), Encrypt(key.get(), plain), plain);
    }
}

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Ciphertexts the openssl command made whose C1.x is below 2^248 (about one in 256): its DER
// INTEGER is short, or starts with the sign byte, and the record right-aligns it.
TEST(Sm2Cipher, ShortCoordinateRightAligned) {
    static const char kKey[] =
        "-----BEGIN PRIVATE KEY-----\n"
        "MIGHAgEAMBMGByqGSM49AgEGCCqBHM9VAYItBG0wawIBAQQgt3r7IAjE9Iz28iw4\n"
        "w6Bz7mYZjvuUsEIKv58+o5tHsK2hRANCAAQWcqAXNmT22LGQr5jodpLwTuFzOHur\n"
        "IukBLFctAZkU0epmtcOKBYKLqB/lC/adSk8DpWILYy/NCMz7GJFr4vVM\n"
        "-----END PRIVATE KEY-----\n";
    BIO* pem = BIO_new_mem_buf(kKey, -1);
    const Pkey key(PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr));
    BIO_free(pem);
    ASSERT_TRUE(key);
    const std::string text = "short x of C1";
    const Bytes plain(text.begin(), text.end());
    const struct {
        const char* name;
        const char* der;
    } cases[] = {
        {"31 bytes, high bit set: the sign byte",
         "3076022000f1d76fe3785146e3607c108c66b9bc129c574f7675b793c15925a5001d3ca9022100bae1ec1a33"
         "087fb1c04b3a0cddd0885858ced8c3d2cbae70e4b0d8d80ef1a662042076d5eb7614a00d5e86b1464dae0708"
         "6ddabc27ef4074b49b03d06853a0f4c970040d8b686f5290c5fa0f08a4e8fe79"},
        {"31 bytes",
         "3074021f3691853a3f91cbb16c80844deeea41b9d1746428b6fb39cfcf7fc5c5bc86d4022018abcf066de374"
         "7c0eed4c14e7f998fa8a7822d7ae99150312b229e6890e3a8e04208c4f248f265e97c7bb927aeab8544ce201"
         "205e73c64f9582db3e168f0f6be583040d11b2dc97e9d2f456ff916e207c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char first = 0xFF;
        ThroughTheRecord(key.get(), FromHex(c.der), plain, &first);
        EXPECT_EQ(first, 0);
    }
}

TEST(Sm2Cipher, MalformedInput) {
    const Pkey key = Sm2Key();
    const Bytes der = Encrypt(key.get(), Bytes(16, 0x42));
    Bytes otherTag = der;
    otherTag[0] = 0x04;
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"not a SEQUENCE", otherTag},
        {"cut short", Bytes(der.begin(), der.end() - 3)},
        {"empty", Bytes{}},
        {"SEQUENCE of other things", Bytes{0x30, 0x03, 0x01, 0x01, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SM2CipherObj* object = nullptr;
        EXPECT_EQ(SM2CipherObj_new(c.input.data(), c.input.size(), &object), DRAV_E_SM2_ENCODING);
        ASSERT_NE(object, nullptr);  // an empty object, released as any other
        unsigned char* record = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(i2a_SM2Cipher2ECCEncryptData(object, &record), DRAV_E_SM2_ENCODING);
        EXPECT_EQ(record, reinterpret_cast<unsigned char*>(1));
        SM2CipherObj_free(object);
    }
    EXPECT_EQ(SM2CipherObj_free(nullptr), 0u);

    // Values the record cannot hold: a hash of 31 bytes, a negative or a 33-byte coordinate.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        SM2CipherObj* object = nullptr;
        ASSERT_EQ(SM2CipherObj_new(der.data(), der.size(), &object), 0u);
        if (variant == 0) {
            ASN1_OCTET_STRING_set(object->hash, reinterpret_cast<const unsigned char*>("short"), 5);
        } else {
            BIGNUM* value = BN_new();
            BN_set_bit(value, variant == 1 ? 10 : 264);
            BN_set_negative(value, variant == 1 ? 1 : 0);
            BN_to_ASN1_INTEGER(value, object->x);
            BN_free(value);
        }
        unsigned char* record = nullptr;
        EXPECT_EQ(i2a_SM2Cipher2ECCEncryptData(object, &record), DRAV_E_SM2_ENCODING);
        EXPECT_EQ(record, nullptr);
        SM2CipherObj_free(object);
    }
}

Bytes PublicPoint(EVP_PKEY* key) {
    Bytes point(65);
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &n);
    point.resize(n);
    return point;
}

Bytes SignWithId(EVP_PKEY* key, const std::string& id, const Bytes& message) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key);
    size_t n = 0;
    EVP_DigestSign(md, nullptr, &n, message.data(), message.size());
    Bytes signature(n);
    EVP_DigestSign(md, signature.data(), &n, message.data(), message.size());
    signature.resize(n);
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return signature;
}

bool VerifyDigest(EVP_PKEY* key, const Bytes& signature, const unsigned char* e) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, signature.data(), signature.size(), e, 32) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

TEST(Sm2Digest, VerifiesOpensslSignaturesWithTheSameId) {
    const Pkey key = Sm2Key();
    const Bytes point = PublicPoint(key.get());
    ASSERT_EQ(point.size(), 65u);
    for (const std::string id : {"1234567812345678", "", "alice@example.org"}) {
        SCOPED_TRACE(id);
        const Bytes message = {'m', 'e', 's', 's', 'a', 'g', 'e'};
        const Bytes signature = SignWithId(key.get(), id, message);
        unsigned char e[32];
        ASSERT_EQ(PTX_ComputePreprocessSm3Digest_EVP(id.c_str(), point.data(), 65, message.data(),
                                                     static_cast<uint32_t>(message.size()), e),
                  0u);
        EXPECT_TRUE(VerifyDigest(key.get(), signature, e));
        e[0] ^= 1;
        EXPECT_FALSE(VerifyDigest(key.get(), signature, e));
    }
}

TEST(Sm2Digest, UserIdLimitAndArguments) {
    const Pkey key = Sm2Key();
    const Bytes point = PublicPoint(key.get());
    unsigned char z[32];
    std::memset(z, 0xAA, sizeof(z));
    EXPECT_EQ(ComputeUserIdSm3Digest_EVP(std::string(8191, 'i').c_str(), point.data(), 65, z), 0u);
    EXPECT_EQ(ComputeUserIdSm3Digest_EVP(std::string(8192, 'i').c_str(), point.data(), 65, z), 6u);
    EXPECT_EQ(Bytes(z, z + 32), Bytes(32, 0));
    unsigned char e[32] = {1};
    EXPECT_EQ(PTX_ComputePreprocessSm3Digest_EVP(std::string(8192, 'i').c_str(), point.data(), 65,
                                                 nullptr, 0, e),
              6u);
    EXPECT_EQ(e[0], 1);  // untouched
    EXPECT_EQ(PTX_ComputePreprocessSm3Digest_EVP(nullptr, point.data(), 65, nullptr, 0, e), 1u);
    // An empty message is a message too.
    EXPECT_EQ(
        PTX_ComputePreprocessSm3Digest_EVP("1234567812345678", point.data(), 65, nullptr, 0, e),
        0u);
    EXPECT_TRUE(VerifyDigest(key.get(), SignWithId(key.get(), "1234567812345678", {}), e));
}

}  // namespace
