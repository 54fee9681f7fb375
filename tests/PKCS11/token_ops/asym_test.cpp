#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "crypto/asym/KvSm2.h"
#include "ossl_interop.h"
#include "token_session.h"

namespace KvP11Test {
namespace {

// What an RSA signature of `mechanism` over `data` recovers to under type-1 padding.
Bytes DigestInfo(const EVP_MD* md, const Bytes& data) {
    static const std::pair<int, Bytes> kPrefixes[] = {
        {NID_md5,
         {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
          0x00, 0x04, 0x10}},
        {NID_sha1,
         {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04,
          0x14}},
        {NID_sha256,
         {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
          0x05, 0x00, 0x04, 0x20}},
        {NID_sha384,
         {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
          0x05, 0x00, 0x04, 0x30}},
        {NID_sha512,
         {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
          0x05, 0x00, 0x04, 0x40}},
    };
    Bytes out;
    for (const auto& p : kPrefixes) {
        if (p.first == EVP_MD_type(md)) {
            out = p.second;
        }
    }
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &n, md, nullptr);
    out.insert(out.end(), digest.begin(), digest.begin() + n);
    return out;
}

// The public key operation of OpenSSL on a signature, with or without type-1 padding removal.
Bytes OsslRecover(EVP_PKEY* key, const Bytes& signature, bool pkcs1) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    Bytes out(512);
    size_t n = out.size();
    const bool ok =
        EVP_PKEY_verify_recover_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, pkcs1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING) == 1 &&
        EVP_PKEY_verify_recover(ctx, out.data(), &n, signature.data(), signature.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? n : 0);
    return out;
}

class CP11AsymTest : public CP11SessionTest {
protected:
    void SetUp() override {
        CP11SessionTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        rsaPriv_ = FindKey(CKO_PRIVATE_KEY, CKK_RSA, kSpecSign);
        rsaPub_ = FindKey(CKO_PUBLIC_KEY, CKK_RSA, kSpecSign);
        sm2Priv_ = FindKey(CKO_PRIVATE_KEY, kSm2Key, kSpecSign);
        sm2Pub_ = FindKey(CKO_PUBLIC_KEY, kSm2Key, kSpecSign);
        ASSERT_NE(0u, rsaPriv_ * rsaPub_ * sm2Priv_ * sm2Pub_);
    }

    // C_Sign in one part, or with C_SignUpdate in pieces of `part` bytes.
    CK_RV Sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& data, Bytes* signature,
               size_t part = 0) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        CK_RV rv = f_->C_SignInit(session_, &mechanism, key);
        if (rv != CKR_OK) {
            return rv;
        }
        CK_ULONG length = 0;
        if (part == 0) {
            rv = f_->C_Sign(session_, const_cast<uint8_t*>(data.data()), data.size(), nullptr,
                            &length);
            signature->resize(length);
            rv = rv != CKR_OK ? rv
                              : f_->C_Sign(session_, const_cast<uint8_t*>(data.data()), data.size(),
                                           signature->data(), &length);
        } else {
            for (size_t at = 0; rv == CKR_OK && at < data.size(); at += part) {
                rv = f_->C_SignUpdate(session_, const_cast<uint8_t*>(data.data() + at),
                                      std::min(part, data.size() - at));
            }
            signature->resize(512);
            length = signature->size();
            rv = rv != CKR_OK ? rv : f_->C_SignFinal(session_, signature->data(), &length);
        }
        signature->resize(rv == CKR_OK ? length : 0);
        return rv;
    }
    CK_RV Verify(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& data,
                 const Bytes& signature, size_t part = 0) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        CK_RV rv = f_->C_VerifyInit(session_, &mechanism, key);
        if (rv != CKR_OK || part == 0) {
            return rv != CKR_OK
                       ? rv
                       : f_->C_Verify(session_, const_cast<uint8_t*>(data.data()), data.size(),
                                      const_cast<uint8_t*>(signature.data()), signature.size());
        }
        for (size_t at = 0; rv == CKR_OK && at < data.size(); at += part) {
            rv = f_->C_VerifyUpdate(session_, const_cast<uint8_t*>(data.data() + at),
                                    std::min(part, data.size() - at));
        }
        return rv != CKR_OK ? rv
                            : f_->C_VerifyFinal(session_, const_cast<uint8_t*>(signature.data()),
                                                signature.size());
    }
    // A public key of OpenSSL's as a session object that may verify and encrypt.
    CK_OBJECT_HANDLE SessionPublicKey(const BlkAsymKeyTag& key) {
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_BBOOL yes = CK_TRUE;
        std::vector<CK_ATTRIBUTE> tmpl = {
            {CKA_CLASS, &cls, sizeof cls}, {CKA_VERIFY, &yes, 1}, {CKA_ENCRYPT, &yes, 1}};
        CK_KEY_TYPE type = key.algorithm == KV_ASYM_RSA ? CKK_RSA : kSm2Key;
        tmpl.push_back({CKA_KEY_TYPE, &type, sizeof type});
        Bytes a;
        Bytes b;
        if (key.algorithm == KV_ASYM_RSA) {
            a.assign(key.rsa.n, key.rsa.n + key.keyLen);
            b.assign(key.rsa.e, key.rsa.e + key.rsa.eLen);
            tmpl.push_back({CKA_MODULUS, a.data(), a.size()});
            tmpl.push_back({CKA_PUBLIC_EXPONENT, b.data(), b.size()});
        } else {
            a.assign(key.sm2.x, key.sm2.x + 32);
            b.assign(key.sm2.y, key.sm2.y + 32);
            tmpl.push_back({kEcX, a.data(), a.size()});
            tmpl.push_back({kEcY, b.data(), b.size()});
        }
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(CKR_OK, f_->C_CreateObject(session_, tmpl.data(), tmpl.size(), &handle));
        return handle;
    }

    CK_OBJECT_HANDLE rsaPriv_ = 0, rsaPub_ = 0, sm2Priv_ = 0, sm2Pub_ = 0;
};

TEST_F(CP11AsymTest, RsaSignaturesVerifyInOpenSslAndHere) {
    const Pkey pub = ToOssl(RsaRecord(rsaPub_));
    struct Case {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        Bytes data;
        Bytes recovered;  // what OpenSSL's type-1 recovery must give
        bool pkcs1;
        size_t part;
    };
    const Bytes message = Data(1000);
    const Bytes sha256Info = DigestInfo(EVP_sha256(), message);
    const Bytes md5sha1 = Data(36, 3);
    const Bytes shortData = Data(50);
    Bytes block(256, 0);
    block[0] = 0x00;
    block[1] = 0x42;
    const std::vector<Case> cases = {
        {"SHA-256 one part", CKM_SHA256_RSA_PKCS, message, sha256Info, true, 0},
        {"SHA-256 in parts", CKM_SHA256_RSA_PKCS, message, sha256Info, true, 77},
        {"SHA-1 in parts", CKM_SHA1_RSA_PKCS, message, DigestInfo(EVP_sha1(), message), true, 64},
        {"SHA-384", CKM_SHA384_RSA_PKCS, message, DigestInfo(EVP_sha384(), message), true, 0},
        {"SHA-512", CKM_SHA512_RSA_PKCS, message, DigestInfo(EVP_sha512(), message), true, 0},
        {"MD5", CKM_MD5_RSA_PKCS, message, DigestInfo(EVP_md5(), message), true, 0},
        {"PKCS with a DigestInfo", CKM_RSA_PKCS, sha256Info, sha256Info, true, 0},
        {"PKCS with MD5 and SHA-1", CKM_RSA_PKCS, md5sha1, md5sha1, true, 0},
        {"PKCS with other data", CKM_RSA_PKCS, shortData, shortData, true, 0},
        {"X.509 raw block", CKM_RSA_X_509, block, block, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes signature;
        ASSERT_EQ(CKR_OK, Sign(c.mechanism, rsaPriv_, c.data, &signature, c.part));
        ASSERT_EQ(256u, signature.size());
        EXPECT_EQ(c.recovered, OsslRecover(pub.get(), signature, c.pkcs1));
        EXPECT_EQ(CKR_OK, Verify(c.mechanism, rsaPub_, c.data, signature, c.part));
        Bytes bad = signature;
        bad[100] ^= 1;
        EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(c.mechanism, rsaPub_, c.data, bad, c.part));
    }
}

TEST_F(CP11AsymTest, OpenSslRsaSignaturesVerifyHere) {
    const Pkey theirs = OsslGenerate(KV_ASYM_RSA, 2048);
    const CK_OBJECT_HANDLE pub = SessionPublicKey(FromOssl(theirs.get(), KV_ASYM_RSA));
    const Bytes message = Data(333);
    const Bytes signature = OsslSign(theirs.get(), EVP_sha256(), message);
    EXPECT_EQ(CKR_OK, Verify(CKM_SHA256_RSA_PKCS, pub, message, signature));
    EXPECT_EQ(CKR_OK, Verify(CKM_SHA256_RSA_PKCS, pub, message, signature, 100));
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(CKM_SHA1_RSA_PKCS, pub, message, signature));
    // The token's own public key checks OpenSSL's signature too when the key is OpenSSL's.
    CK_MECHANISM recover{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(CKR_OK, f_->C_VerifyRecoverInit(session_, &recover, pub));
    Bytes data(256);
    CK_ULONG length = data.size();
    ASSERT_EQ(CKR_OK, f_->C_VerifyRecover(session_, const_cast<uint8_t*>(signature.data()),
                                          signature.size(), data.data(), &length));
    data.resize(length);
    EXPECT_EQ(DigestInfo(EVP_sha256(), message), data);
}

TEST_F(CP11AsymTest, RsaLengthsAndSizeQueries) {
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    const Bytes data = Data(245);
    ASSERT_EQ(CKR_OK, f_->C_SignInit(session_, &pkcs, rsaPriv_));
    CK_ULONG length = 0;
    ASSERT_EQ(CKR_OK, f_->C_Sign(session_, const_cast<uint8_t*>(data.data()), data.size(), nullptr,
                                 &length));
    EXPECT_EQ(256u, length);
    Bytes signature(255);
    length = signature.size();
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, f_->C_Sign(session_, const_cast<uint8_t*>(data.data()),
                                               data.size(), signature.data(), &length));
    EXPECT_EQ(256u, length);
    signature.resize(256);
    ASSERT_EQ(CKR_OK, f_->C_Sign(session_, const_cast<uint8_t*>(data.data()), data.size(),
                                 signature.data(), &length));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, f_->C_Sign(session_, const_cast<uint8_t*>(data.data()),
                                                        data.size(), signature.data(), &length));
    EXPECT_EQ(data, OsslRecover(ToOssl(RsaRecord(rsaPub_)).get(), signature, true));

    const Bytes tooLong = Data(246);
    Bytes out;
    EXPECT_EQ(CKR_DATA_LEN_RANGE, Sign(CKM_RSA_PKCS, rsaPriv_, tooLong, &out));
    // The operation ended with the error: a new one starts.
    EXPECT_EQ(CKR_OK, Sign(CKM_SHA256_RSA_PKCS, rsaPriv_, tooLong, &out));
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE,
              Verify(CKM_SHA256_RSA_PKCS, rsaPub_, tooLong, Bytes(out.begin(), out.end() - 1)));
    CK_MECHANISM md2{CKM_MD2_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(CKR_MECHANISM_INVALID, f_->C_SignInit(session_, &md2, rsaPriv_));
    CK_ULONG parameter = 1;
    CK_MECHANISM withParameter{CKM_SHA1_RSA_PKCS, &parameter, sizeof parameter};
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, f_->C_SignInit(session_, &withParameter, rsaPriv_));
    CK_MECHANISM sm3sm2{kSm3Sm2, nullptr, 0};
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, f_->C_SignInit(session_, &sm3sm2, rsaPriv_));
}

TEST_F(CP11AsymTest, RsaCipherTextsBothWays) {
    const CK_OBJECT_HANDLE exchangePriv = FindKey(CKO_PRIVATE_KEY, CKK_RSA, kSpecExchange);
    const CK_OBJECT_HANDLE exchangePub = FindKey(CKO_PUBLIC_KEY, CKK_RSA, kSpecExchange);
    ASSERT_NE(0u, exchangePriv * exchangePub);
    const Pkey exchange = ToOssl(RsaRecord(exchangePub));
    for (size_t length : {1, 32, 245}) {
        SCOPED_TRACE(length);
        const Bytes plain = Data(length);
        Bytes cipher;
        Bytes back;
        ASSERT_EQ(CKR_OK, Crypt(true, {CKM_RSA_PKCS, nullptr, 0}, exchangePub, plain, &cipher));
        ASSERT_EQ(256u, cipher.size());
        ASSERT_EQ(CKR_OK, Crypt(false, {CKM_RSA_PKCS, nullptr, 0}, exchangePriv, cipher, &back));
        EXPECT_EQ(plain, back);
        ASSERT_EQ(CKR_OK, Crypt(false, {CKM_RSA_PKCS, nullptr, 0}, exchangePriv,
                                OsslEncrypt(exchange.get(), plain), &back));
        EXPECT_EQ(plain, back);
    }
    Bytes cipher;
    EXPECT_EQ(CKR_DATA_LEN_RANGE,
              Crypt(true, {CKM_RSA_PKCS, nullptr, 0}, exchangePub, Data(246), &cipher));
    // A block of signature padding (00 01 FF..) is no encryption block.
    Bytes block(256, 0xFF);
    block[0] = 0;
    block[1] = 1;
    block[200] = 0;
    ASSERT_EQ(CKR_OK, Crypt(true, {CKM_RSA_X_509, nullptr, 0}, exchangePub, block, &cipher));
    Bytes back;
    EXPECT_EQ(CKR_DATA_INVALID,
              Crypt(false, {CKM_RSA_PKCS, nullptr, 0}, exchangePriv, cipher, &back));
    ASSERT_EQ(CKR_OK, Crypt(false, {CKM_RSA_X_509, nullptr, 0}, exchangePriv, cipher, &back));
    EXPECT_EQ(block, back);
}

TEST_F(CP11AsymTest, Sm2SignaturesVerifyInOpenSslAndHere) {
    const Pkey pub = ToOssl(Sm2Record(sm2Pub_));
    for (size_t length : {1, 64, 1000}) {
        for (size_t part : {0, 17}) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " part " << part);
            const Bytes message = Data(length);
            Bytes signature;
            ASSERT_EQ(CKR_OK, Sign(kSm3Sm2, sm2Priv_, message, &signature, part));
            EXPECT_LE(signature.size(), 72u);
            EXPECT_TRUE(OsslVerify(pub.get(), nullptr, message, signature));
            EXPECT_EQ(CKR_OK, Verify(kSm3Sm2, sm2Pub_, message, signature, part));
        }
    }
    const Pkey theirs = OsslGenerate(KV_ASYM_SM2, 256);
    const CK_OBJECT_HANDLE theirPub = SessionPublicKey(FromOssl(theirs.get(), KV_ASYM_SM2));
    const Bytes message = Data(200);
    const Bytes signature = OsslSign(theirs.get(), nullptr, message);
    EXPECT_EQ(CKR_OK, Verify(kSm3Sm2, theirPub, message, signature));
    EXPECT_EQ(CKR_OK, Verify(kSm3Sm2, theirPub, message, signature, 33));
    Bytes bad = signature;
    bad[bad.size() - 1] ^= 1;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(kSm3Sm2, theirPub, message, bad));
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(kSm3Sm2, sm2Pub_, message, bad));
    bad.pop_back();
    EXPECT_EQ(CKR_DATA_INVALID, Verify(kSm3Sm2, theirPub, message, bad));
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, Verify(kSm3Sm2, theirPub, message, Bytes(73, 0x30)));
}

TEST_F(CP11AsymTest, Sm2SizeQueryAndShortBuffer) {
    CK_MECHANISM mechanism{kSm3Sm2, nullptr, 0};
    const Bytes message = Data(10);
    ASSERT_EQ(CKR_OK, f_->C_SignInit(session_, &mechanism, sm2Priv_));
    Bytes signature(64);
    CK_ULONG length = signature.size();
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, f_->C_Sign(session_, const_cast<uint8_t*>(message.data()),
                                               message.size(), signature.data(), &length));
    EXPECT_EQ(72u, length);
    signature.resize(72);
    ASSERT_EQ(CKR_OK, f_->C_Sign(session_, const_cast<uint8_t*>(message.data()), message.size(),
                                 signature.data(), &length));
    EXPECT_GE(length, 70u);
    EXPECT_EQ(0x30, signature[0]);
}

TEST_F(CP11AsymTest, Sm2CipherTextsBothWays) {
    const CK_OBJECT_HANDLE priv = FindKey(CKO_PRIVATE_KEY, kSm2Key, kSpecExchange);
    const CK_OBJECT_HANDLE pub = FindKey(CKO_PUBLIC_KEY, kSm2Key, kSpecExchange);
    ASSERT_NE(0u, priv * pub);
    const Pkey theirs = ToOssl(Sm2Record(pub));
    for (size_t length : {1, 32, 200}) {
        SCOPED_TRACE(length);
        const Bytes plain = Data(length);
        Bytes cipher;
        Bytes back;
        const Bytes raw = Sm2DerToRaw(OsslEncrypt(theirs.get(), plain));
        ASSERT_EQ(CKR_OK, Crypt(false, {kSm2Cipher, nullptr, 0}, priv, raw, &back));
        EXPECT_EQ(plain, back);
        ASSERT_EQ(CKR_OK, Crypt(true, {kSm2Cipher, nullptr, 0}, pub, plain, &cipher));
        EXPECT_EQ(length + 96, cipher.size());
        ASSERT_EQ(CKR_OK, Crypt(false, {kSm2Cipher, nullptr, 0}, priv, cipher, &back));
        EXPECT_EQ(plain, back);
    }
}

TEST_F(CP11AsymTest, Sm2CipherInParts) {
    const CK_OBJECT_HANDLE priv = FindKey(CKO_PRIVATE_KEY, kSm2Key, kSpecExchange);
    const CK_OBJECT_HANDLE pub = FindKey(CKO_PUBLIC_KEY, kSm2Key, kSpecExchange);
    const Bytes plain = Data(300);
    CK_MECHANISM mechanism{kSm2Cipher, nullptr, 0};
    ASSERT_EQ(CKR_OK, f_->C_EncryptInit(session_, &mechanism, pub));
    Bytes cipher;
    for (size_t at = 0; at < plain.size(); at += 100) {
        Bytes out(1024);
        CK_ULONG length = out.size();
        ASSERT_EQ(CKR_OK, f_->C_EncryptUpdate(session_, const_cast<uint8_t*>(plain.data() + at),
                                              100, out.data(), &length));
        cipher.insert(cipher.end(), out.begin(), out.begin() + length);
    }
    Bytes out(1024);
    CK_ULONG length = out.size();
    ASSERT_EQ(CKR_OK, f_->C_EncryptFinal(session_, out.data(), &length));
    cipher.insert(cipher.end(), out.begin(), out.begin() + length);
    EXPECT_EQ(plain.size() + 96, cipher.size());
    ASSERT_EQ(CKR_OK, f_->C_DecryptInit(session_, &mechanism, priv));
    Bytes back;
    for (size_t at = 0; at < cipher.size(); at += 100) {
        const size_t n = std::min<size_t>(100, cipher.size() - at);
        length = out.size();
        ASSERT_EQ(CKR_OK,
                  f_->C_DecryptUpdate(session_, cipher.data() + at, n, out.data(), &length));
        back.insert(back.end(), out.begin(), out.begin() + length);
    }
    length = out.size();
    ASSERT_EQ(CKR_OK, f_->C_DecryptFinal(session_, out.data(), &length));
    back.insert(back.end(), out.begin(), out.begin() + length);
    EXPECT_EQ(plain, back);
}

// A public point whose X coordinate begins with a zero byte (about one key in 128) is stored
// without it and still encrypts.
TEST_F(CP11AsymTest, Sm2PointWithALeadingZeroByteEncrypts) {
    static const char kPem[] =
        "-----BEGIN PRIVATE KEY-----\n"
        "MIGHAgEAMBMGByqGSM49AgEGCCqBHM9VAYItBG0wawIBAQQgPxqaS6MEUOCHBZpu\n"
        "QKWjOYY7furrgrQQznFa6gyDcC+hRANCAAQAzWYzayvkKcyE+jVBHtYc/NPZfCwe\n"
        "e3NipGBj39pv/pXwXSKo2gE6c0Y4gyAFZUvusoWEU/6UZ9VS4mLUer4z\n"
        "-----END PRIVATE KEY-----\n";
    BIO* bio = BIO_new_mem_buf(kPem, -1);
    const Pkey sm2(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(sm2);
    const BlkAsymKeyTag key = FromOssl(sm2.get(), KV_ASYM_SM2);
    ASSERT_EQ(key.sm2.x[0], 0);
    const Bytes plain = Data(20);
    Bytes cipher;
    Bytes back;
    ASSERT_EQ(CKR_OK, Crypt(true, {kSm2Cipher, nullptr, 0}, SessionPublicKey(key), plain, &cipher));
    ASSERT_TRUE(OsslDecrypt(sm2.get(), Sm2RawToDer(cipher), &back));
    EXPECT_EQ(plain, back);
}

// Encryption with public keys that OpenSSL holds the private halves of.
TEST_F(CP11AsymTest, HostCipherTextsDecryptInOpenSsl) {
    const Pkey rsa = OsslGenerate(KV_ASYM_RSA, 2048);
    const Pkey sm2 = OsslGenerate(KV_ASYM_SM2, 256);
    const CK_OBJECT_HANDLE rsaPub = SessionPublicKey(FromOssl(rsa.get(), KV_ASYM_RSA));
    const CK_OBJECT_HANDLE sm2Pub = SessionPublicKey(FromOssl(sm2.get(), KV_ASYM_SM2));
    for (size_t length : {1, 100, 245}) {
        SCOPED_TRACE(length);
        const Bytes plain = Data(length);
        Bytes cipher;
        Bytes back;
        ASSERT_EQ(CKR_OK, Crypt(true, {CKM_RSA_PKCS, nullptr, 0}, rsaPub, plain, &cipher));
        ASSERT_TRUE(OsslDecrypt(rsa.get(), cipher, &back));
        EXPECT_EQ(plain, back);
        ASSERT_EQ(CKR_OK, Crypt(true, {kSm2Cipher, nullptr, 0}, sm2Pub, plain, &cipher));
        ASSERT_TRUE(OsslDecrypt(sm2.get(), Sm2RawToDer(cipher), &back));
        EXPECT_EQ(plain, back);
    }
    Bytes block(256, 0);
    block[255] = 7;
    Bytes cipher;
    ASSERT_EQ(CKR_OK, Crypt(true, {CKM_RSA_X_509, nullptr, 0}, rsaPub, Bytes{7}, &cipher));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa.get(), nullptr);
    Bytes raw(256);
    size_t n = raw.size();
    EXPECT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING));
    EXPECT_EQ(1, EVP_PKEY_decrypt(ctx, raw.data(), &n, cipher.data(), cipher.size()));
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(block, raw);
}

}  // namespace
}  // namespace KvP11Test
