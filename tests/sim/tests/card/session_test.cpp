// Session keys and the engines: keys generated and wrapped to a caller's key, exported,
// imported under a container key, used by the cipher, MAC and digest engines, and the
// caller-key operations. OpenSSL computes every expected value.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "KvSimCardCrypto.h"
#include "KvSimKeyFixture.h"
#include "KvSimPkCrypto.h"

namespace KvSim {
namespace {

using Apdu::Be32;
using Apdu::Cat;
using Apdu::Extended;

constexpr uint32_t kSm4Cbc = 0x402;
constexpr uint32_t kSm4Mac = 0x410;
constexpr uint32_t kAes128Ecb = 0x80000801;

Bytes Be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Crypt(const char* cipher, const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in) {
    Bytes out;
    EXPECT_TRUE(Cipher(cipher, key, iv, encrypt, in, &out)) << cipher;
    return out;
}

Bytes RsaKeyField(EVP_PKEY* key) {
    const Bytes n = RsaModulus(key);
    return Cat({Be32(static_cast<uint32_t>(n.size() * 8)), n, {0x00, 0x01, 0x00, 0x01}});
}

Bytes Unwrap(EVP_PKEY* key, const Bytes& wrapped) {
    Bytes block;
    Bytes out;
    EXPECT_TRUE(RsaRawPrivate(key, wrapped, &block));
    EXPECT_TRUE(UnpadType2(block, &out));
    return out;
}

class SessionTest : public CKvSimKeyTest {
protected:
    Bytes Kid(uint16_t kid) { return Cat({Ids(), Be16(kid)}); }
    BlkSimAnswerTag Op(uint8_t ins, uint16_t kid, const Bytes& data) {
        return Run(Extended({0x80, ins, 0, 0}, Cat({Kid(kid), data})));
    }
    uint16_t Init(uint8_t ins, uint16_t kid, uint32_t alg, const Bytes& iv) {
        return Op(ins, kid,
                  Cat({Be32(alg), Be16(static_cast<uint16_t>(iv.size())), iv, Be32(0), Be32(0)}))
            .sw;
    }
};

TEST_F(SessionTest, GeneratedKeysDriveTheCipherAndMacEngines) {
    SimPkey host = RsaGenerate(1024);
    const BlkSimAnswerTag gen =
        Run(Extended({0x80, 0x5A, 0, 0}, Cat({Ids(), Be32(kSm4Cbc), RsaKeyField(host.get())})));
    ASSERT_EQ(gen.sw, 0x9000);
    ASSERT_EQ(gen.data.size(), 2u + 128);
    const uint16_t kid = static_cast<uint16_t>(gen.data[0] << 8 | gen.data[1]);
    const Bytes key = Unwrap(host.get(), Bytes(gen.data.begin() + 2, gen.data.end()));
    ASSERT_EQ(key.size(), 16u);

    const Bytes iv(16, 0x42);
    Bytes plain(48);
    RandomBytes(plain.data(), plain.size());
    const Bytes expected = Crypt("SM4-CBC", key, iv, true, plain);
    // Init, update with two blocks, final with the last.
    ASSERT_EQ(Init(0xA4, kid, kSm4Cbc, iv), 0x9000);
    const BlkSimAnswerTag part = Op(0xA8, kid, Bytes(plain.begin(), plain.begin() + 32));
    const BlkSimAnswerTag last = Op(0xAA, kid, Bytes(plain.begin() + 32, plain.end()));
    EXPECT_EQ(Cat({part.data, last.data}), expected);
    // Decryption in one step.
    ASSERT_EQ(Init(0xAC, kid, kSm4Cbc, iv), 0x9000);
    EXPECT_EQ(Op(0xAE, kid, expected).data, plain);
    // The MAC: the last block of the CBC encryption.
    ASSERT_EQ(Init(0xBC, kid, kSm4Mac, iv), 0x9000);
    EXPECT_EQ(Op(0xC0, kid, Bytes(plain.begin(), plain.begin() + 16)).data, Bytes());
    EXPECT_EQ(Op(0xC2, kid, Bytes(plain.begin() + 16, plain.end())).data,
              Bytes(expected.end() - 16, expected.end()));

    // Exported to another key it is the same key.
    SimPkey other = RsaGenerate(1024);
    const BlkSimAnswerTag exported =
        Run(Extended({0x80, 0x5C, 0, 0}, Cat({Kid(kid), RsaKeyField(other.get())})));
    EXPECT_EQ(Unwrap(other.get(), exported.data), key);

    struct {
        const char* what;
        uint8_t ins;
        Bytes data;
        uint16_t sw;
    } const errors[] = {
        {"update without init", 0xA8, Bytes(16, 1), 0x6985},
        {"init with an unknown algorithm", 0xA4, Cat({Be32(0x999), Be16(0), Be32(0), Be32(0)}),
         0x6A80},
        {"init with a short IV", 0xA4, Cat({Be32(kSm4Cbc), Be16(8), Bytes(8, 0), Be32(0), Be32(0)}),
         0x6A80},
    };
    for (const auto& e : errors) {
        EXPECT_EQ(Op(e.ins, kid, e.data).sw, e.sw) << e.what;
    }
    ASSERT_EQ(Init(0xA4, kid, kSm4Cbc, iv), 0x9000);
    EXPECT_EQ(Op(0xA8, kid, Bytes(15, 1)).sw, 0x6700);  // not whole blocks
    // Destroyed, the key is gone.
    EXPECT_EQ(Run(Extended({0x80, 0xC4, 0, 0}, Kid(kid))).sw, 0x9000);
    EXPECT_EQ(Init(0xA4, kid, kSm4Cbc, iv), 0x6A82);
}

// SSF33 has no implementation here: a card refuses it, unless plugged with ssf33=sm4, where its
// identifiers run SM4 (same key and block size) so that the host's SSF33 paths reach the card.
class Ssf33AsSm4Test : public SessionTest {
protected:
    std::string PlugOptions() const override { return "ssf33=sm4"; }
};

constexpr uint32_t kSsf33Ecb = 0x201;
constexpr uint32_t kSsf33Cbc = 0x202;

TEST_F(SessionTest, Ssf33IsRefusedByDefault) {
    SimPkey host = RsaGenerate(1024);
    EXPECT_EQ(
        Run(Extended({0x80, 0x5A, 0, 0}, Cat({Ids(), Be32(kSsf33Ecb), RsaKeyField(host.get())})))
            .sw,
        0x6A80);
}

TEST_F(Ssf33AsSm4Test, Ssf33KeysEncryptAsSm4) {
    SimPkey host = RsaGenerate(1024);
    const Bytes iv(16, 0x5A);
    Bytes plain(64);
    RandomBytes(plain.data(), plain.size());
    struct {
        uint32_t alg;
        const char* sm4;
        Bytes iv;
    } const cases[] = {{kSsf33Ecb, "SM4-ECB", {}}, {kSsf33Cbc, "SM4-CBC", iv}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sm4);
        const BlkSimAnswerTag gen =
            Run(Extended({0x80, 0x5A, 0, 0}, Cat({Ids(), Be32(c.alg), RsaKeyField(host.get())})));
        ASSERT_EQ(gen.sw, 0x9000);
        const uint16_t kid = static_cast<uint16_t>(gen.data[0] << 8 | gen.data[1]);
        const Bytes key = Unwrap(host.get(), Bytes(gen.data.begin() + 2, gen.data.end()));
        ASSERT_EQ(key.size(), 16u);
        const Bytes expected = Crypt(c.sm4, key, c.iv, true, plain);
        ASSERT_EQ(Init(0xA4, kid, c.alg, c.iv), 0x9000);
        EXPECT_EQ(Op(0xA6, kid, plain).data, expected);
        ASSERT_EQ(Init(0xAC, kid, c.alg, c.iv), 0x9000);
        EXPECT_EQ(Op(0xAE, kid, expected).data, plain);
    }
}

TEST_F(SessionTest, Sm2WrappedKeysComeOutAsGmtCipherRecords) {
    SimPkey host = Sm2Generate();
    const Bytes xy = Sm2PublicXY(host.get());
    const BlkSimAnswerTag gen =
        Run(Extended({0x80, 0x78, 0, 0}, Cat({Ids(), Be32(256), xy, Be32(kSm4Cbc)})));
    ASSERT_EQ(gen.sw, 0x9000);
    const Bytes& a = gen.data;
    ASSERT_EQ(a.size(), 4u + 96 + 4 + 16 + 2);
    BlkSimSm2CipherTag c{Bytes(a.begin() + 4, a.begin() + 68),
                         Bytes(a.begin() + 68, a.begin() + 100),
                         Bytes(a.begin() + 104, a.end() - 2)};
    Bytes key;
    ASSERT_TRUE(Sm2Decrypt(host.get(), c, &key));
    const uint16_t kid = static_cast<uint16_t>(a[a.size() - 2] << 8 | a.back());
    // 80 80: the ECCCIPHERBLOB, coordinates right-aligned in 64 bytes, length little-endian.
    const BlkSimAnswerTag blob = Run(Extended({0x80, 0x80, 0, 0}, Cat({Kid(kid), Be32(32), xy})));
    ASSERT_EQ(blob.data.size(), 164u + 16);
    const Bytes& b = blob.data;
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(b.begin() + 160, b.begin() + 164), Bytes({16, 0, 0, 0}));
    BlkSimSm2CipherTag again{
        Cat({Bytes(b.begin() + 32, b.begin() + 64), Bytes(b.begin() + 96, b.begin() + 128)}),
        Bytes(b.begin() + 128, b.begin() + 160), Bytes(b.begin() + 164, b.end())};
    Bytes key2;
    ASSERT_TRUE(Sm2Decrypt(host.get(), again, &key2));
    EXPECT_EQ(key2, key);
}

TEST_F(SessionTest, ImportedKeysAreUnwrappedWithTheExchangeKeyPair) {
    // RSA exchange key pair: 80 A2 and the tagged F7.
    const BlkSimAnswerTag gen = Run(Apdu::Tagged1(0xEA, Cat({Ids(), {0, 0, 0x01, 0x02}})));
    ASSERT_EQ(gen.sw, 0x9000);
    SimPkey exchange = RsaPublic(gen.data, {0x01, 0x00, 0x01});
    const Bytes key(16, 0x3C);
    Bytes wrapped;
    ASSERT_TRUE(RsaRawPublic(exchange.get(), PadType2(key, 128), &wrapped));
    const Bytes plain(32, 0x77);
    const Bytes expected = Crypt("AES-128-ECB", key, {}, true, plain);
    for (const Bytes& import :
         {Extended({0x80, 0xA2, 0, 0}, Cat({Ids(), Be32(kAes128Ecb), Be16(128), wrapped})),
          Apdu::Tagged2(0xF7, Cat({Ids(), Be32(kAes128Ecb), Be16(128), wrapped}))}) {
        const BlkSimAnswerTag a = Run(import);
        ASSERT_EQ(a.sw, 0x9000);
        ASSERT_EQ(a.data.size(), 2u);
        const uint16_t kid = static_cast<uint16_t>(a.data[0] << 8 | a.data[1]);
        ASSERT_EQ(Init(0xA4, kid, kAes128Ecb, {}), 0x9000);
        EXPECT_EQ(Op(0xA6, kid, plain).data, expected);
    }
    // A key of the wrong length for the algorithm is refused.
    Bytes shortWrap;
    ASSERT_TRUE(RsaRawPublic(exchange.get(), PadType2(Bytes(8, 1), 128), &shortWrap));
    EXPECT_EQ(
        Sw(Extended({0x80, 0xA2, 0, 0}, Cat({Ids(), Be32(kAes128Ecb), Be16(128), shortWrap}))),
        0x6A80);
    // Without the user PIN nothing is unwrapped.
    ASSERT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    EXPECT_EQ(Sw(Extended({0x80, 0xA2, 0, 0}, Cat({Ids(), Be32(kAes128Ecb), Be16(128), wrapped}))),
              0x6982);
}

TEST_F(SessionTest, Sm2ImportsUseTheCardsSm2Key) {
    const BlkSimAnswerTag gen = Run(Apdu::Tagged1(0xEA, Cat({Ids(), {0, 0, 0x81, 0x02}})));
    ASSERT_EQ(gen.sw, 0x9000);
    SimPkey exchange = Sm2Public(gen.data);
    const Bytes key(16, 0x5A);
    BlkSimSm2CipherTag c;
    ASSERT_TRUE(Sm2Encrypt(exchange.get(), key, &c));
    const Bytes cipher = Cat({Be32(256), c.c1, c.c3, Be32(16), c.c2});
    const BlkSimAnswerTag a = Run(
        Extended({0x80, 0xA0, 0, 0},
                 Cat({Ids(), Be32(kSm4Cbc), Be32(static_cast<uint32_t>(cipher.size())), cipher})));
    ASSERT_EQ(a.sw, 0x9000);
    const uint16_t kid = static_cast<uint16_t>(a.data[0] << 8 | a.data[1]);
    const Bytes iv(16, 0);
    ASSERT_EQ(Init(0xA4, kid, kSm4Cbc, iv), 0x9000);
    EXPECT_EQ(Op(0xA6, kid, Bytes(16, 9)).data, Crypt("SM4-CBC", key, iv, true, Bytes(16, 9)));
}

TEST_F(SessionTest, DigestsAndCallerKeyOperations) {
    const Bytes message(300, 'm');
    // SHA-256 in parts.
    EXPECT_EQ(Sw({0x80, 0xB4, 0x00, 0x03, 0x00, 0x00, 0x00}), 0x9000);
    EXPECT_EQ(Sw(Extended({0x80, 0xB8, 0, 0}, Bytes(message.begin(), message.begin() + 100))),
              0x9000);
    EXPECT_EQ(Run(Extended({0x80, 0xBA, 0, 0}, Bytes(message.begin() + 100, message.end()))).data,
              Digest("SHA256", message));
    EXPECT_EQ(Sw(Extended({0x80, 0xB8, 0, 0}, message)), 0x6985);  // none running

    // SM3 with Z: a signature OpenSSL makes over the message with the identity verifies
    // through 80 76 against the card's digest.
    SimPkey signer = Sm2Generate();
    const Bytes xy = Sm2PublicXY(signer.get());
    const Bytes id = {'A', 'L', 'I', 'C', 'E'};
    ASSERT_EQ(Sw(Extended({0x80, 0xB4, 0x00, 0x01}, Cat({Be32(32), xy, Be32(5), id}))), 0x9000);
    const Bytes e = Run(Extended({0x80, 0xB6, 0, 0}, message)).data;
    ASSERT_EQ(e.size(), 32u);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(signer.get(), nullptr);
    EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    uint8_t der[80];
    size_t derLen = sizeof(der);
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, signer.get()), 1);
    ASSERT_EQ(EVP_DigestSign(md, der, &derLen, message.data(), message.size()), 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    // DER to r, s.
    const Bytes sig(der, der + derLen);
    size_t at = 2;
    Bytes rs;
    for (int i = 0; i < 2; ++i) {
        const size_t n = sig[at + 1];
        rs = Cat({rs, FitLeft(Bytes(sig.begin() + static_cast<long>(at + 2),
                                    sig.begin() + static_cast<long>(at + 2 + n)),
                              32)});
        at += 2 + n;
    }
    const Bytes verify = Extended({0x80, 0x76, 0, 0}, Cat({Be32(32), xy, Be32(32), e, rs}));
    EXPECT_EQ(Sw(verify), 0x9000);
    Bytes tampered = verify;
    tampered.back() ^= 1;
    EXPECT_EQ(Sw(tampered), 0x6300);

    // 80 7A: OpenSSL decrypts what the card enciphered to its key.
    const BlkSimAnswerTag enc = Run(Extended({0x80, 0x7A, 0, 0}, Cat({Be32(32), xy, Be32(5), id})));
    ASSERT_EQ(enc.data.size(), 164u + 5);
    const Bytes& b = enc.data;
    BlkSimSm2CipherTag c{
        Cat({Bytes(b.begin() + 32, b.begin() + 64), Bytes(b.begin() + 96, b.begin() + 128)}),
        Bytes(b.begin() + 128, b.begin() + 160), Bytes(b.begin() + 164, b.end())};
    Bytes plain;
    ASSERT_TRUE(Sm2Decrypt(signer.get(), c, &plain));
    EXPECT_EQ(plain, id);

    // 80 5E: an OpenSSL RSA signature over the message (P1 01: the card hashes).
    SimPkey rsa = RsaGenerate(1024);
    const Bytes rsaSig = RsaSignDigest(rsa.get(), "SHA256", Digest("SHA256", message));
    const Bytes rsaVerify =
        Extended({0x80, 0x5E, 0x01, 0x03},
                 Cat({RsaKeyField(rsa.get()), Be32(static_cast<uint32_t>(message.size())), message,
                      Be16(128), rsaSig}));
    EXPECT_EQ(Sw(rsaVerify), 0x9000);
    Bytes rsaTampered = rsaVerify;
    rsaTampered.back() ^= 1;
    EXPECT_EQ(Sw(rsaTampered), 0x6300);
}

}  // namespace
}  // namespace KvSim
