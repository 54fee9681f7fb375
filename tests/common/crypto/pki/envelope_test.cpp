// Key-import envelopes: written for RSA and SM2 recipients of every key size and read back
// (with our code and, for the RSA form, with OpenSSL), and readers fed malformed envelopes.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "crypto/asym/KvAsym.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/pki/KvPrda.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/symm/KvSymm.h"
#include "PkiTestUtil.h"

namespace {

// Checks the writing and the splitting of envelopes that carry a private key to a recipient. For
// an RSA recipient the envelope holds a session key under RSA and the private key under that
// session key; for an SM2 recipient a single SM2 ciphertext carries the key directly. Write and
// Decode call the code under test and copy, then free, the blocks it allocates, and two separate
// helpers undo the RSA form so that their results can be compared. The RSA keys are made once by
// the openssl command, while the tests of malformed input use filler bytes and need no keys.
const uint32_t kRsaBits[] = {1024, 2048, 4096};
const uint32_t kCiphers[] = {KV_SYMM_3DES_3KEY, KV_SYMM_SM4};

// The result is a whole OID element with its tag and length, so it can be joined to other elements
// without a further Tlv.
Bytes Oid(const char* text) {
    uint8_t out[KV_DER_OID_ELEMENT_MAX];
    uint32_t n = sizeof out;
    EXPECT_EQ(KV_OK, KvDerOidStr2Hex(text, out, &n));
    return Bytes(out, out + n);
}

// A null pointer gives empty Bytes and its length is then not looked at, which lets callers pass
// on outputs that were never filled. For any other pointer n must not be negative.
Bytes Block(uint8_t* p, int32_t n) {
    return p == nullptr ? Bytes() : Bytes(p, p + n);
}

// KvMemFree wants the address of a void*, and a uint8_t** does not convert to that, so the pointer
// goes through a local. Clearing the caller's pointer afterwards keeps it from being used or freed
// again.
void Free(uint8_t** p) {
    void* v = *p;
    KvMemFree(&v);
    *p = nullptr;
}

// What KvPrdaEnvelopDataDecode hands out, with the blocks copied and freed.
struct Split {
    uint32_t rc;
    // The value -1 marks a field the reader has not written.
    int32_t keyAlg = -1;
    int32_t cipher = -1;
    Bytes sessionKey;
    Bytes priKey;
    // Kept separately because Block turns both a null pointer and a zero length into empty Bytes.
    bool sessionKeyNull = false;
};

// Wraps the reader so that every use of it also checks the failure rule: the output pointers and
// the session key length must keep the values they had before the call.
Split Decode(const Bytes& der) {
    Split s{};
    uint8_t* sk = reinterpret_cast<uint8_t*>(&s);  // a sentinel: must stay on failure
    uint8_t* pk = sk;
    int32_t skLen = -1;
    int32_t pkLen = -1;
    s.rc = KvPrdaEnvelopDataDecode(der.data(), static_cast<int32_t>(der.size()), &s.keyAlg,
                                   &s.cipher, &sk, &skLen, &pk, &pkLen);
    // Must return before the copying and freeing below: on this path both pointers still hold the
    // address of s, which is not a heap block.
    if (s.rc != KV_OK) {
        EXPECT_EQ(reinterpret_cast<uint8_t*>(&s), sk);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(&s), pk);
        EXPECT_EQ(-1, skLen);
        return s;
    }
    s.sessionKeyNull = sk == nullptr;
    s.sessionKey = Block(sk, skLen);
    s.priKey = Block(pk, pkLen);
    Free(&sk);
    Free(&pk);
    return s;
}

// A failed write is recorded here but does not stop the test. If no block was handed out, the
// result is empty and the later Decode fails as well.
Bytes Write(const BlkAsymKeyTag& recipient, uint32_t cipher, const BlkAsymKeyTag& key) {
    uint8_t* out = nullptr;
    int32_t len = 0;
    EXPECT_EQ(KV_OK, KvPrdaEnvelopData(&recipient, cipher, &key, &out, &len));
    Bytes b = Block(out, len);
    Free(&out);
    return b;
}

// Our own way back from an RSA-recipient envelope to the DER private key inside it.
Bytes OpenWithOurCode(const Split& s, const BlkAsymKeyTag& recipient) {
    // Large enough for the modulus of the largest RSA key the library takes, since the RSA step
    // gives back a whole padded block.
    uint8_t block[KV_RSA_MAX_MOD_LEN];
    uint32_t n = sizeof block;
    // This undoes RSA alone and leaves the PKCS#1 padding in place, so the padding is removed in a
    // step of its own, which is given the full block length n.
    EXPECT_EQ(KV_OK, KvAsymDec(&recipient, s.sessionKey.data(),
                               static_cast<int32_t>(s.sessionKey.size()), block, &n));
    uint8_t sessionKey[64];
    uint32_t keyLen = sizeof sessionKey;
    EXPECT_EQ(KV_OK, KvPaddingRemove(block, n, KV_PAD_PKCS1_ENC, n, sessionKey, &keyLen));
    uint32_t cipherBlock = 0;
    uint32_t expectedKeyLen = 0;
    // Gives the block size needed to remove the padding later, and the key length that the
    // unwrapped session key must have for this cipher.
    KvSymmGetInfo(static_cast<uint32_t>(s.cipher), &cipherBlock, &expectedKeyLen);
    EXPECT_EQ(expectedKeyLen, keyLen);
    Bytes plain(s.priKey.size());
    uint32_t plainLen = static_cast<uint32_t>(plain.size());
    EXPECT_EQ(KV_OK, KvSymmDecEcb(static_cast<uint32_t>(s.cipher), sessionKey, s.priKey.data(),
                                  static_cast<uint32_t>(s.priKey.size()), plain.data(), &plainLen));
    uint32_t derLen = plainLen;
    // The padding is removed in place, with plain as both input and output. derLen goes in as the
    // capacity and comes out as the length of the DER, which is shorter by 1 to cipherBlock bytes.
    EXPECT_EQ(KV_OK, KvPaddingRemove(plain.data(), plainLen, KV_PAD_PKCS5, cipherBlock,
                                     plain.data(), &derLen));
    plain.resize(derLen);
    return plain;
}

// Lets unique_ptr release the key on each return path of the function below.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// OpenSSL's way: PKCS#1 v1.5 decryption of the session key, then ECB with PKCS#5 padding.
Bytes OpenWithOpenssl(const Split& s, const std::string& pemPath) {
    // Any failure in this function ends in empty Bytes, which cannot equal the DER of a key, so
    // the caller's comparison reports it.
    FILE* f = std::fopen(pemPath.c_str(), "r");
    if (f == nullptr) {
        return {};
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    // 512 bytes is the modulus length of a 4096-bit key, the largest in kRsaBits. OpenSSL wants
    // room for a full modulus here even though the session key is much shorter.
    uint8_t sessionKey[512];
    size_t keyLen = sizeof sessionKey;
    // The order matters: the padding can be set only after the context is initialised for
    // decryption, and && stops the chain at the first step that fails.
    const bool opened =
        EVP_PKEY_decrypt_init(pctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(pctx, sessionKey, &keyLen, s.sessionKey.data(), s.sessionKey.size()) == 1;
    EVP_PKEY_CTX_free(pctx);
    if (!opened) {
        return {};
    }
    // Anything other than SM4 is taken as three-key triple DES, which is enough for the two
    // entries of kCiphers.
    const EVP_CIPHER* cipher = s.cipher == KV_SYMM_SM4 ? EVP_sm4_ecb() : EVP_des_ede3_ecb();
    EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
    // OpenSSL may write up to one block more than the input during an update, and 16 bytes is the
    // larger of the two block sizes.
    Bytes plain(s.priKey.size() + 16);
    int n = 0;
    int last = 0;
    // The final call checks and strips the PKCS#5 padding, which OpenSSL has switched on by
    // default. A wrong session key will therefore nearly always fail here.
    const bool ok = EVP_DecryptInit_ex(cctx, cipher, nullptr, sessionKey, nullptr) == 1 &&
                    EVP_DecryptUpdate(cctx, plain.data(), &n, s.priKey.data(),
                                      static_cast<int>(s.priKey.size())) == 1 &&
                    EVP_DecryptFinal_ex(cctx, plain.data() + n, &last) == 1;
    EVP_CIPHER_CTX_free(cctx);
    // The plaintext is what the update wrote plus what the final call added. After a failure it is
    // cut to nothing.
    plain.resize(ok ? n + last : 0);
    return plain;
}

// The key files are shared by all tests of the suite and are only read after the setup. Each RSA
// size has a PEM file for OpenSSL and a traditional DER file for our decoder, both holding the
// same key.
class Envelope : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new OpensslDir();
        ok_ = true;
        for (uint32_t bits : kRsaBits) {
            const std::string name = "rsa" + std::to_string(bits);
            // Once a command has failed, && keeps the remaining ones from running and ok_ stays
            // false.
            ok_ = ok_ &&
                  dir_->Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                            std::to_string(bits) + " -out " + name + ".pem") &&
                  dir_->Run("rsa -in " + name + ".pem -traditional -outform DER -out " + name +
                            ".der");
        }
    }

    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A fatal failure in SetUp keeps the test body from running, so no test goes on to read key
    // files that were not made.
    void SetUp() override { ASSERT_TRUE(ok_) << "the openssl command could not make the keys"; }

    // Reads the stored key, so two calls with the same size give the same key. Sm2 below makes a
    // new pair on each call.
    static BlkAsymKeyTag Rsa(uint32_t bits) {
        const Bytes der = RsaDer(bits);
        BlkAsymKeyTag key{};
        EXPECT_EQ(KV_OK, KvDerDecodePriKey(der.data(), static_cast<int32_t>(der.size()), &key));
        return key;
    }

    static Bytes RsaDer(uint32_t bits) { return dir_->Read("rsa" + std::to_string(bits) + ".der"); }
    static std::string RsaPem(uint32_t bits) {
        return dir_->Path("rsa" + std::to_string(bits) + ".pem");
    }

    static BlkAsymKeyTag Sm2() {
        BlkAsymKeyTag key{};
        // The generator reads the algorithm and the key length from the struct it fills, so they
        // are set before the call.
        key.algorithm = KV_ASYM_SM2;
        key.keyLen = KV_SM2_KEY_LEN;
        EXPECT_EQ(KV_OK, KvAsymGenKeyPair(&key));
        return key;
    }

    static OpensslDir* dir_;
    static bool ok_;
};

OpensslDir* Envelope::dir_ = nullptr;
bool Envelope::ok_ = false;

// Runs 3 recipient sizes, 2 ciphers and 4 delivered keys, 24 envelopes in all. Each is opened
// twice, by our code and by OpenSSL, so that an error shared by our writer and reader would still
// show.
TEST_F(Envelope, RsaRecipientRoundTrips) {
    const BlkAsymKeyTag sm2 = Sm2();
    for (uint32_t recipientBits : kRsaBits) {
        const BlkAsymKeyTag recipient = Rsa(recipientBits);
        for (uint32_t cipher : kCiphers) {
            // Every RSA size and an SM2 key as the key delivered.
            for (uint32_t deliveredBits : {1024u, 2048u, 4096u, 0u}) {
                SCOPED_TRACE(std::to_string(recipientBits) + " to " +
                             std::to_string(deliveredBits) + " cipher " + std::to_string(cipher));
                // A size of 0 stands for the SM2 key.
                const BlkAsymKeyTag delivered = deliveredBits ? Rsa(deliveredBits) : sm2;
                const Split s = Decode(Write(recipient, cipher, delivered));
                ASSERT_EQ(KV_OK, s.rc);
                EXPECT_EQ(KV_ASYM_RSA, s.keyAlg);
                EXPECT_EQ(static_cast<int32_t>(cipher), s.cipher);
                // An RSA ciphertext is as long as the modulus: 1024 bits give 128 bytes.
                EXPECT_EQ(recipientBits / 8, s.sessionKey.size());
                EXPECT_EQ(0u, s.priKey.size() % (cipher == KV_SYMM_SM4 ? 16 : 8));

                const Bytes der = OpenWithOurCode(s, recipient);
                BlkAsymKeyTag back{};
                ASSERT_EQ(KV_OK,
                          KvDerDecodePriKey(der.data(), static_cast<int32_t>(der.size()), &back));
                if (deliveredBits != 0) {
                    // Comparing whole structs relies on both having started from {}, so that
                    // members the decoder leaves alone match as well.
                    EXPECT_EQ(0, std::memcmp(&delivered, &back, sizeof back));
                    // The envelope must carry exactly the traditional DER that openssl wrote, byte
                    // for byte, and not merely an equivalent key.
                    EXPECT_EQ(RsaDer(deliveredBits), OpenWithOpenssl(s, RsaPem(recipientBits)));
                } else {
                    EXPECT_EQ(KV_ASYM_SM2, back.algorithm);
                    EXPECT_EQ(0, std::memcmp(delivered.sm2.d, back.sm2.d, KV_SM2_KEY_LEN));
                    // There is no key file to compare an SM2 key with, so the two ways of opening
                    // the envelope are compared with each other.
                    EXPECT_EQ(der, OpenWithOpenssl(s, RsaPem(recipientBits)));
                }
            }
        }
    }
}

// Recipient, delivered key and cipher are the same both times. ECB has no random input, so equal
// session keys would give equal encrypted private keys. The RSA blocks are no use for this, as
// their random padding makes them differ in any case.
TEST_F(Envelope, EachEnvelopeHasItsOwnSessionKey) {
    const BlkAsymKeyTag recipient = Rsa(1024);
    const BlkAsymKeyTag delivered = Rsa(1024);
    const Split a = Decode(Write(recipient, KV_SYMM_3DES_3KEY, delivered));
    const Split b = Decode(Write(recipient, KV_SYMM_3DES_3KEY, delivered));
    // Makes sure that the envelope really opens, so the difference below is not one between two
    // broken envelopes.
    EXPECT_NE(OpenWithOpenssl(a, RsaPem(1024)), Bytes());
    EXPECT_NE(a.priKey, b.priKey);
}

TEST_F(Envelope, Sm2RecipientRoundTrips) {
    const BlkAsymKeyTag recipient = Sm2();
    const BlkAsymKeyTag delivered = Sm2();
    const Bytes env = Write(recipient, 0, delivered);
    // The plaintext is x, y and d, 96 bytes. SM2 adds a 64-byte point and a 32-byte hash, which
    // makes 192 or C0, and a length above 127 needs the extra byte 81, so the header is 3 bytes
    // long.
    ASSERT_EQ(3u + 192u, env.size());
    EXPECT_EQ(Hex("0481C0"), Bytes(env.begin(), env.begin() + 3));
    const Split s = Decode(env);
    ASSERT_EQ(KV_OK, s.rc);
    EXPECT_EQ(KV_ASYM_SM2, s.keyAlg);
    // No symmetric cipher takes part in this form, so the cipher reads as 0 and the session key
    // pointer as null.
    EXPECT_EQ(0, s.cipher);
    EXPECT_TRUE(s.sessionKeyNull);
    EXPECT_TRUE(s.sessionKey.empty());
    EXPECT_EQ(Content(env), s.priKey);

    uint8_t plain[96];
    uint32_t n = sizeof plain;
    ASSERT_EQ(KV_OK, KvAsymDec(&recipient, s.priKey.data(), static_cast<int32_t>(s.priKey.size()),
                               plain, &n));
    ASSERT_EQ(96u, n);
    // The order x, y, d is part of the format: a recipient has to cut the 96 bytes at these same
    // offsets.
    EXPECT_EQ(0, std::memcmp(plain, delivered.sm2.x, 32));
    EXPECT_EQ(0, std::memcmp(plain + 32, delivered.sm2.y, 32));
    EXPECT_EQ(0, std::memcmp(plain + 64, delivered.sm2.d, 32));
}

TEST_F(Envelope, WriterRefusals) {
    const BlkAsymKeyTag rsa = Rsa(1024);
    const BlkAsymKeyTag sm2 = Sm2();
    // A named-curve key is valid for the generator but is refused by the writer both as recipient
    // and as the key delivered.
    BlkAsymKeyTag curve{};
    curve.algorithm = KV_ASYM_SECP256R1;
    ASSERT_EQ(KV_OK, KvAsymGenKeyPair(&curve));
    const struct {
        const char* what;
        const BlkAsymKeyTag* recipient;
        uint32_t cipher;
        const BlkAsymKeyTag* key;
    } cases[] = {
        {"named-curve recipient", &curve, KV_SYMM_3DES_3KEY, &rsa},
        {"single DES", &rsa, KV_SYMM_DES, &rsa},
        {"AES has no envelope identifier", &rsa, KV_SYMM_AES128, &rsa},
        {"named-curve key to an RSA recipient", &rsa, KV_SYMM_3DES_3KEY, &curve},
        {"RSA key to an SM2 recipient", &sm2, 0, &rsa},
        {"no recipient", nullptr, KV_SYMM_3DES_3KEY, &rsa},
        {"no key", &rsa, KV_SYMM_3DES_3KEY, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t sentinel = 0;
        // Starts as a non-null pointer, so that a writer which leaves it untouched is told apart
        // from one that clears it.
        uint8_t* out = &sentinel;
        int32_t len = 0;
        EXPECT_EQ(KV_ERR_INVALID_PARAM,
                  KvPrdaEnvelopData(c.recipient, c.cipher, c.key, &out, &len));
        // With both keys given, a refusal must clear the output. When a key pointer is null, only
        // the result code is checked.
        if (c.recipient != nullptr && c.key != nullptr) {
            EXPECT_EQ(nullptr, out);
        }
    }
    int32_t len = 0;
    uint8_t* out = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvPrdaEnvelopData(&rsa, KV_SYMM_3DES_3KEY, &rsa, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvPrdaEnvelopData(&rsa, KV_SYMM_3DES_3KEY, &rsa, &out, nullptr));
}

// The reader splits the envelope and decrypts nothing, so filler bytes serve as session key and
// private key.
TEST(EnvelopeSplit, MalformedEnvelopes) {
    const Bytes version = Hex("020101");
    const Bytes rsaOid = Oid("1.2.840.113549.1.1.1");
    const Bytes desOid = Oid("1.3.6.1.4.1.4929.1.7");
    const Bytes sk = Tlv(0x04, Bytes(128, 0x5A));
    const Bytes pk = Tlv(0x04, Bytes(24, 0xA5));
    // Two kinds of refusal are kept apart. Missing, empty or wrongly tagged parts give
    // KV_ERR_INVALID_PARAM, while unknown OIDs and broken DER give KV_ERR_INVALID_DATA. 3082FFFF
    // announces 65535 content bytes where 3 follow, and 048105 spends a long-form length on 5,
    // which fits in one byte.
    const struct {
        const char* what;
        Bytes der;
        uint32_t rc;
        int32_t keyAlg;
        int32_t cipher;
    } cases[] = {
        {"RSA form", Tlv(0x30, version + rsaOid + desOid + sk + pk), KV_OK, 1, 4},
        {"id-ecPublicKey reads as SM2",
         Tlv(0x30, version + Oid("1.2.840.10045.2.1") + desOid + sk + pk), KV_OK, 2, 4},
        {"SM4 cipher", Tlv(0x30, version + rsaOid + Oid("1.2.156.10197.1.301.3") + sk + pk), KV_OK,
         1, 1024},
        {"extra element after the parts", Tlv(0x30, version + rsaOid + desOid + sk + pk + version),
         KV_OK, 1, 4},
        {"SM2 form of any primitive tag", Tlv(0x03, Bytes(24, 0xA5)), KV_OK, 2, 0},
        {"four elements", Tlv(0x30, version + rsaOid + desOid + sk), KV_ERR_INVALID_PARAM, 0, 0},
        {"empty SEQUENCE", Hex("3000"), KV_ERR_INVALID_PARAM, 0, 0},
        {"key algorithm not an OID", Tlv(0x30, version + version + desOid + sk + pk),
         KV_ERR_INVALID_PARAM, 0, 0},
        {"cipher not an OID", Tlv(0x30, version + rsaOid + sk + sk + pk), KV_ERR_INVALID_PARAM, 0,
         0},
        {"unknown key algorithm", Tlv(0x30, version + Oid("1.2.3.4") + desOid + sk + pk),
         KV_ERR_INVALID_DATA, 0, 0},
        {"unknown cipher", Tlv(0x30, version + rsaOid + Oid("1.2.840.113549.3.7") + sk + pk),
         KV_ERR_INVALID_DATA, 0, 0},
        {"session key a BIT STRING",
         Tlv(0x30, version + rsaOid + desOid + Tlv(0x03, Hex("00")) + pk), KV_ERR_INVALID_PARAM, 0,
         0},
        {"private key a SEQUENCE", Tlv(0x30, version + rsaOid + desOid + sk + Tlv(0x30, pk)),
         KV_ERR_INVALID_PARAM, 0, 0},
        {"empty session key", Tlv(0x30, version + rsaOid + desOid + Hex("0400") + pk),
         KV_ERR_INVALID_PARAM, 0, 0},
        {"empty SM2 form", Hex("0400"), KV_ERR_INVALID_PARAM, 0, 0},
        {"trailing byte", Tlv(0x30, version + rsaOid + desOid + sk + pk) + Hex("00"),
         KV_ERR_INVALID_DATA, 0, 0},
        {"cut short", Hex("3082FFFF") + version, KV_ERR_INVALID_DATA, 0, 0},
        {"length not minimal", Hex("048105") + Bytes(5, 1), KV_ERR_INVALID_DATA, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Split s = Decode(c.der);
        EXPECT_EQ(c.rc, s.rc);
        // Refusals need no further checks here, because Decode has already looked at the untouched
        // outputs.
        if (c.rc == KV_OK) {
            EXPECT_EQ(c.keyAlg, s.keyAlg);
            EXPECT_EQ(c.cipher, s.cipher);
            // An expected cipher of 0 marks the SM2 form, where the whole content is the private
            // key part and there is no session key.
            EXPECT_EQ(c.cipher == 0 ? Bytes() : Content(sk), s.sessionKey);
            EXPECT_EQ(c.cipher == 0 ? Bytes(24, 0xA5) : Content(pk), s.priKey);
        }
    }
    // These variables can serve for several outputs at once because each call below is expected to
    // fail.
    int32_t a = 0;
    int32_t n = 0;
    uint8_t* p = nullptr;
    const Bytes der = Tlv(0x30, version + rsaOid + desOid + sk + pk);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPrdaEnvelopDataDecode(der.data(), 0, &a, &a, &p, &n, &p, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPrdaEnvelopDataDecode(nullptr, 9, &a, &a, &p, &n, &p, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvPrdaEnvelopDataDecode(der.data(), static_cast<int32_t>(der.size()), &a, nullptr, &p,
                                      &n, &p, &n));
}

// The GM/T 0009 fields of an SM2EnvelopedKey, element by element.
struct Gm0009 {
    // Held apart so that a test can replace, retag or drop one field before they are joined.
    std::vector<Bytes> elems;
    uint32_t rc = 0;
    int32_t cipher = -1;
    Bytes sessionKey;
    Bytes pubKey;
    Bytes priKey;

    // The fields are joined without an outer SEQUENCE, which is how this reader takes them. The
    // blocks start as null, so after a refusal the copies come out empty and the frees have
    // nothing to release.
    void Decode() {
        const Bytes run = Join(elems);
        uint8_t* blocks[3] = {nullptr, nullptr, nullptr};
        uint32_t skLen = 0;
        int32_t pubLen = 0;
        int32_t priLen = 0;
        rc = KvPrdaSm2EnvelopDataDecode(run.data(), static_cast<int32_t>(run.size()), &cipher,
                                        &blocks[0], &skLen, &blocks[1], &pubLen, &blocks[2],
                                        &priLen);
        sessionKey = Block(blocks[0], static_cast<int32_t>(skLen));
        pubKey = Block(blocks[1], pubLen);
        priKey = Block(blocks[2], priLen);
        // The loop goes by reference so that Free clears the array entry and not a copy of it.
        for (uint8_t*& b : blocks) {
            Free(&b);
        }
    }
};

// Starts from a real SM2 ciphertext, cuts it into the separate fields, and shows that what the
// reader puts together again can be decrypted.
TEST_F(Envelope, Gm0009FieldsGiveAUsableSessionKeyCipherText) {
    const BlkAsymKeyTag recipient = Sm2();
    const Bytes sessionKey = Hex("00112233445566778899AABBCCDDEEFF");
    uint8_t c1c3c2[96 + 16];
    uint32_t n = sizeof c1c3c2;
    // The output is C1 (x and y, 64 bytes), then C3 (the 32-byte hash), then C2 (as long as the
    // plaintext, here 16). The slices below depend on that order.
    ASSERT_EQ(KV_OK, KvSm2Enc(recipient.sm2.x, recipient.sm2.y, sessionKey.data(), 16, c1c3c2, &n));
    const Bytes x(c1c3c2, c1c3c2 + 32);
    const Bytes y(c1c3c2 + 32, c1c3c2 + 64);
    const Bytes c3(c1c3c2 + 64, c1c3c2 + 96);
    const Bytes c2(c1c3c2 + 96, c1c3c2 + n);
    // The 00 is the count of unused bits of the BIT STRING and the 04 marks an uncompressed point,
    // so the content is 66 bytes.
    const Bytes pub = Hex("0004") + Bytes(recipient.sm2.x, recipient.sm2.x + 32) +
                      Bytes(recipient.sm2.y, recipient.sm2.y + 32);
    // Any 32 bytes will do, since the reader hands this field out without decrypting it.
    const Bytes pri = Bytes(32, 0x77);

    // The short forms, and the forms with a leading 00 byte and a BIT STRING for C2.
    for (bool padded : {false, true}) {
        SCOPED_TRACE(padded);
        // In front of an INTEGER this byte keeps the number positive, and in a BIT STRING it
        // counts the unused bits. The reader has to drop it in both, and in the OCTET STRING of C3
        // too.
        const Bytes z = padded ? Hex("00") : Bytes();
        Gm0009 g;
        g.elems = {Oid("1.2.156.10197.1.301.3"),
                   Tlv(0x02, z + x),
                   Tlv(0x02, z + y),
                   Tlv(0x04, z + c3),
                   padded ? Tlv(0x03, z + c2) : Tlv(0x04, c2),
                   Tlv(0x03, pub),
                   Tlv(0x03, z + pri)};
        g.Decode();
        ASSERT_EQ(KV_OK, g.rc);
        EXPECT_EQ(KV_SYMM_SM4, static_cast<uint32_t>(g.cipher));
        // The reader swaps the last two parts: C3 comes before C2 in the fields, but C2 before C3
        // in the result. With 16 bytes of C2 that is 64 + 16 + 32 = 112 bytes.
        EXPECT_EQ(x + y + c2 + c3, g.sessionKey);
        EXPECT_EQ(Bytes(pub.begin() + 2, pub.end()), g.pubKey);
        EXPECT_EQ(pri, g.priKey);
        uint8_t back[16];
        uint32_t backLen = sizeof back;
        // The order must be named here, because the ciphertext no longer has the C1C3C2 order that
        // KvSm2Enc wrote.
        ASSERT_EQ(KV_OK, KvSm2DecWithMode(recipient.sm2.d, g.sessionKey.data(),
                                          static_cast<uint32_t>(g.sessionKey.size()), back,
                                          &backLen, KV_SM2_ORDER_C1C2C3));
        EXPECT_EQ(sessionKey, Bytes(back, back + backLen));
    }
}

TEST(EnvelopeGm0009, MalformedFields) {
    // Each field is filled with a value of its own, so a mix-up between fields would show. The
    // index used by the changes below is the position here: 0 cipher, 1 x, 2 y, 3 C3, 4 C2, 5
    // public key, 6 private key.
    const std::vector<Bytes> good = {
        Oid("1.3.6.1.4.1.4929.1.7"), Tlv(0x02, Bytes(32, 1)), Tlv(0x02, Bytes(32, 2)),
        Tlv(0x04, Bytes(32, 3)),     Tlv(0x04, Bytes(16, 4)), Tlv(0x03, Hex("0004") + Bytes(64, 5)),
        Tlv(0x03, Bytes(32, 6))};
    // The longest C2 accepted here, 416 bytes, makes a session key block of 64 + 416 + 32 = 512
    // bytes. Changes to byte 0 of an element replace its tag and leave the rest well formed. In
    // 030100 the one content byte is the count of unused bits, so C2 itself is empty.
    const struct {
        const char* what;
        std::function<void(std::vector<Bytes>&)> change;
        uint32_t rc;
    } cases[] = {
        {"as made", [](std::vector<Bytes>&) {}, KV_OK},
        {"C2 of 416 bytes", [](std::vector<Bytes>& e) { e[4] = Tlv(0x04, Bytes(416, 4)); }, KV_OK},
        {"bytes after the last field", [](std::vector<Bytes>& e) { e.push_back(Hex("0500")); },
         KV_OK},
        {"C2 of 418 bytes", [](std::vector<Bytes>& e) { e[4] = Tlv(0x04, Bytes(418, 4)); },
         KV_ERR_BUFFER_TOO_SMALL},
        {"C2 empty", [](std::vector<Bytes>& e) { e[4] = Hex("030100"); }, KV_ERR_INVALID_DATA},
        {"C2 an INTEGER", [](std::vector<Bytes>& e) { e[4][0] = 0x02; }, KV_ERR_INVALID_DATA},
        {"x empty", [](std::vector<Bytes>& e) { e[1] = Hex("0200"); }, KV_ERR_INVALID_DATA},
        {"y of 34 bytes", [](std::vector<Bytes>& e) { e[2] = Tlv(0x02, Bytes(34, 1)); },
         KV_ERR_INVALID_DATA},
        {"y an OCTET STRING", [](std::vector<Bytes>& e) { e[2][0] = 0x04; }, KV_ERR_INVALID_DATA},
        {"C3 of 31 bytes", [](std::vector<Bytes>& e) { e[3] = Tlv(0x04, Bytes(31, 1)); },
         KV_ERR_INVALID_DATA},
        {"public key of 65 bytes",
         [](std::vector<Bytes>& e) { e[5] = Tlv(0x03, Hex("04") + Bytes(64, 5)); },
         KV_ERR_INVALID_DATA},
        {"private key of 31 bytes", [](std::vector<Bytes>& e) { e[6] = Tlv(0x03, Bytes(31, 6)); },
         KV_ERR_INVALID_DATA},
        {"no private key", [](std::vector<Bytes>& e) { e.pop_back(); }, KV_ERR_INVALID_DATA},
        {"last field cut", [](std::vector<Bytes>& e) { e.back().pop_back(); }, KV_ERR_INVALID_DATA},
        {"unknown cipher", [](std::vector<Bytes>& e) { e[0] = Oid("1.2.3.4"); },
         KV_ERR_INVALID_DATA},
        {"cipher not an OID", [](std::vector<Bytes>& e) { e[0] = Hex("020101"); },
         KV_ERR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Gm0009 g;
        // A fresh copy for each case, so that one change does not carry over into the next.
        g.elems = good;
        c.change(g.elems);
        g.Decode();
        EXPECT_EQ(c.rc, g.rc);
        if (c.rc == KV_OK) {
            EXPECT_EQ(KV_SYMM_3DES_3KEY, static_cast<uint32_t>(g.cipher));
            // C3 is the last part of the block whatever the length of C2, so it is looked for from
            // the end.
            EXPECT_EQ(Content(g.elems[3]), Bytes(g.sessionKey.end() - 32, g.sessionKey.end()));
            EXPECT_EQ(64u, g.pubKey.size());
            EXPECT_EQ(Content(good[6]), g.priKey);
        } else {
            // A refusal must leave nothing behind, even when it is the last field that is wrong
            // and the earlier ones could be read.
            EXPECT_EQ(-1, g.cipher);
            EXPECT_TRUE(g.sessionKey.empty() && g.pubKey.empty() && g.priKey.empty());
        }
    }
    // DER writes an INTEGER without its leading zero bytes: a coordinate below 2^248 comes in
    // 31 bytes or fewer and is read back right-aligned.
    Gm0009 g;
    g.elems = good;
    g.elems[1] = Tlv(0x02, Bytes(31, 1));
    g.elems[2] = Tlv(0x02, Hex("7F"));
    g.Decode();
    ASSERT_EQ(KV_OK, g.rc);
    // Both coordinates are filled up to 32 bytes from the left: one zero byte before the 31 bytes
    // of x, and 31 zero bytes before the single 7F of y. Without that, y and all that follows
    // would sit at the wrong offset.
    EXPECT_EQ(Hex("00") + Bytes(31, 1) + Bytes(31, 0) + Hex("7F"),
              Bytes(g.sessionKey.begin(), g.sessionKey.begin() + 64));

    const Bytes run = Join(good);
    int32_t a = 0;
    uint32_t u = 0;
    uint8_t* p = nullptr;
    // A zero length and a missing output are argument errors, even though the fields themselves
    // are well formed.
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvPrdaSm2EnvelopDataDecode(run.data(), 0, &a, &p, &u, &p, &a, &p, &a));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvPrdaSm2EnvelopDataDecode(run.data(), static_cast<int32_t>(run.size()), &a, &p, &u,
                                         &p, &a, nullptr, &a));
}

}  // namespace
