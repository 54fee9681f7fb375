// Key-pair, session-key, engine and agreement commands on scripted answers.

#include <cstring>

#include "AnswerCase.h"
#include "crypto/symm/KvSymm.h"
#include "gmt0016/gmt0016.h"
#include "driver/key/KvApduEngine.h"
#include "driver/key/KvApduKey.h"
#include "driver/key/KvApduSession.h"

namespace KvDrvFake {
namespace {

BlkTokPubKeyTag Sm2Pub() {
    BlkTokPubKeyTag key = {};
    key.algorithm = KV_ASYM_SM2;
    key.keyLen = 32;
    std::memset(key.sm2.x, 0x11, 32);
    std::memset(key.sm2.y, 0x22, 32);
    return key;
}

BlkTokPubKeyTag RsaPub(uint32_t n) {
    BlkTokPubKeyTag key = {};
    key.algorithm = KV_ASYM_RSA;
    key.keyLen = n;
    key.rsa.eLen = 3;
    key.rsa.e[0] = 1;
    key.rsa.e[2] = 1;
    std::memset(key.rsa.n, 0xC5, n);
    return key;
}

TEST(DriverAnswers, PublicKeysAndSignatures) {
    BlkTokPubKeyTag pub;
    BlkAsymKeyTag key;
    uint8_t sig[64];
    uint32_t sigLen = 64;
    std::vector<BlkAnswerCaseTag> cases = {
        {"SM2 public key",
         {{kOk, Cat({Be32(256), Fill(32, 1), Fill(32, 2)})}},
         [&] { return KvApduExportPubKey(kDev, 1, 2, KvKeySpec{KV_KEY_SPEC_EXCHANGE}, &pub); },
         0,
         [&] {
             EXPECT_EQ(pub.algorithm, static_cast<uint32_t>(KV_ASYM_SM2));
             EXPECT_EQ(pub.keyLen, 32u);
             EXPECT_EQ(pub.sm2.y[31], 2);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x88, 1, 0, 0, 0, 4, 0, 1, 0, 2}))
                 << "the exchange side is P1 01 here";
             EXPECT_TRUE(Sent().back().hooked);
         }},
        {"RSA public key",
         {{kOk, Cat({Be32(2048), Fill(256, 0xAB), {0, 1, 0, 1}})}},
         [&] { return KvApduExportPubKey(kDev, 1, 2, KvKeySpec{KV_KEY_SPEC_SIGNING}, &pub); },
         0,
         [&] {
             EXPECT_EQ(pub.algorithm, static_cast<uint32_t>(KV_ASYM_RSA));
             EXPECT_EQ(pub.keyLen, 256u);
             EXPECT_EQ(pub.rsa.eLen, 4u);
             EXPECT_EQ(pub.rsa.e[3], 1);
             EXPECT_EQ(LastSent()[2], 0);
         }},
        {"RSA public key without its exponent",
         {{kOk, Cat({Be32(2048), Fill(256, 0xAB)})}},
         [&] { return KvApduExportPubKey(kDev, 1, 2, KvKeySpec{2}, &pub); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"bit length beyond a record",
         {{kOk, Cat({Be32(8 * 600), Fill(604, 1)})}},
         [&] { return KvApduExportPubKey(kDev, 1, 2, KvKeySpec{2}, &pub); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"generated RSA modulus",
         {{kOk, Fill(128, 0x77)}},
         [&] { return KvApduGenRsaKeyPair(kDev, 1, 2, 1024, &key); },
         0,
         [&] {
             EXPECT_EQ(key.keyLen, 128u);
             EXPECT_EQ(key.rsa.eLen, 4u);
             EXPECT_EQ(Bytes(key.rsa.e, key.rsa.e + 4), (Bytes{0, 1, 0, 1}));
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x54, 0, 0, 0, 0, 6, 0, 1, 0, 2, 4, 0}));
         }},
        {"generated modulus short",
         {{kOk, Fill(127, 0x77)}},
         [&] { return KvApduGenRsaKeyPair(kDev, 1, 2, 1024, &key); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"generated modulus long",
         {{kOk, Fill(129, 0x77)}},
         [&] { return KvApduGenRsaKeyPair(kDev, 1, 2, 1024, &key); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"generated SM2 key",
         {{kOk, Fill(64, 0x33)}},
         [&] { return KvApduGenEccKeyPair(kDev, 1, 2, 256, &key); },
         0,
         [&] { EXPECT_EQ(key.algorithm, static_cast<uint32_t>(KV_ASYM_SM2)); }},
        {"SM2 signature",
         {{kOk, Cat({Be32(256), Fill(32, 1), Fill(32, 2)})}},
         [&] {
             sigLen = 64;
             return KvApduSm2SignHash(kDev, 1, 2, 1, nullptr, 0, sig, 32, sig, &sigLen);
         },
         0,
         [&] {
             EXPECT_EQ(sigLen, 64u);
             EXPECT_EQ(sig[0], 1);
             EXPECT_EQ(sig[32], 2);
         }},
        {"SM2 signature into 63 bytes",
         {{kOk, Cat({Be32(256), Fill(64, 1)})}},
         [&] {
             sigLen = 63;
             return KvApduSm2SignHash(kDev, 1, 2, 1, nullptr, 0, sig, 32, sig, &sigLen);
         },
         KV_ERR_TOK_SIG_RECORD_SMALL,
         nullptr},
        {"SM2 signature cut short",
         {{kOk, Cat({Be32(256), Fill(63, 1)})}},
         [&] {
             sigLen = 64;
             return KvApduSm2SignHash(kDev, 1, 2, 1, nullptr, 0, sig, 32, sig, &sigLen);
         },
         KV_ERR_APDU_MALFORMED,
         nullptr},
    };
    RunCases(cases);
}

TEST(DriverAnswers, SessionKeys) {
    const BlkTokPubKeyTag rsa = RsaPub(128);
    const BlkTokPubKeyTag sm2 = Sm2Pub();
    uint32_t kid = 0;
    Bytes out(16, 0);
    uint32_t outLen = 16;
    Bytes cipher(165 + 16, 0xEE);
    const Bytes sm2Answer =
        Cat({Be32(256), Fill(32, 1), Fill(32, 2), Fill(32, 3), Be32(16), Fill(16, 4), {0, 9}});
    auto genSm2 = [&](uint32_t recordSize) {
        return [&, recordSize] {
            return KvApduSKeyGenSm2(kDev, 1, 2, KV_SYMM_SM4, 0, &sm2, &kid, cipher.data(),
                                    recordSize);
        };
    };
    std::vector<BlkAnswerCaseTag> cases = {
        {"RSA-wrapped key one byte too long",
         {{kOk, Cat({{0, 5}, Fill(17, 0x42)})}},
         [&] {
             outLen = 16;
             return KvApduSKeyGenRsa(kDev, 1, 2, KV_SYMM_SM4, 1, &rsa, &kid, out.data(), &outLen);
         },
         0,
         [&] {
             EXPECT_EQ(kid, 5u);
             EXPECT_EQ(outLen, 17u);
             EXPECT_EQ(out[0], 0) << "nothing copied";
             const Bytes sent = LastSent();
             ASSERT_EQ(sent.size(), 7u + 144);
             EXPECT_EQ(Bytes(sent.begin() + 7, sent.begin() + 15), (Bytes{0, 1, 0, 2, 0, 0, 4, 2}));
             EXPECT_EQ(Bytes(sent.end() - 4, sent.end()), (Bytes{0, 1, 0, 1}))
                 << "exponent right-aligned";
         }},
        {"RSA-wrapped key answer without its id",
         {{kOk, {5}}},
         [&] {
             outLen = 16;
             return KvApduSKeyGenRsa(kDev, 1, 2, KV_SYMM_SM4, 1, &rsa, &kid, out.data(), &outLen);
         },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"SM2-wrapped key",
         {{kOk, sm2Answer}},
         genSm2(181),
         0,
         [&] {
             EXPECT_EQ(kid, 9u);
             EXPECT_EQ(cipher[31], 0);
             EXPECT_EQ(cipher[32], 1);
             EXPECT_EQ(cipher[96], 2);
             EXPECT_EQ(cipher[128], 3);
             uint32_t len = 0;
             std::memcpy(&len, &cipher[160], 4);
             EXPECT_EQ(len, 16u);
             EXPECT_EQ(cipher[164 + 15], 4);
         }},
        {"SM2-wrapped key beyond the record",
         {{kOk, sm2Answer}},
         genSm2(179),
         KV_ERR_APDU_TOO_LONG,
         nullptr},
        {"SM2-wrapped key with a cipher length beyond the answer",
         {{kOk, Cat({Be32(256), Fill(96, 1), Be32(17), Fill(16, 4), {0, 9}})}},
         genSm2(181),
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"SM2 export beyond the record",
         {{kOk, Fill(166, 1)}},
         [&] { return KvApduSKeyExportSm2(kDev, 1, 2, 3, &sm2, cipher.data(), 165); },
         KV_ERR_APDU_TOO_LONG,
         nullptr},
        {"import answered with 2 bytes",
         {{kOk, {0, 4}}},
         [&] { return KvApduImportSessionKey(kDev, 1, 2, KV_SYMM_SM4, 0, out.data(), 16, &kid); },
         0,
         [&] { EXPECT_EQ(kid, 4u); }},
        {"import answered with 3 bytes",
         {{kOk, {0, 4, 0}}},
         [&] {
             kid = 0;
             return KvApduImportSessionKey(kDev, 1, 2, KV_SYMM_SM4, 0, out.data(), 16, &kid);
         },
         SAR_FAIL,
         [&] { EXPECT_EQ(kid, 0u) << "kid not written"; }},
        {"RSA export into too small a buffer",
         {{kOk, Fill(20, 1)}},
         [&] {
             outLen = 16;
             return KvApduSKeyExportRsa(kDev, 1, 2, 3, &rsa, out.data(), &outLen);
         },
         0,
         [&] { EXPECT_EQ(outLen, 20u); }},
    };
    RunCases(cases);
}

TEST(DriverAnswers, EnginesFollowTheStrictRule) {
    Bytes out(8, 0);
    uint32_t outLen = 8;
    const Bytes data(16, 1);
    std::vector<BlkAnswerCaseTag> cases = {
        {"fits",
         {{kOk, Fill(8, 3)}},
         [&] {
             outLen = 8;
             return KvApduEncrypt(kDev, 1, 2, 3, data.data(), 16, out.data(), &outLen);
         },
         0,
         [&] {
             EXPECT_EQ(outLen, 8u);
             EXPECT_EQ(out[7], 3);
         }},
        {"one byte too long",
         {{kOk, Fill(9, 3)}},
         [&] {
             outLen = 8;
             return KvApduDecrypt(kDev, 1, 2, 3, data.data(), 16, out.data(), &outLen);
         },
         KV_ERR_APDU_TOO_LONG,
         [&] { EXPECT_EQ(outLen, 9u); }},
        {"null output learns the length",
         {{kOk, Fill(16, 3)}},
         [&] { return KvApduMac(kDev, 1, 2, 3, data.data(), 16, nullptr, &outLen); },
         0,
         [&] { EXPECT_EQ(outLen, 16u); }},
        {"decrypt final without data",
         {{kOk, {}}},
         [&] { return KvApduDecryptFinal(kDev, 1, 2, 3, nullptr, 0, out.data(), &outLen); },
         0,
         [&] {
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0xB2, 0, 0, 0, 0, 6, 0, 1, 0, 2, 0, 3}));
         }},
        {"digest",
         {{kOk, Fill(32, 9)}},
         [&] {
             outLen = 8;
             return KvApduDigest(kDev, data.data(), 16, out.data(), &outLen);
         },
         KV_ERR_APDU_TOO_LONG,
         [&] { EXPECT_EQ(outLen, 32u); }},
    };
    RunCases(cases);
    Reset();
    EXPECT_EQ(KvApduEncrypt(kDev, 1, 2, 3, data.data(), 16, out.data(), nullptr),
              KV_ERR_APDU_BAD_ARG);
    EXPECT_EQ(KvApduEncryptUpdate(kDev, 1, 2, 3, nullptr, 16, out.data(), &outLen),
              KV_ERR_APDU_BAD_ARG);
    EXPECT_EQ(KvApduMacUpdate(kDev, 1, 2, 3, nullptr, 0), KV_ERR_APDU_BAD_ARG);
    BlkTokCipherParamTag param = {KV_SYMM_SM4, 1, 16, {}, 2};
    EXPECT_EQ(KvApduEncryptInit(kDev, 1, 2, 3, &param), KV_ERR_APDU_BAD_ARG) << "padding 2";
    param.padding = 1;
    param.mode = 3;
    EXPECT_EQ(KvApduEncryptInit(kDev, 1, 2, 3, &param), KV_ERR_APDU_BAD_ARG) << "mode 3";
    EXPECT_TRUE(Sent().empty());
}

TEST(DriverAnswers, Agreement) {
    BlkAsymKeyTag tmp;
    uint32_t handle = 0;
    uint32_t kid = 0;
    const uint8_t id[] = "id";
    BlkTokAgreeParamTag param = {KV_SYMM_SM4, 0, Sm2Pub(), Sm2Pub(), id, 2, id, 2};
    std::vector<BlkAnswerCaseTag> cases = {
        {"own data",
         {{kOk, Cat({Be32(256), Fill(64, 5), Be32(0x01020304)})}},
         [&] { return KvApduSm2AgreeGenData(kDev, 1, 2, KV_SYMM_SM4, 0, id, 2, &handle, &tmp); },
         0,
         [&] {
             EXPECT_EQ(handle, 0x01020304u);
             EXPECT_EQ(tmp.algorithm, static_cast<uint32_t>(KV_ASYM_SM2));
         }},
        {"own data without the handle",
         {{kOk, Cat({Be32(256), Fill(64, 5), {1, 2}})}},
         [&] { return KvApduSm2AgreeGenData(kDev, 1, 2, KV_SYMM_SM4, 0, id, 2, &handle, &tmp); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"responder",
         {{kOk, Cat({Be32(256), Fill(64, 5), Be32(7)})}},
         [&] { return KvApduSm2AgreeGenDataAndKey(kDev, 1, 2, &param, &kid, &tmp); },
         0,
         [&] {
             EXPECT_EQ(kid, 7u);
             EXPECT_EQ(LastSent().size(), 7u + 2 * (32 + 32) + 2 + 2 + 24);
         }},
        {"initiator",
         {{kOk, Be32(8)}},
         [&] { return KvApduSm2AgreeGenKey(kDev, 1, 2, 0x55, &param, &kid); },
         0,
         [&] { EXPECT_EQ(kid, 8u); }},
        {"initiator short",
         {{kOk, {0, 8}}},
         [&] { return KvApduSm2AgreeGenKey(kDev, 1, 2, 0x55, &param, &kid); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
    };
    RunCases(cases);
}

}  // namespace
}  // namespace KvDrvFake
