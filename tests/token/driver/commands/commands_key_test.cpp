// Key-pair, signing, session-key, engine, agreement and caller-key builders against the virtual
// token; OpenSSL checks the signatures and digests.

#include <cstring>

#include "DriverSimFixture.h"
#include "crypto/symm/KvSymm.h"
#include "OsslCheck.h"
#include "driver/file/KvApduFile.h"
#include "driver/key/KvApduEngine.h"
#include "driver/key/KvApduKey.h"
#include "driver/key/KvApduSession.h"
#include "driver/tagged/KvApduTagged.h"

namespace KvDrvSim {
namespace {

class DriverKeyCommands : public CDriverSimTest {};

BlkTokPubKeyTag PubOf(const BlkAsymKeyTag& key) {
    BlkTokPubKeyTag pub;
    std::memcpy(&pub, &key, sizeof pub);
    return pub;
}

Bytes Sm2Point(const BlkAsymKeyTag& key) {
    return Cat({Bytes(key.sm2.x, key.sm2.x + 32), Bytes(key.sm2.y, key.sm2.y + 32)});
}

TEST_F(DriverKeyCommands, Sm2KeysSessionKeysAndEngines) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const std::string ids = Pat(Cat({Be16(app_), Be16(cnt_)}));
    BlkAsymKeyTag key = {};
    BlkTokPubKeyTag pub = {};
    const Bytes digest(32, 0x5D);
    uint8_t sig[64];
    uint32_t sigLen = sizeof sig;
    uint32_t kid = 0;
    Bytes cipher(256, 0);
    const Bytes plain(32, 0x3C);
    Bytes out(64, 0);
    uint32_t outLen = 64;
    Bytes encrypted;
    Bytes cbcLast;
    BlkTokCipherParamTag ecb = {KV_SYMM_SM4, KV_TOK_MODE_ECB, 0, {}, 0};
    BlkTokCipherParamTag cbc = {KV_SYMM_SM4, KV_TOK_MODE_CBC, 16, {}, 0};
    BlkTokCipherParamTag mac = {KV_SYMM_SM4, KV_TOK_MODE_MAC, 16, {}, 0};
    const Bytes id = Text("1234567812345678");
    const std::vector<BlkCommandRowTag> keyRows = {
        {"generate SM2",
         [&] { return KvApduGenEccKeyPair(slot_, app_, cnt_, 256, &key); },
         {"80 70 00 00 00 00 08 " + ids + " 00 00 01 00"},
         0,
         [&] { EXPECT_EQ(key.algorithm, static_cast<uint32_t>(KV_ASYM_SM2)); }},
        {"export the signing key",
         [&] { return KvApduExportPubKey(slot_, app_, cnt_, KvKeySpec{2}, &pub); },
         {"80 88 00 00 00 00 04 " + ids},
         0,
         [&] { EXPECT_EQ(std::memcmp(&pub, &key, sizeof pub), 0); }},
    };
    RunRows(keyRows);
    // The rows below name the key generated above.
    const std::vector<BlkCommandRowTag> useRows = {
        {"export the missing exchange key",
         [&] { return KvApduExportPubKey(slot_, app_, cnt_, KvKeySpec{1}, &pub); },
         {"80 88 01 00 00 00 04 " + ids},
         kAnyResult,
         nullptr},
        {"SM2 signature",
         [&] {
             return KvApduSm2SignHash(slot_, app_, cnt_, 1, nullptr, 0, digest.data(), 32, sig,
                                      &sigLen);
         },
         {"80 74 02 00 00 00 24 " + ids + " " + Pat(digest)},
         0,
         [&] {
             ASSERT_EQ(sigLen, 64u);
             EXPECT_TRUE(OsslSm2Verify(key.sm2.x, key.sm2.y, digest.data(), sig));
         }},
        {"caller-key SM2 verification",
         [&] { return KvApduExtEccVerify(slot_, &pub, digest.data(), 32, sig); },
         {"80 76 00 00 00 00 A8 00 00 00 20 " + Pat(Sm2Point(key)) + " 00 00 00 20 " + Pat(digest) +
          " ..."},
         0,
         nullptr},
        {"caller-key SM2 verification of a wrong digest",
         [&] {
             const Bytes other(32, 0x5E);
             return KvApduExtEccVerify(slot_, &pub, other.data(), 32, sig);
         },
         {"80 76 00 00 00 00 A8 ..."},
         KV_ERR_CARD_BASE | 0x6300,
         nullptr},
        {"session key under SM2",
         [&] {
             return KvApduSKeyGenSm2(slot_, app_, cnt_, KV_SYMM_SM4, KV_TOK_MODE_ECB, &pub, &kid,
                                     cipher.data(), static_cast<uint32_t>(cipher.size()));
         },
         {"80 78 00 00 00 00 4C " + ids + " 00 00 01 00 " + Pat(Sm2Point(key)) + " 00 00 04 01"},
         0,
         [&] { EXPECT_NE(kid, 0u); }},
    };
    RunRows(useRows);
    // The rows below name the session key generated above.
    const std::vector<BlkCommandRowTag> rows = {
        {"encrypt init",
         [&] { return KvApduEncryptInit(slot_, app_, cnt_, kid, &ecb); },
         {"80 A4 00 00 00 00 14 " + ids + " " + Pat(Be16(kid)) +
          " 00 00 04 01 00 00 00 00 00 00 00 00 00 00"},
         0,
         nullptr},
        {"encrypt",
         [&] {
             return KvApduEncrypt(slot_, app_, cnt_, kid, plain.data(), 32, out.data(), &outLen);
         },
         {"80 A6 00 00 00 00 26 " + ids + " " + Pat(Be16(kid)) + " " + Pat(plain)},
         0,
         [&] {
             encrypted.assign(out.begin(), out.begin() + outLen);
             EXPECT_EQ(encrypted.size(), 32u);
             EXPECT_NE(encrypted, plain);
         }},
        {"decrypt init",
         [&] { return KvApduDecryptInit(slot_, app_, cnt_, kid, &ecb); },
         {"80 AC 00 00 00 00 14 ..."},
         0,
         nullptr},
        {"decrypt update",
         [&] {
             outLen = 64;
             return KvApduDecryptUpdate(slot_, app_, cnt_, kid, encrypted.data(), 16, out.data(),
                                        &outLen);
         },
         {"80 B0 00 00 00 00 16 ..."},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), Bytes(16, 0x3C)); }},
        {"decrypt final",
         [&] {
             outLen = 64;
             return KvApduDecryptFinal(slot_, app_, cnt_, kid, encrypted.data() + 16, 16,
                                       out.data(), &outLen);
         },
         {"80 B2 00 00 00 00 16 ..."},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), Bytes(16, 0x3C)); }},
        {"CBC encryption for the MAC's reference",
         [&] {
             outLen = 64;
             const uint32_t rc = KvApduEncryptInit(slot_, app_, cnt_, kid, &cbc);
             return rc != 0 ? rc
                            : KvApduEncrypt(slot_, app_, cnt_, kid, plain.data(), 32, out.data(),
                                            &outLen);
         },
         {"80 A4 00 00 00 00 24 " + ids + " " + Pat(Be16(kid)) + " 00 00 04 02 00 10 ...",
          "80 A6 ..."},
         0,
         [&] { cbcLast.assign(out.begin() + 16, out.begin() + 32); }},
        {"MAC init",
         [&] { return KvApduMacInit(slot_, app_, cnt_, kid, &mac); },
         {"80 BC 00 00 00 00 24 " + ids + " " + Pat(Be16(kid)) + " 00 00 04 10 00 10 ..."},
         0,
         nullptr},
        {"MAC update",
         [&] { return KvApduMacUpdate(slot_, app_, cnt_, kid, plain.data(), 16); },
         {"80 C0 00 00 00 00 16 ..."},
         0,
         nullptr},
        {"MAC final",
         [&] {
             outLen = 64;
             return KvApduMacFinal(slot_, app_, cnt_, kid, plain.data() + 16, 16, out.data(),
                                   &outLen);
         },
         {"80 C2 00 00 00 00 16 ..."},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), cbcLast); }},
        {"export under SM2",
         [&] {
             return KvApduSKeyExportSm2(slot_, app_, cnt_, kid, &pub, cipher.data(),
                                        static_cast<uint32_t>(cipher.size()));
         },
         {"80 80 00 00 00 00 4A " + ids + " " + Pat(Be16(kid)) + " 00 00 00 20 " +
          Pat(Sm2Point(key))},
         0,
         [&] { EXPECT_EQ(cipher[160], 16) << "a 16-byte session key"; }},
        {"destroy",
         [&] { return KvApduSKeyDestroy(slot_, app_, cnt_, kid); },
         {"80 C4 00 00 00 00 06 " + ids + " " + Pat(Be16(kid))},
         0,
         nullptr},
        {"digest init, SHA-256",
         [&] { return KvApduDigestInit(slot_, KV_HASH_SHA256, nullptr, nullptr, 0); },
         {"80 B4 00 03 00 00 00"},
         0,
         nullptr},
        {"digest",
         [&] {
             outLen = 64;
             return KvApduDigest(slot_, plain.data(), 32, out.data(), &outLen);
         },
         {"80 B6 00 00 00 00 20 " + Pat(plain)},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), OsslSha256(plain)); }},
        {"digest init, SM3 with the signer",
         [&] { return KvApduDigestInit(slot_, KV_HASH_SM3, &pub, id.data(), 16); },
         {"80 B4 00 01 00 00 58 00 00 00 20 " + Pat(Sm2Point(key)) + " 00 00 00 10 " + Pat(id)},
         0,
         nullptr},
        {"digest update",
         [&] { return KvApduDigestUpdate(slot_, plain.data(), 32); },
         {"80 B8 00 00 00 00 20 " + Pat(plain)},
         0,
         nullptr},
        {"digest final",
         [&] {
             outLen = 64;
             return KvApduDigestFinal(slot_, nullptr, 0, out.data(), &outLen);
         },
         {"80 BA 00 00 00 00 00"},
         0,
         [&] { EXPECT_EQ(outLen, 32u); }},
        {"caller-key SM2 encryption",
         [&] {
             return KvApduExtEccEncrypt(slot_, &pub, plain.data(), 32, cipher.data(),
                                        static_cast<uint32_t>(cipher.size()));
         },
         {"80 7A 00 00 00 00 68 00 00 00 20 " + Pat(Sm2Point(key)) + " 00 00 00 20 " + Pat(plain)},
         0,
         [&] { EXPECT_EQ(cipher[160], 32); }},
    };
    RunRows(rows);
}

// PKCS#1 type 1 over the SHA-256 DigestInfo of `digest`, n bytes.
Bytes Pkcs1Sha256(const Bytes& digest, size_t n) {
    const Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                        0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes block(n, 0xFF);
    block[0] = 0;
    block[1] = 1;
    const size_t at = n - info.size() - digest.size();
    block[at - 1] = 0;
    std::copy(info.begin(), info.end(), block.begin() + static_cast<long>(at));
    std::copy(digest.begin(), digest.end(), block.begin() + static_cast<long>(at + info.size()));
    return block;
}

TEST_F(DriverKeyCommands, RsaKeysAndSessionKeys) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    uint32_t cnt = 0;
    ASSERT_EQ(KvApduCntCreate(slot_, app_, reinterpret_cast<const uint8_t*>("R"), 1, &cnt), 0u);
    const std::string ids = Pat(Cat({Be16(app_), Be16(cnt)}));
    BlkAsymKeyTag key = {};
    BlkTokPubKeyTag pub = {};
    const Bytes digest = OsslSha256(Text("message"));
    const Bytes block = Pkcs1Sha256(digest, 128);
    Bytes sig(256, 0);
    uint32_t sigLen = 256;
    Bytes wrapped(256, 0);
    uint32_t wrappedLen = 256;
    uint32_t kid = 0;
    uint32_t imported = 0;
    const std::vector<BlkCommandRowTag> keyRows = {
        {"generate RSA-1024",
         [&] { return KvApduGenRsaKeyPair(slot_, app_, cnt, 1024, &key); },
         {"80 54 00 00 00 00 06 " + ids + " 04 00"},
         0,
         [&] {
             EXPECT_EQ(key.keyLen, 128u);
             pub = PubOf(key);
         }},
    };
    RunRows(keyRows);
    const std::vector<BlkCommandRowTag> useRows = {
        {"RSA signature of a padded block",
         [&] {
             return KvApduRsaSignHash(slot_, app_, cnt, 1, KV_HASH_SHA256, block.data(), 128,
                                      sig.data(), &sigLen);
         },
         {"80 58 02 03 00 00 84 " + ids + " " + Pat(block)},
         0,
         [&] {
             sig.resize(sigLen);
             EXPECT_EQ(OsslRsaPublic(key.rsa.n, 128, sig), block);
         }},
        {"caller-key RSA verification",
         [&] {
             return KvApduExtRsaVerify(slot_, 1, KV_HASH_SHA256, &pub, digest.data(), 32,
                                       sig.data(), static_cast<uint32_t>(sig.size()));
         },
         {"80 5E 02 03 00 01 2E 00 00 04 00 " + Pat(Bytes(key.rsa.n, key.rsa.n + 128)) +
          " 00 01 00 01 00 00 00 20 " + Pat(digest) + " 00 80 ..."},
         0,
         nullptr},
        {"session key under RSA",
         [&] {
             return KvApduSKeyGenRsa(slot_, app_, cnt, KV_SYMM_SM4, KV_TOK_MODE_ECB, &pub, &kid,
                                     wrapped.data(), &wrappedLen);
         },
         {"80 5A 00 00 00 00 90 " + ids + " 00 00 04 01 00 00 04 00 ..."},
         0,
         [&] {
             EXPECT_EQ(wrappedLen, 128u);
             wrapped.resize(wrappedLen);
         }},
    };
    RunRows(useRows);
    const std::vector<BlkCommandRowTag> rows = {
        {"export under RSA",
         [&] {
             Bytes again(256, 0);
             uint32_t againLen = 256;
             const uint32_t rc =
                 KvApduSKeyExportRsa(slot_, app_, cnt, kid, &pub, again.data(), &againLen);
             EXPECT_EQ(againLen, 128u);
             return rc;
         },
         {"80 5C 00 00 00 00 8E " + ids + " " + Pat(Be16(kid)) + " 00 00 04 00 ..."},
         0,
         nullptr},
        {"import of the wrapped key",
         [&] {
             return KvApduImportSessionKey(slot_, app_, cnt, KV_SYMM_SM4, KV_TOK_MODE_ECB,
                                           wrapped.data(), 128, &imported);
         },
         {"80 A2 00 00 00 00 8A " + ids + " 00 00 04 01 00 80 ..."},
         0,
         [&] { EXPECT_NE(imported, kid); }},
    };
    RunRows(rows);

    // The imported key is the generated one: both encrypt alike.
    BlkTokCipherParamTag ecb = {KV_SYMM_SM4, KV_TOK_MODE_ECB, 0, {}, 0};
    const Bytes plain(16, 0x21);
    Bytes a(16, 0), b(16, 0);
    uint32_t aLen = 16, bLen = 16;
    ASSERT_EQ(KvApduEncryptInit(slot_, app_, cnt, kid, &ecb), 0u);
    ASSERT_EQ(KvApduEncrypt(slot_, app_, cnt, kid, plain.data(), 16, a.data(), &aLen), 0u);
    ASSERT_EQ(KvApduEncryptInit(slot_, app_, cnt, imported, &ecb), 0u);
    ASSERT_EQ(KvApduEncrypt(slot_, app_, cnt, imported, plain.data(), 16, b.data(), &bLen), 0u);
    EXPECT_EQ(a, b);

    // The tagged import of the same wrapped key gives the same key again.
    uint32_t tagged = 0;
    ASSERT_EQ(KvApduImportSessionKeyTlv(slot_, app_, cnt, KV_SYMM_SM4, KV_TOK_MODE_ECB,
                                        wrapped.data(), 128, &tagged),
              0u);
    ASSERT_EQ(KvApduEncryptInit(slot_, app_, cnt, tagged, &ecb), 0u);
    bLen = 16;
    ASSERT_EQ(KvApduEncrypt(slot_, app_, cnt, tagged, plain.data(), 16, b.data(), &bLen), 0u);
    EXPECT_EQ(a, b);
}

TEST_F(DriverKeyCommands, AgreementAndEnvelopesSendTheirLayouts) {
    ASSERT_NO_FATAL_FAILURE(Open("version=1.0.0.0"));
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const std::string ids = Pat(Cat({Be16(app_), Be16(cnt_)}));
    BlkAsymKeyTag key = {};
    ASSERT_EQ(KvApduGenEccKeyPair(slot_, app_, cnt_, 256, &key), 0u);
    const BlkTokPubKeyTag pub = PubOf(key);
    const Bytes id = Text("id");
    uint32_t handle = 0, kid = 0;
    BlkAsymKeyTag tmp;
    BlkTokAgreeParamTag param = {KV_SYMM_SM4, 0, pub, pub, id.data(), 2, id.data(), 2};
    // An ENVELOPEDKEYBLOB with a 16-byte cipher.
    Bytes env(372 + 16, 0);
    const uint32_t words[] = {1, 0x401, 256};
    std::memcpy(env.data(), words, sizeof words);
    const uint32_t pubBits = 256, cipherLen = 16;
    std::memcpy(&env[76], &pubBits, 4);
    std::memcpy(&env[368], &cipherLen, 4);
    std::fill(env.begin() + 12, env.begin() + 44, 0x77);
    const Bytes w(16, 0x57);
    const Bytes p(64, 0x50);
    const std::vector<BlkCommandRowTag> rows = {
        {"agreement data",
         [&] {
             return KvApduSm2AgreeGenData(slot_, app_, cnt_, KV_SYMM_SM4, 0, id.data(), 2, &handle,
                                          &tmp);
         },
         {"80 82 00 00 00 00 0E " + ids + " 00 00 04 01 00 00 00 02 69 64"},
         kAnyResult,
         nullptr},
        {"agreement data and key",
         [&] { return KvApduSm2AgreeGenDataAndKey(slot_, app_, cnt_, &param, &kid, &tmp); },
         {"80 84 00 00 00 00 9C " + ids + " 00 00 04 01 00 00 01 00 " + Pat(Sm2Point(key)) +
          " 00 00 01 00 " + Pat(Sm2Point(key)) + " 00 00 00 02 69 64 00 00 00 02 69 64"},
         kAnyResult,
         nullptr},
        {"agreement key",
         [&] { return KvApduSm2AgreeGenKey(slot_, app_, cnt_, 7, &param, &kid); },
         {"80 86 00 00 00 00 96 " + ids + " 00 00 00 07 00 00 01 00 ... "},
         kAnyResult,
         nullptr},
        {"SM2 envelope on a version 1 card",
         [&] { return KvApduImportEnvEccKeyPair(slot_, app_, cnt_, 2, env.data(), 388, 1); },
         {"80 72 00 00 00 00 EC " + ids + " 00 00 00 01 00 00 04 01 00 00 01 00 00 00 00 20 " +
          Pat(Bytes(32, 0x77)) + " ..."},
         kAnyResult,
         nullptr},
        {"SM2 envelope on a version 2 card",
         [&] { return KvApduImportEnvEccKeyPair(slot_, app_, cnt_, 2, env.data(), 388, 2); },
         {"80 72 00 00 00 00 EC " + ids + " 00 00 00 02 00 00 04 01 00 00 01 00 ..."},
         kAnyResult,
         nullptr},
        {"RSA envelope",
         [&] {
             return KvApduImportEnvRsaKeyPair(slot_, app_, cnt_, KV_SYMM_SM4, 0, w.data(), 16, 1024,
                                              p.data(), 64);
         },
         {"80 56 00 00 00 00 64 " + ids + " 00 00 04 01 00 00 00 10 " + Pat(w) +
          " 00 00 04 00 00 00 00 40 " + Pat(p)},
         kAnyResult,
         nullptr},
    };
    RunRows(rows);
}

}  // namespace
}  // namespace KvDrvSim

namespace KvDrvSim {
namespace {

// Two containers agree on a key through the token: both ends' keys encrypt alike.
TEST_F(DriverKeyCommands, AgreementBetweenTwoContainers) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    uint32_t cntB = 0;
    ASSERT_EQ(KvApduCntCreate(slot_, app_, reinterpret_cast<const uint8_t*>("B"), 1, &cntB), 0u);
    BlkAsymKeyTag keyA = {}, keyB = {}, tmpA = {}, tmpB = {};
    ASSERT_EQ(KvApduGenEccKeyPair(slot_, app_, cnt_, 256, &keyA), 0u);
    ASSERT_EQ(KvApduGenEccKeyPair(slot_, app_, cntB, 256, &keyB), 0u);
    const Bytes idA = Text("alice");
    const Bytes idB = Text("bob");
    uint32_t handle = 0, kidA = 0, kidB = 0;
    ASSERT_EQ(KvApduSm2AgreeGenData(slot_, app_, cnt_, KV_SYMM_SM4, KV_TOK_MODE_ECB, idA.data(), 5,
                                    &handle, &tmpA),
              0u);
    const BlkTokAgreeParamTag forB = {
        KV_SYMM_SM4, KV_TOK_MODE_ECB, PubOf(keyA), PubOf(tmpA), idB.data(), 3, idA.data(), 5};
    ASSERT_EQ(KvApduSm2AgreeGenDataAndKey(slot_, app_, cntB, &forB, &kidB, &tmpB), 0u);
    const BlkTokAgreeParamTag forA = {
        KV_SYMM_SM4, KV_TOK_MODE_ECB, PubOf(keyB), PubOf(tmpB), idA.data(), 5, idB.data(), 3};
    ASSERT_EQ(KvApduSm2AgreeGenKey(slot_, app_, cnt_, handle, &forA, &kidA), 0u);

    const BlkTokCipherParamTag ecb = {KV_SYMM_SM4, KV_TOK_MODE_ECB, 0, {}, 0};
    const Bytes plain(16, 0x5A);
    Bytes a(16, 0), b(16, 0);
    uint32_t aLen = 16, bLen = 16;
    ASSERT_EQ(KvApduEncryptInit(slot_, app_, cnt_, kidA, &ecb), 0u);
    ASSERT_EQ(KvApduEncrypt(slot_, app_, cnt_, kidA, plain.data(), 16, a.data(), &aLen), 0u);
    ASSERT_EQ(KvApduEncryptInit(slot_, app_, cntB, kidB, &ecb), 0u);
    ASSERT_EQ(KvApduEncrypt(slot_, app_, cntB, kidB, plain.data(), 16, b.data(), &bLen), 0u);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace KvDrvSim
