// Every cipher against OpenSSL's EVP on random keys, IVs and lengths, and messages split over
// several calls against the same message in one call.
#include <gtest/gtest.h>

#include "crypto/symm/KvRc4.h"
#include "crypto/symm/KvSymm.h"
#include "symm_test_util.h"

namespace {

struct EvpPair {
    uint32_t id;
    const char* ecb;
    const char* cbc;
    unsigned rc2Bits;  // effective key bits for RC2, else 0
};

const EvpPair kPairs[] = {
    {KV_SYMM_DES, "DES-ECB", "DES-CBC", 0},
    {KV_SYMM_3DES_2KEY, "DES-EDE-ECB", "DES-EDE-CBC", 0},
    {KV_SYMM_3DES_3KEY, "DES-EDE3-ECB", "DES-EDE3-CBC", 0},
    {KV_SYMM_AES128, "AES-128-ECB", "AES-128-CBC", 0},
    {KV_SYMM_AES192, "AES-192-ECB", "AES-192-CBC", 0},
    {KV_SYMM_AES256, "AES-256-ECB", "AES-256-CBC", 0},
    {KV_SYMM_SM4, "SM4-ECB", "SM4-CBC", 0},
    {KV_SYMM_RC2_128, "RC2-ECB", "RC2-CBC", 128},
    {KV_SYMM_RC2_64, "RC2-ECB", "RC2-CBC", 64},
    {KV_SYMM_RC2_40, "RC2-ECB", "RC2-CBC", 40},
    {KV_SYMM_RC4_128, "RC4", "RC4", 0},
};

void PrintTo(const EvpPair& p, std::ostream* os) {
    *os << p.ecb << "/" << p.rc2Bits;
}

class SymmEvp : public ::testing::TestWithParam<EvpPair> {};

TEST_P(SymmEvp, MatchesOpenSslOnRandomInput) {
    ASSERT_TRUE(EvpReference::Ready()) << "OpenSSL legacy provider not available";
    const EvpPair& p = GetParam();
    uint32_t block = 0;
    uint32_t keyLen = 0;
    ASSERT_EQ(0u, KvSymmGetInfo(p.id, &block, &keyLen));
    for (int round = 0; round < 40; ++round) {
        const Bytes key = Random(keyLen);
        const Bytes plain = Random(block * RandomIn(1, 70));
        for (const bool cbc : {false, true}) {
            // RC4 takes no IV; its CBC call without one is the same stream.
            const bool withIv = cbc && p.id != KV_SYMM_RC4_128;
            const Bytes iv = withIv ? Random(block) : Bytes();
            const char* name = cbc ? p.cbc : p.ecb;
            const Bytes expected = EvpReference::Run(name, key, iv, plain, true, p.rc2Bits);
            ASSERT_FALSE(expected.empty()) << name;
            Bytes out;
            ASSERT_EQ(0u, SymmRun(p.id, key, cbc, withIv ? iv.data() : nullptr, plain, true, out));
            EXPECT_EQ(expected, out) << name << " length " << plain.size();
            ASSERT_EQ(0u,
                      SymmRun(p.id, key, cbc, withIv ? iv.data() : nullptr, expected, false, out));
            EXPECT_EQ(plain, out) << name << " length " << plain.size();
        }
    }
}

// A CBC message split at any block boundary, each call given the previous call's last
// ciphertext block as IV, equals the message in one call; likewise for decryption.
TEST_P(SymmEvp, SplitCbcEqualsOneCall) {
    const EvpPair& p = GetParam();
    if (p.id == KV_SYMM_RC4_128) {
        GTEST_SKIP() << "RC4 has no IV; its stream splits are covered below";
    }
    uint32_t block = 0;
    uint32_t keyLen = 0;
    ASSERT_EQ(0u, KvSymmGetInfo(p.id, &block, &keyLen));
    const Bytes key = Random(keyLen);
    const Bytes iv = Random(block);
    const uint32_t blocks = 12;
    const Bytes plain = Random(block * blocks);
    Bytes whole;
    ASSERT_EQ(0u, SymmRun(p.id, key, true, iv.data(), plain, true, whole));

    // Every split into pieces given by the bits of `cuts`: bit k set cuts after block k + 1.
    for (uint32_t cuts = 0; cuts < (1u << (blocks - 1)); ++cuts) {
        Bytes enc(plain.size());
        Bytes dec(plain.size());
        Bytes encIv = iv;
        Bytes decIv = iv;
        uint32_t start = 0;
        for (uint32_t b = 1; b <= blocks; ++b) {
            if (b != blocks && (cuts & (1u << (b - 1))) == 0) {
                continue;
            }
            const uint32_t len = (b - start) * block;
            uint32_t n = len;
            ASSERT_EQ(0u, KvSymmEncCbc(p.id, key.data(), encIv.data(), plain.data() + start * block,
                                       len, enc.data() + start * block, &n));
            n = len;
            ASSERT_EQ(0u, KvSymmDecCbc(p.id, key.data(), decIv.data(), whole.data() + start * block,
                                       len, dec.data() + start * block, &n));
            encIv.assign(enc.begin() + b * block - block, enc.begin() + b * block);
            decIv.assign(whole.begin() + b * block - block, whole.begin() + b * block);
            start = b;
        }
        ASSERT_EQ(whole, enc) << "cuts " << cuts;
        ASSERT_EQ(plain, dec) << "cuts " << cuts;
    }
}

INSTANTIATE_TEST_SUITE_P(AllCiphers, SymmEvp, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<EvpPair>& info) {
                             std::string s =
                                 std::string(info.param.ecb) + "_" + std::to_string(info.param.id);
                             for (char& c : s) {
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return s;
                         });

// The RC4 state carries the stream over calls: any two-piece split equals one pass.
TEST(SymmRc4Stream, EverySplitEqualsOnePass) {
    const Bytes key = Random(16);
    const Bytes data = Random(300);
    Bytes once = data;
    BlkRc4StateTag state;
    KvRc4Setup(&state, key.data(), 16);
    KvRc4Crypt(&state, once.data(), 300);
    for (int cut = 0; cut <= 300; ++cut) {
        Bytes split = data;
        KvRc4Setup(&state, key.data(), 16);
        KvRc4Crypt(&state, split.data(), cut);
        KvRc4Crypt(&state, split.data() + cut, 300 - cut);
        ASSERT_EQ(once, split) << "cut " << cut;
    }
}

}  // namespace
