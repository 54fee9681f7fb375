// Token key operations on simulated tokens of both variants, every result checked with
// OpenSSL: RSA and SM2 keys of a container (generated and imported), outside keys in the
// temporary files, temporary key pairs, and SM2 key agreement in both roles.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <algorithm>
#include <memory>

#include "KvSimPkCrypto.h"
#include "KvSimSm2Agree.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/card/Skf2EccKey.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/card/Skf2Pin.h"
#include "skf2/card/Skf2RsaKey.h"
#include "Skf2SimToken.h"

using namespace Skf2Test;
using KvSim::SimPkey;

namespace {

constexpr uint16_t kApp = 0xAD01;
constexpr uint16_t kContainer = 0xDF12;  // container 2 of application 0

Bytes BnParam(const EVP_PKEY* key, const char* name) {
    // OpenSSL allocates the number because the pointer starts as null, so it has to be freed here.
    // The result has no leading zero bytes and is empty when the key lacks the parameter.
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) {
        return {};
    }
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// A big-endian number at the start of a field of `width` bytes, left-padded to `width`.
void PutLeading(uint8_t* field, const Bytes& value, size_t width) {
    const Bytes fitted = KvSim::FitLeft(value, width);
    std::copy(fitted.begin(), fitted.end(), field);
}

CSP_RSA_PRIVATE_KEY RsaKeyOf(EVP_PKEY* key, unsigned bits) {
    CSP_RSA_PRIVATE_KEY k = {};
    k.bits = bits;
    // For 2048 bits the modulus takes 256 bytes and each CRT part 128. Numbers that come out
    // shorter are padded on the left, or the card would read them shifted; 65537 becomes 00 01 00
    // 01. The private exponent is not part of this structure.
    const size_t n = bits / 8;
    PutLeading(k.modulus, BnParam(key, OSSL_PKEY_PARAM_RSA_N), n);
    PutLeading(k.publicExponent, BnParam(key, OSSL_PKEY_PARAM_RSA_E), 4);
    PutLeading(k.prime1, BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1), n / 2);
    PutLeading(k.prime2, BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2), n / 2);
    PutLeading(k.exponent1, BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1), n / 2);
    PutLeading(k.exponent2, BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), n / 2);
    PutLeading(k.coefficient, BnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1), n / 2);
    return k;
}

CSP_RSA_PUBLIC_KEY PublicOf(const CSP_RSA_PRIVATE_KEY& k) {
    CSP_RSA_PUBLIC_KEY p = {};
    // The size has to be carried over, as OsslPublic uses it to tell how much of the modulus field
    // is in use.
    p.bits = k.bits;
    std::copy(std::begin(k.modulus), std::end(k.modulus), p.modulus);
    std::copy(std::begin(k.publicExponent), std::end(k.publicExponent), p.publicExponent);
    return p;
}

SimPkey OsslPublic(const CSP_RSA_PUBLIC_KEY& k) {
    return KvSim::RsaPublic(Bytes(k.modulus, k.modulus + k.bits / 8),
                            Bytes(k.publicExponent, k.publicExponent + 4));
}

// The private key a temporary pair makes, its private exponent computed from the primes; null
// when the parts do not belong together.
SimPkey OsslPrivate(const CSP_RSA_PRIVATE_KEY& k) {
    // bits must be set by the caller, since the length of every part but the exponent is derived
    // from it.
    const size_t n = k.bits / 8;
    const Bytes p(k.prime1, k.prime1 + n / 2), q(k.prime2, k.prime2 + n / 2);
    const Bytes e(k.publicExponent, k.publicExponent + 4);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bp = BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr);
    BIGNUM* bq = BN_bin2bn(q.data(), static_cast<int>(q.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    BIGNUM* phi = BN_new();
    // The exponent is the inverse of e modulo (p - 1)(q - 1). With p = 11, q = 5 and e = 3 the
    // modulus is 40 and d is 27, as 3 × 27 = 81 = 2 × 40 + 1.
    BN_sub_word(bp, 1);
    BN_sub_word(bq, 1);
    BN_mul(phi, bp, bq, ctx);
    BIGNUM* d = BN_mod_inverse(nullptr, be, phi, ctx);
    // There is no inverse when e shares a factor with the product. d is then null and the bytes
    // stay empty; BN_free accepts the null in the loop below.
    Bytes dBytes(d != nullptr ? static_cast<size_t>(BN_num_bytes(d)) : 0);
    if (d != nullptr) {
        BN_bn2bin(d, dBytes.data());
    }
    for (BIGNUM* b : {bp, bq, be, phi, d}) {
        BN_free(b);
    }
    BN_CTX_free(ctx);
    // The order is fixed by RsaPrivate's array argument: modulus, public and private exponent, the
    // two primes, their CRT exponents, and the coefficient.
    const Bytes parts[8] = {Bytes(k.modulus, k.modulus + n),
                            e,
                            dBytes,
                            p,
                            q,
                            Bytes(k.exponent1, k.exponent1 + n / 2),
                            Bytes(k.exponent2, k.exponent2 + n / 2),
                            Bytes(k.coefficient, k.coefficient + n / 2)};
    return KvSim::RsaPrivate(parts);
}

// X || Y || C2 || C3, the card's SM2 ciphertext, from OpenSSL's parts and back.
Bytes CardCipher(const KvSim::BlkSimSm2CipherTag& c) {
    return Cat(Cat(c.c1, c.c2), c.c3);
}

KvSim::BlkSimSm2CipherTag OsslCipherOf(const Bytes& card) {
    // The split works from both ends, 64 bytes of point in front and 32 of hash behind, so the
    // middle may have any length. For a 40-byte message the 136 bytes give C2 at 64 to 103. The
    // input must hold at least 96 bytes.
    KvSim::BlkSimSm2CipherTag c;
    c.c1.assign(card.begin(), card.begin() + 64);
    c.c2.assign(card.begin() + 64, card.end() - 32);
    c.c3.assign(card.end() - 32, card.end());
    return c;
}

// Gives each test a simulated token of the variant named by the parameter, with a connection that
// has already entered the container. Tests therefore share no keys or files.
class Skf2KeysSim : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Skf2SimReady());
        token_ = std::make_unique<CSkf2SimToken>("7-2", GetParam(),
                                                 "app=APP userpin=123456 adminpin=12345678");
        ASSERT_TRUE(token_->ok()) << token_->reply();
        connection_ = std::make_unique<CSkf2Connection>(token_->serial());
        ASSERT_NE(nullptr, h());
        EnterContainer(h());
    }

    // The SKF layer's steps before a key operation: application, PIN, container.
    static void EnterContainer(zr_handle* h) {
        // The order matters: the application is selected before its PIN is verified, and the PIN
        // is verified before the container is made. The function is static and takes the handle so
        // that the agreement test can prepare a second token too.
        ASSERT_EQ(0, Select_File(h, 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(Skf2SelectDf(h, kApp));
        ASSERT_EQ(0, ZQ_VerifyUserPwd(h, "123456", nullptr));
        ASSERT_EQ(0, ZQ_CreateCON(h, kContainer));
    }

    zr_handle* h() const { return connection_->get(); }

    // Declared ahead of the connection, so it is destroyed after it and the token outlives the
    // handle that uses it.
    std::unique_ptr<CSkf2SimToken> token_;
    std::unique_ptr<CSkf2Connection> connection_;
};

TEST_P(Skf2KeysSim, RsaPairOfTheContainer) {
    for (const int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        const int k = bits / 8;
        // The key files have to be there before a pair can be generated into them.
        ASSERT_EQ(0, ZQ_CreateRSAFile(h(), bits));
        CSP_RSA_PUBLIC_KEY generated = {};
        ASSERT_EQ(0, ZQ_GenerateRsaKey(h(), bits, 1, &generated));
        CSP_RSA_PUBLIC_KEY exported = {};
        // The size is given here in units of 1024 bits, as in the signing call below, whereas
        // generation takes the bits themselves. The following 1 picks the signing pair, the one
        // just generated.
        ASSERT_EQ(0, ZQ_ExportPubRsaKey(h(), bits == 1024 ? 1 : 2, 1, &exported));
        EXPECT_EQ(Bytes(generated.modulus, generated.modulus + k),
                  Bytes(exported.modulus, exported.modulus + k));
        const SimPkey pub = OsslPublic(generated);
        ASSERT_NE(nullptr, pub);
        EXPECT_EQ(Hex("00010001"), Bytes(generated.publicExponent, generated.publicExponent + 4));

        // A signature of a SHA-256 DigestInfo, verified by OpenSSL.
        const Bytes digest = OsslDigest("SHA256", Random(100));
        // The 19 prefix bytes name SHA-256 and announce 32 bytes of digest, 51 in total. The
        // caller supplies this DigestInfo, and the signature comes back as long as the modulus.
        const Bytes info = Cat(Hex("3031300d060960864801650304020105000420"), digest);
        Bytes sig(static_cast<size_t>(k));
        int len = 0;
        ASSERT_EQ(0, ZQ_PrivateRsaSign(h(), bits / 1024, info.data(), static_cast<int>(info.size()),
                                       sig.data(), &len));
        EXPECT_EQ(k, len);
        EXPECT_TRUE(KvSim::RsaVerifyDigest(pub.get(), "SHA256", digest, sig));

        // The signing pair decrypts what OpenSSL enciphered to its public key.
        const Bytes secret = Random(16);
        Bytes block;
        ASSERT_TRUE(KvSim::RsaRawPublic(pub.get(), KvSim::PadType2(secret, static_cast<size_t>(k)),
                                        &block));
        Bytes plain(static_cast<size_t>(k));
        // The argument before the output selects padding removal. With 1 the result is the 16-byte
        // secret; with 0, in the next call, it is the whole block of k bytes, which still starts
        // with 00 02.
        ASSERT_EQ(0, ZQ_PrivateRsaDecrypt(h(), 1, block.data(), k, 1, plain.data(), &len));
        EXPECT_EQ(secret, Bytes(plain.begin(), plain.begin() + len));
        ASSERT_EQ(0, ZQ_PrivateRsaDecrypt(h(), 1, block.data(), k, 0, plain.data(), &len));
        EXPECT_EQ(k, len);
        EXPECT_EQ(Bytes({0x00, 0x02}), Bytes(plain.begin(), plain.begin() + 2));
    }
}

TEST_P(Skf2KeysSim, ImportedRsaPair) {
    ASSERT_EQ(0, ZQ_CreateRSAFile(h(), 2048));
    const SimPkey key = KvSim::RsaGenerate(2048);
    const CSP_RSA_PRIVATE_KEY k = RsaKeyOf(key.get(), 2048);
    // The 0 addresses the other pair of the container, not the signing pair of the test above, and
    // the same number is used for the export and the decryption.
    ASSERT_EQ(0, ZQ_ImportRsaKey(h(), 0, k));
    CSP_RSA_PUBLIC_KEY exported = {};
    ASSERT_EQ(0, ZQ_ExportPubRsaKey(h(), 2, 0, &exported));
    EXPECT_EQ(Bytes(k.modulus, k.modulus + 256), Bytes(exported.modulus, exported.modulus + 256));
    const Bytes secret = Random(32);
    Bytes block;
    // The raw public operation uses the key made outside the card, so decryption succeeds only if
    // the private parts were imported intact.
    ASSERT_TRUE(KvSim::RsaRawPublic(key.get(), KvSim::PadType2(secret, 256), &block));
    Bytes plain(256);
    int len = 0;
    ASSERT_EQ(0, ZQ_PrivateRsaDecrypt(h(), 0, block.data(), 256, 1, plain.data(), &len));
    EXPECT_EQ(secret, Bytes(plain.begin(), plain.begin() + len));
}

TEST_P(Skf2KeysSim, OutsideRsaKeys) {
    for (const unsigned bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        const int k = static_cast<int>(bits / 8);
        const SimPkey key = KvSim::RsaGenerate(bits);
        const CSP_RSA_PRIVATE_KEY priv = RsaKeyOf(key.get(), bits);
        const CSP_RSA_PUBLIC_KEY pub = PublicOf(priv);

        // OpenSSL's signature verifies; a changed one does not.
        const Bytes data = Random(36);
        Bytes sig;
        ASSERT_TRUE(
            KvSim::RsaRawPrivate(key.get(), KvSim::PadType1(data, static_cast<size_t>(k)), &sig));
        EXPECT_EQ(0, ZQ_TempPublicRsaVerify(h(), pub, data.data(), 36, sig.data(), k));
        // One flipped bit is enough to ruin the block that the public operation recovers, so the
        // same call must now fail.
        sig[5] ^= 1;
        EXPECT_EQ(-1, ZQ_TempPublicRsaVerify(h(), pub, data.data(), 36, sig.data(), k));

        // Our encryption opens with OpenSSL; OpenSSL's with our CRT key.
        const Bytes secret = Random(24);
        Bytes cipher(static_cast<size_t>(k));
        int len = 0;
        ASSERT_EQ(0, ZQ_TempPublicRsaEncrypt(h(), pub, secret.data(), 24, cipher.data(), &len));
        Bytes block, opened;
        // The raw operation returns the full block, whose type 2 padding is then checked and
        // removed on the OpenSSL side.
        ASSERT_TRUE(KvSim::RsaRawPrivate(key.get(), cipher, &block));
        ASSERT_TRUE(KvSim::UnpadType2(block, &opened));
        EXPECT_EQ(secret, opened);
        ASSERT_TRUE(KvSim::RsaRawPublic(key.get(), KvSim::PadType2(secret, static_cast<size_t>(k)),
                                        &block));
        Bytes plain(static_cast<size_t>(k));
        // priv holds the primes and CRT values but no private exponent, so the card has to work
        // from those parts.
        ASSERT_EQ(0, ZQ_TempPrivateRsaDecrypt(h(), priv, block.data(), k, plain.data(), &len));
        EXPECT_EQ(secret, Bytes(plain.begin(), plain.begin() + len));
    }
}

TEST_P(Skf2KeysSim, TemporaryRsaPair) {
    for (const int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        CSP_RSA_PRIVATE_KEY k = {};
        ASSERT_EQ(0, ZQ_GenerateTempRSA(h(), bits, &k));
        // OsslPrivate and PublicOf take their lengths from this field, so it is set here whatever
        // the call left in it.
        k.bits = static_cast<uint32_t>(bits);
        const SimPkey key = OsslPrivate(k);
        ASSERT_NE(nullptr, key) << "the parts make one key";
        const Bytes digest = OsslDigest("SHA1", Random(10));
        // Signing uses the private parts and verifying the public ones, so a modulus that did not
        // belong to the primes would show up here.
        const Bytes sig = KvSim::RsaSignDigest(key.get(), "SHA1", digest);
        EXPECT_TRUE(KvSim::RsaVerifyDigest(OsslPublic(PublicOf(k)).get(), "SHA1", digest, sig));
    }
}

TEST_P(Skf2KeysSim, Sm2PairOfTheContainer) {
    ASSERT_EQ(0, ZQ_CreateECCFile(h()));
    // An SM2 public key is X followed by Y, 32 bytes each, with no leading format byte.
    Bytes pub(64);
    int len = 0;
    ASSERT_EQ(0, ZQ_GenerateEccKey(h(), 1, pub.data(), &len));
    EXPECT_EQ(64, len);
    Bytes exported(64);
    ASSERT_EQ(0, ZQ_ExportPubEccKey(h(), 1, exported.data(), &len));
    EXPECT_EQ(pub, exported);
    const SimPkey key = KvSim::Sm2Public(pub);
    ASSERT_NE(nullptr, key);
    const Bytes digest = OsslDigest("SM3", Random(50));
    Bytes sig(64);
    // The card signs the 32-byte digest as given; hashing is done beforehand, and the same digest
    // goes to OpenSSL for the check.
    ASSERT_EQ(0, ZQ_PrivateEccSign(h(), digest.data(), 32, sig.data(), &len));
    EXPECT_TRUE(KvSim::Sm2VerifyDigest(key.get(), digest, sig));

    // The exchange pair, imported, decrypts OpenSSL's ciphertext.
    const SimPkey exchange = KvSim::Sm2Generate();
    const Bytes xy = KvSim::Sm2PublicXY(exchange.get()),
                d = KvSim::Sm2PrivateScalar(exchange.get());
    // The number 0 selects the exchange pair, while 1 was the signing pair above. The public point
    // goes in along with the private scalar.
    ASSERT_EQ(0, ZQ_ImportEccKey(h(), 0, xy.data(), 64, d.data(), 32));
    const Bytes message = Random(40);
    KvSim::BlkSimSm2CipherTag c;
    ASSERT_TRUE(KvSim::Sm2Encrypt(exchange.get(), message, &c));
    const Bytes cipher = CardCipher(c);
    // A null output asks for the plaintext length, which is the ciphertext's 136 bytes less 64 of
    // point and 32 of hash, so 40.
    ASSERT_EQ(0, ZQ_PrivateEccDecrypt(h(), 0, cipher.data(), static_cast<int>(cipher.size()),
                                      nullptr, &len));
    EXPECT_EQ(40, len);
    Bytes plain(40);
    ASSERT_EQ(0, ZQ_PrivateEccDecrypt(h(), 0, cipher.data(), static_cast<int>(cipher.size()),
                                      plain.data(), &len));
    EXPECT_EQ(message, plain);
}

TEST_P(Skf2KeysSim, OutsideSm2Keys) {
    const SimPkey key = KvSim::Sm2Generate();
    const Bytes xy = KvSim::Sm2PublicXY(key.get()), d = KvSim::Sm2PrivateScalar(key.get());
    const Bytes digest = OsslDigest("SM3", Random(20));
    Bytes sig(64);
    int len = 0;
    ASSERT_EQ(0, ZQ_TempPrivateEccSign(h(), d.data(), 32, digest.data(), 32, sig.data(), &len));
    EXPECT_TRUE(KvSim::Sm2VerifyDigest(key.get(), digest, sig));

    const Bytes theirs = KvSim::Sm2SignDigest(key.get(), digest);
    EXPECT_EQ(0, ZQ_TempPublicEccVerify(h(), xy.data(), 64, digest.data(), 32, theirs.data(), 64));
    Bytes wrong = theirs;
    // Byte 40 lies in the second half of the 64-byte signature, so the value stays well-formed in
    // length and fails in the verification itself.
    wrong[40] ^= 1;
    // Standard error is captured to check the failure message. A position of 0 means that the
    // message comes first, so nothing may be printed ahead of it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ZQ_TempPublicEccVerify(h(), xy.data(), 64, digest.data(), 32, wrong.data(), 64));
    EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find(
                      "ZQ_TempPublicEccVerify end, ECC_Verify failed, sw="));

    // The ciphertext is 96 bytes longer than the message. 160 makes it 256 bytes, one more than a
    // one-byte length can express.
    for (const size_t n : {1, 100, 160}) {
        SCOPED_TRACE(n);
        const Bytes message = Random(n);
        Bytes cipher(n + 96);
        ASSERT_EQ(0, ZQ_TempPublicEccEncrypt(h(), xy.data(), 64, message.data(),
                                             static_cast<int>(n), cipher.data(), &len));
        ASSERT_EQ(static_cast<int>(n + 96), len);
        Bytes opened;
        // Both directions are needed: the card's ciphertext opened by OpenSSL checks the order of
        // its parts, and OpenSSL's opened by the card checks that the card reads the same order.
        ASSERT_TRUE(KvSim::Sm2Decrypt(key.get(), OsslCipherOf(cipher), &opened));
        EXPECT_EQ(message, opened);
        KvSim::BlkSimSm2CipherTag c;
        ASSERT_TRUE(KvSim::Sm2Encrypt(key.get(), message, &c));
        const Bytes theirsCipher = CardCipher(c);
        Bytes plain(n);
        ASSERT_EQ(
            0, ZQ_TempPrivateEccDecrypt(h(), d.data(), 32, theirsCipher.data(),
                                        static_cast<int>(theirsCipher.size()), plain.data(), &len));
        EXPECT_EQ(message, plain);
    }
}

TEST_P(Skf2KeysSim, TemporarySm2Pair) {
    Bytes pub(64), priv(32);
    int pubLen = 0, privLen = 0;
    ASSERT_EQ(0, ZQ_GenerateTempEccKey(h(), pub.data(), &pubLen, priv.data(), &privLen));
    EXPECT_EQ(64, pubLen);
    EXPECT_EQ(32, privLen);
    // The public point is computed again from the private scalar, which proves that the two halves
    // belong together.
    EXPECT_EQ(pub, KvSim::Sm2PublicXY(KvSim::Sm2Private(priv).get()));
}

// Two tokens, each with a known signing pair, agree on a key in both roles; the key is what
// the GM/T 0003 exchange computed with OpenSSL gives.
TEST_P(Skf2KeysSim, KeyAgreementInBothRoles) {
    const CSkf2SimToken second("7-3", GetParam(), "app=APP userpin=123456 adminpin=12345678");
    ASSERT_TRUE(second.ok());
    const CSkf2Connection other(second.serial());
    ASSERT_NE(nullptr, other.get());
    EnterContainer(other.get());
    // One side of the agreement: its connection, identity, long-term pair and temporary pair. The
    // temporary buffers have their full size from the start because the card call writes straight
    // into them.
    struct Party {
        Party(zr_handle* conn, Bytes ident) : h(conn), key(KvSim::Sm2Generate()), id(ident) {}
        zr_handle* h;
        SimPkey key;
        Bytes id;
        Bytes xy, d, tempPub = Bytes(64), tempPriv = Bytes(32);
    };
    // The identities differ in length, 16 and 20 bytes, so mixing up the two lengths would change
    // the result.
    Party a(h(), Hex("31323334353637383132333435363738")), b(other.get(), Random(20));
    for (Party* p : {&a, &b}) {
        p->xy = KvSim::Sm2PublicXY(p->key.get());
        p->d = KvSim::Sm2PrivateScalar(p->key.get());
        ASSERT_EQ(0, ZQ_CreateECCFile(p->h));
        // The long-term pair is made outside and imported as the signing pair, because the
        // reference calculation below needs a's private scalar, which a pair generated in the card
        // would not give.
        ASSERT_EQ(0, ZQ_ImportEccKey(p->h, 1, p->xy.data(), 64, p->d.data(), 32));
        int pl = 0, sl = 0;
        ASSERT_EQ(0, ZQ_GenerateTempEccKey(p->h, p->tempPub.data(), &pl, p->tempPriv.data(), &sl));
    }
    Bytes keyA(16), keyB(16);
    int len = 0;
    // Each side passes its own identity and temporary pair, then the other's identity, public key
    // and temporary public key. Its own long-term key is not an argument; it is used from the
    // container.
    ASSERT_EQ(
        0, ZQ_GenerateAgreeKey(a.h, 0, a.id.data(), static_cast<int>(a.id.size()), a.tempPub.data(),
                               a.tempPriv.data(), b.id.data(), static_cast<int>(b.id.size()),
                               b.xy.data(), b.tempPub.data(), keyA.data(), &len));
    EXPECT_EQ(16, len);
    ASSERT_EQ(0, ZQ_GenerateAgreeKey_Ex(b.h, 0, b.id.data(), static_cast<int>(b.id.size()),
                                        b.tempPub.data(), b.tempPriv.data(), a.id.data(),
                                        static_cast<int>(a.id.size()), a.xy.data(),
                                        a.tempPub.data(), keyB.data(), &len));
    EXPECT_EQ(keyA, keyB);
    Bytes reference;
    // The reference is computed from a's private values. The Z values, hashes over a party's
    // identity and public key, go in with a's first, as a is the initiator; swapping them would
    // give another key.
    ASSERT_TRUE(KvSim::Sm2AgreeKey(a.d, a.tempPriv, a.tempPub, b.xy, b.tempPub,
                                   KvSim::Sm2Z(a.xy, a.id), KvSim::Sm2Z(b.xy, b.id), 16,
                                   &reference));
    EXPECT_EQ(reference, keyA);
}

TEST_P(Skf2KeysSim, CommandsInTheCardsLog) {
    ASSERT_EQ(0, ZQ_CreateECCFile(h()));
    Bytes pub(64);
    int len = 0;
    ASSERT_EQ(0, ZQ_GenerateEccKey(h(), 1, pub.data(), &len));
    const Bytes digest = Random(32);
    Bytes sig(64);
    // Setting up the container and generating the pair also left commands in the log. Clearing it
    // here leaves the two that belong to the signature.
    token_->ClearLog();
    ASSERT_EQ(0, ZQ_PrivateEccSign(h(), digest.data(), 32, sig.data(), &len));
    const std::vector<std::string> log = token_->Log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("00A4020002000D -> 9000", log[0]);
    // The command carries the 32-byte digest (Lc 0x20) and asks for a 64-byte signature (Le 0x40).
    // The token's log is in upper case and ToHex gives lower case, hence the conversion of both
    // strings.
    std::string command = ToHex(Cat(Cat(Hex("803c400020"), digest), Hex("40")));
    std::transform(command.begin(), command.end(), command.begin(), ::toupper);
    std::string answer = ToHex(sig);
    std::transform(answer.begin(), answer.end(), answer.begin(), ::toupper);
    EXPECT_EQ(command + " -> " + answer + "9000", log[1]);
}

// Runs every test above once per variant; the string reaches the simulated token through GetParam.
INSTANTIATE_TEST_SUITE_P(Variants, Skf2KeysSim, ::testing::Values("bulk", "hid"));

}  // namespace
