// Key pairs in containers: generation on either side, the public key, signing and the tagged
// private-key operations, deletion, and plain and enveloped imports. OpenSSL checks every
// signature and builds every key the host would import.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "KvSimCardCrypto.h"
#include "KvSimKeyFixture.h"
#include "KvSimPkCrypto.h"
#include "KvSimVerify.h"

namespace KvSim {
namespace {

using Apdu::Be32;
using Apdu::Cat;
using Apdu::Extended;
using Apdu::Tagged1;
using Apdu::Tagged2;

constexpr uint8_t kSigning = 1;
constexpr uint8_t kExchange = 0;

class KeyTest : public CKvSimKeyTest {
protected:
    // 80 88: u32 bits, then the key; as an OpenSSL public key.
    SimPkey PublicKey(uint8_t side) {
        const BlkSimAnswerTag a =
            Run(Extended({0x80, 0x88, static_cast<uint8_t>(side == kExchange ? 1 : 0), 0}, Ids()));
        EXPECT_EQ(a.sw, 0x9000);
        if (a.data.size() < 4 + 64) {
            return nullptr;
        }
        const size_t bits = static_cast<size_t>(a.data[2] << 8 | a.data[3]);
        if (bits == 256) {
            return Sm2Public(Bytes(a.data.begin() + 4, a.data.end()));
        }
        return RsaPublic(Bytes(a.data.begin() + 4, a.data.end() - 4),
                         Bytes(a.data.end() - 4, a.data.end()));
    }
    // 80 33 ED in the short or extended form, after app cnt 00 side.
    BlkSimAnswerTag PrivateOp(uint8_t side, const Bytes& rest) {
        return Run(Tagged2(0xED, Cat({Ids(), {0x00, side}, rest})));
    }
};

TEST_F(KeyTest, RsaSigningKeyGeneratedSignsWhatOpenSslVerifies) {
    const BlkSimAnswerTag gen = Run(Extended({0x80, 0x54, 0, 0}, Cat({Ids(), {0x08, 0x00}})));
    ASSERT_EQ(gen.sw, 0x9000);
    ASSERT_EQ(gen.data.size(), 256u);
    SimPkey pub = PublicKey(kSigning);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(RsaModulus(pub.get()), gen.data);

    const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const Bytes digest = Digest("SHA256", message);
    // P1 01: the card makes the DigestInfo; P1 02: the host padded the block.
    const Bytes prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const BlkSimAnswerTag byCard = Run(Extended({0x80, 0x58, 0x01, 0x03}, Cat({Ids(), digest})));
    const BlkSimAnswerTag byHost =
        Run(Extended({0x80, 0x58, 0x02, 0x03}, Cat({Ids(), PadType1(Cat({prefix, digest}), 256)})));
    ASSERT_EQ(byCard.sw, 0x9000);
    ASSERT_EQ(byHost.sw, 0x9000);
    EXPECT_TRUE(RsaVerifies(pub.get(), message, byCard.data));
    EXPECT_EQ(byHost.data, byCard.data);

    // The container now says RSA with a signing key pair of 2,048 bits.
    const Bytes info = Run(Apdu::CntInfo(app_, "C")).data;
    ASSERT_EQ(info.size(), 19u);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[4], 1);
    EXPECT_EQ(info[8], 0);
    EXPECT_EQ(Bytes(info.begin() + 11, info.begin() + 15), Be32(2048));
}

TEST_F(KeyTest, KeyCommandsRefuseWhatTheyCannotDo) {
    const Bytes gen = Extended({0x80, 0x54, 0, 0}, Cat({Ids(), {0x04, 0x00}}));
    struct {
        const char* what;
        Bytes apdu;
        uint16_t sw;
    } const cases[] = {
        {"RSA of 1,025 bits", Extended({0x80, 0x54, 0, 0}, Cat({Ids(), {0x04, 0x01}})), 0x6A80},
        {"SM2 of 512 bits", Extended({0x80, 0x70, 0, 0}, Cat({Ids(), Be32(512)})), 0x6A80},
        {"no exchange key to read", Extended({0x80, 0x88, 1, 0}, Ids()), 0x6A82},
        {"no key to sign with", Extended({0x80, 0x74, 2, 0}, Cat({Ids(), Bytes(32, 1)})), 0x6A82},
        {"no such container", Extended({0x80, 0x88, 0, 0}, Apdu::Ids(app_, 99)), 0x6A82},
        {"EA side code 3", Tagged1(0xEA, Cat({Ids(), {0, 0, 0x81, 3}})), 0x6A80},
        {"80 58 P1 3", Extended({0x80, 0x58, 3, 3}, Cat({Ids(), Bytes(32, 1)})), 0x6A86},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sw(c.apdu), c.sw) << c.what;
    }
    // Without the user PIN nothing is generated.
    ASSERT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    EXPECT_EQ(Sw(gen), 0x6982);
}

TEST_F(KeyTest, Sm2KeysSignAndDecryptOnEitherSide) {
    const BlkSimAnswerTag gen = Run(Extended({0x80, 0x70, 0, 0}, Cat({Ids(), Be32(256)})));
    ASSERT_EQ(gen.sw, 0x9000);
    ASSERT_EQ(gen.data.size(), 64u);
    // The exchange side through the tagged form (size code 81, side code 02).
    const BlkSimAnswerTag exch = Run(Tagged1(0xEA, Cat({Ids(), {0x00, 0x00, 0x81, 0x02}})));
    ASSERT_EQ(exch.sw, 0x9000);
    SimPkey signing = PublicKey(kSigning);
    SimPkey exchange = PublicKey(kExchange);
    ASSERT_NE(signing, nullptr);
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(Sm2PublicXY(signing.get()), gen.data);

    // 80 74 02 signs the digest given, Z included by the host.
    const Bytes id = {'1', '2', '3', '4', '5', '6', '7', '8',
                      '1', '2', '3', '4', '5', '6', '7', '8'};
    const Bytes message = {'h', 'e', 'l', 'l', 'o'};
    const Bytes e = Digest("SM3", Cat({Sm2Z(gen.data, id), message}));
    const BlkSimAnswerTag sig = Run(Extended({0x80, 0x74, 0x02, 0x00}, Cat({Ids(), e})));
    ASSERT_EQ(sig.sw, 0x9000);
    ASSERT_EQ(sig.data.size(), 68u);
    EXPECT_EQ(Bytes(sig.data.begin(), sig.data.begin() + 4), Be32(256));
    EXPECT_TRUE(
        Sm2Verifies(signing.get(), id, message, Bytes(sig.data.begin() + 4, sig.data.end())));

    // ED signs with the exchange key, the card computing Z from the identity; the
    // length-in-P2 form carries 300 bytes of data.
    const Bytes data(300, 0x5A);
    const Bytes value = Cat({Ids(),
                             {0x00, kExchange},
                             Be32(static_cast<uint32_t>(id.size())),
                             id,
                             Be32(static_cast<uint32_t>(data.size())),
                             data});
    Bytes apdu = {0x80,
                  0x33,
                  0x00,
                  static_cast<uint8_t>((value.size() + 3) >> 8),
                  static_cast<uint8_t>(value.size() + 3),
                  0xED,
                  static_cast<uint8_t>(value.size() >> 8),
                  static_cast<uint8_t>(value.size())};
    Append(apdu, value);
    const BlkSimAnswerTag tagged = Run(apdu);
    ASSERT_EQ(tagged.sw, 0x9000);
    EXPECT_EQ(Bytes(tagged.data.begin(), tagged.data.begin() + 4), Be32(32));
    EXPECT_TRUE(
        Sm2Verifies(exchange.get(), id, data, Bytes(tagged.data.begin() + 4, tagged.data.end())));

    // ED decrypts what OpenSSL enciphered to the exchange key.
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't', '!'};
    BlkSimSm2CipherTag c;
    ASSERT_TRUE(Sm2Encrypt(exchange.get(), secret, &c));
    const BlkSimAnswerTag plain = PrivateOp(
        kExchange, Cat({Be32(256), c.c1, c.c3, Be32(static_cast<uint32_t>(c.c2.size())), c.c2}));
    ASSERT_EQ(plain.sw, 0x9000);
    EXPECT_EQ(plain.data, Cat({Be32(7), secret}));
    // A damaged cipher is wrong data.
    c.c3[0] ^= 1;
    EXPECT_EQ(PrivateOp(kExchange, Cat({Be32(256), c.c1, c.c3, Be32(7), c.c2})).sw, 0x6A80);
}

TEST_F(KeyTest, ContainersHoldKeysOfOneAlgorithmAndPartsAreDeleted) {
    ASSERT_EQ(Sw(Extended({0x80, 0x70, 0, 0}, Cat({Ids(), Be32(256)}))), 0x9000);
    EXPECT_EQ(Sw(Tagged1(0xEA, Cat({Ids(), {0, 0, 0x01, 0x02}}))), 0x6A80);  // RSA beside SM2
    ASSERT_EQ(Sw(Apdu::CertWrite(app_, cnt_, true, {0x30, 0x03, 0x01, 0x01, 0xFF})), 0x9000);
    // EB deletes the signing key pair, EC its certificate; again is no error.
    for (uint8_t tag : {0xEB, 0xEC, 0xEB}) {
        EXPECT_EQ(Sw(Tagged1(tag, Cat({Ids(), {0, 0, 0, kSigning}}))), 0x9000);
    }
    EXPECT_EQ(Sw(Extended({0x80, 0x88, 0, 0}, Ids())), 0x6A82);
    EXPECT_EQ(Sw(Apdu::CertRead(app_, cnt_, true)), 0x6A82);
    // Now the container takes RSA.
    EXPECT_EQ(Run(Tagged1(0xEA, Cat({Ids(), {0, 0, 0x01, 0x02}}))).data.size(), 128u);
}

// The key blob of a plain import of an RSA key pair: bits, n, e(4), d, p, q, dp, dq, qinv.
Bytes RsaPairBlob(EVP_PKEY* key) {
    const char* names[] = {"n",
                           "e",
                           "d",
                           "rsa-factor1",
                           "rsa-factor2",
                           "rsa-exponent1",
                           "rsa-exponent2",
                           "rsa-coefficient1"};
    const size_t k = RsaSize(key);
    Bytes blob = Be32(static_cast<uint32_t>(k * 8));
    for (size_t i = 0; i < 8; ++i) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key, names[i], &bn);
        Bytes v(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, v.data());
        BN_free(bn);
        const Bytes fit = FitLeft(v, i == 1 ? 4 : i < 3 ? k : k / 2);
        blob.insert(blob.end(), fit.begin(), fit.end());
    }
    return blob;
}

TEST_F(KeyTest, PlainImportsGoToTheExchangeSide) {
    SimPkey rsa = RsaGenerate(1024);
    const Bytes blob = RsaPairBlob(rsa.get());
    const Bytes import =
        Tagged2(0xEF, Cat({Ids(), Be32(1), Be32(static_cast<uint32_t>(blob.size())), blob}));
    ASSERT_EQ(Sw(import), 0x9000);
    SimPkey pub = PublicKey(kExchange);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(RsaModulus(pub.get()), RsaModulus(rsa.get()));
    // The raw private operation matches OpenSSL's.
    Bytes block(128, 0x11);
    block[0] = 0;
    Bytes expected;
    ASSERT_TRUE(RsaRawPrivate(rsa.get(), block, &expected));
    EXPECT_EQ(PrivateOp(kExchange, Cat({Be32(128), block})).data, Cat({Be32(128), expected}));

    // A blob whose parts do not belong together is refused.
    Bytes broken = blob;
    broken[4 + 128 + 4 + 10] ^= 1;  // the private exponent
    EXPECT_EQ(Sw(Tagged2(
                  0xEF, Cat({Ids(), Be32(1), Be32(static_cast<uint32_t>(broken.size())), broken}))),
              0x6A80);

    // SM2: the scalar alone; the card derives the public key.
    SimPkey sm2 = Sm2Generate();
    const Bytes d = Sm2PrivateScalar(sm2.get());
    ASSERT_EQ(Sw(Tagged1(0xEB, Cat({Ids(), {0, 0, 0, kExchange}}))), 0x9000);
    ASSERT_EQ(Sw(Tagged2(0xEF, Cat({Ids(), Be32(0x81), Be32(36), Be32(256), d}))), 0x9000);
    SimPkey back = PublicKey(kExchange);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Sm2PublicXY(back.get()), Sm2PublicXY(sm2.get()));
}

// GM/T 0016 RSAPRIVATEKEYBLOB: algorithm and bits (little-endian), then right-aligned fields.
Bytes PrivateKeyBlob(EVP_PKEY* key) {
    const Bytes pair = RsaPairBlob(key);
    const size_t k = RsaSize(key);
    const size_t field = k > 256 ? 512 : 256;
    const uint32_t bits = static_cast<uint32_t>(k * 8);
    Bytes out = {
        0x00, 0x00, 0x01, 0x00, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), 0, 0};
    size_t at = 4;
    const size_t widths[] = {k, 4, k, k / 2, k / 2, k / 2, k / 2, k / 2};
    for (size_t i = 0; i < 8; ++i) {
        const Bytes v(pair.begin() + static_cast<long>(at),
                      pair.begin() + static_cast<long>(at + widths[i]));
        at += widths[i];
        const Bytes fit = FitLeft(v, i == 1 ? 4 : i < 3 ? field : field / 2);
        out.insert(out.end(), fit.begin(), fit.end());
    }
    out.resize((out.size() + 15) / 16 * 16, 0);
    return out;
}

Bytes Sm4Ecb(const Bytes& key, const Bytes& plain) {
    Bytes out;
    Cipher("SM4-ECB", key, {}, true, plain, &out);
    return out;
}

Bytes WrapRsa(EVP_PKEY* to, const Bytes& key) {
    Bytes out;
    RsaRawPublic(to, PadType2(key, RsaSize(to)), &out);
    return out;
}

TEST_F(KeyTest, EnvelopesCarryKeyPairsUnderTheSigningKey) {
    ASSERT_EQ(Sw(Extended({0x80, 0x54, 0, 0}, Cat({Ids(), {0x08, 0x00}}))), 0x9000);
    SimPkey signing = PublicKey(kSigning);
    Bytes sk(16);
    RandomBytes(sk.data(), sk.size());
    SimPkey fresh = RsaGenerate(2048);
    const Bytes wrapped = WrapRsa(signing.get(), sk);
    const Bytes encrypted = Sm4Ecb(sk, PrivateKeyBlob(fresh.get()));
    // 80 56: app cnt alg(SM4 ECB) w W bits q P.
    const Bytes env = Extended({0x80, 0x56, 0, 0},
                               Cat({Ids(), Be32(0x401), Be32(256), wrapped, Be32(2048),
                                    Be32(static_cast<uint32_t>(encrypted.size())), encrypted}));
    ASSERT_EQ(Sw(env), 0x9000);
    EXPECT_EQ(RsaModulus(PublicKey(kExchange).get()), RsaModulus(fresh.get()));
    // Wrapped for another key: refused.
    SimPkey stranger = RsaGenerate(2048);
    const Bytes wrong =
        Extended({0x80, 0x56, 0, 0},
                 Cat({Ids(), Be32(0x401), Be32(256), WrapRsa(stranger.get(), sk), Be32(2048),
                      Be32(static_cast<uint32_t>(encrypted.size())), encrypted}));
    EXPECT_EQ(Sw(wrong), 0x6A80);

    // A 4,096-bit key in three tagged parts, to the signing side (flags 03).
    SimPkey big = RsaGenerate(4096);
    const Bytes bigBlob = Sm4Ecb(sk, PrivateKeyBlob(big.get()));
    ASSERT_GE(bigBlob.size(), 1280u);
    const Bytes head = Cat({Ids()});
    const Bytes p1 = Cat({Be32(256 + 8), Be32(0x401), Be32(256), wrapped});
    const Bytes p2 =
        Cat({Be32(0x508), Be32(4096), Be32(1280), Bytes(bigBlob.begin(), bigBlob.begin() + 1280)});
    const Bytes p3 = Cat({Be32(static_cast<uint32_t>(bigBlob.size() - 1280)),
                          Bytes(bigBlob.begin() + 1280, bigBlob.end())});
    EXPECT_EQ(Sw(Tagged2(0xEF, Cat({head, {0x00, 0x01, 0x03, 0x02}, p1}))), 0x9000);
    EXPECT_EQ(Sw(Tagged2(0xEF, Cat({head, {0x00, 0x02, 0x03, 0x02}, p2}))), 0x9000);
    EXPECT_EQ(Sw(Tagged2(0xEF, Cat({head, {0x00, 0x03, 0x03, 0x02}, p3}))), 0x9000);
    EXPECT_EQ(RsaModulus(PublicKey(kSigning).get()), RsaModulus(big.get()));
    // A part out of order starts over.
    EXPECT_EQ(Sw(Tagged2(0xEF, Cat({head, {0x00, 0x03, 0x03, 0x02}, p3}))), 0x6985);
}

TEST_F(KeyTest, Sm2EnvelopesFollowTheCardsVersion) {
    ASSERT_EQ(Sw(Extended({0x80, 0x70, 0, 0}, Cat({Ids(), Be32(256)}))), 0x9000);
    SimPkey signing = PublicKey(kSigning);
    Bytes sk(16);
    RandomBytes(sk.data(), sk.size());
    BlkSimSm2CipherTag w;
    ASSERT_TRUE(Sm2Encrypt(signing.get(), sk, &w));
    SimPkey fresh = Sm2Generate();
    const Bytes encrypted = Sm4Ecb(sk, Sm2PrivateScalar(fresh.get()));
    const Bytes pub = Sm2PublicXY(fresh.get());
    const Bytes cipher = Cat({w.c1, w.c3, Be32(static_cast<uint32_t>(w.c2.size())), w.c2});
    // Version 2 (the default): cipher, public key, private key.
    const Bytes v2 =
        Extended({0x80, 0x72, 0, 0}, Cat({Ids(), Be32(0x20100), Be32(0x401), Be32(256), cipher,
                                          Be32(256), pub, Be32(32), encrypted}));
    ASSERT_EQ(Sw(v2), 0x9000);
    EXPECT_EQ(Sm2PublicXY(PublicKey(kExchange).get()), pub);
    // A public key that does not belong to the private key is refused.
    Bytes other = v2;
    other[other.size() - 32 - 4 - 1] ^= 1;  // the last byte of Y
    EXPECT_EQ(Sw(other), 0x6A80);
    // The tagged form to the signing side, with the structure length in front.
    const Bytes structure =
        Cat({Be32(0x401), Be32(256), cipher, Be32(256), pub, Be32(32), encrypted});
    const Bytes tagged = Tagged2(0xEF, Cat({Ids(),
                                            {0x00, 0x00, 0x03, 0x82},
                                            Be32(static_cast<uint32_t>(structure.size())),
                                            structure}));
    ASSERT_EQ(Sw(tagged), 0x9000);
    EXPECT_EQ(Sm2PublicXY(PublicKey(kSigning).get()), pub);
}

}  // namespace
}  // namespace KvSim

namespace KvSim {
namespace {

class VersionOneKeyTest : public KeyTest {
protected:
    std::string PlugOptions() const override { return "version=1.0.0.0"; }
};

TEST_F(VersionOneKeyTest, Sm2EnvelopeOfAVersionOneCardPutsThePrivateKeyFirst) {
    ASSERT_EQ(Sw(Extended({0x80, 0x70, 0, 0}, Cat({Ids(), Be32(256)}))), 0x9000);
    SimPkey signing = PublicKey(kSigning);
    const Bytes sk(16, 0x2B);
    BlkSimSm2CipherTag w;
    ASSERT_TRUE(Sm2Encrypt(signing.get(), sk, &w));
    SimPkey fresh = Sm2Generate();
    const Bytes pub = Sm2PublicXY(fresh.get());
    const Bytes v1 = Extended({0x80, 0x72, 0, 0},
                              Cat({Ids(), Be32(1), Be32(0x401), Be32(256), Be32(32),
                                   Sm4Ecb(sk, Sm2PrivateScalar(fresh.get())), pub, Be32(256), w.c1,
                                   w.c3, Be32(static_cast<uint32_t>(w.c2.size())), w.c2}));
    ASSERT_EQ(Sw(v1), 0x9000);
    EXPECT_EQ(Sm2PublicXY(PublicKey(kExchange).get()), pub);
}

}  // namespace
}  // namespace KvSim
