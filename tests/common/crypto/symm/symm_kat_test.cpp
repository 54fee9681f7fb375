// Known answers from the standards: FIPS 81, SP 800-67 and the CAVP DES tests, FIPS 197,
// SP 800-38A, GB/T 32907, RFC 2268 and RFC 6229.
#include <gtest/gtest.h>

#include "crypto/symm/KvRc4.h"
#include "crypto/symm/KvSymm.h"
#include "symm_test_util.h"

namespace {

// Runs published test vectors through the symmetric front end, with one table row per vector. A
// row's IV decides the mode: null selects ECB, anything else CBC. For each row SymmKat decodes the
// hex, encrypts and decrypts through SymmRun, then repeats both with one buffer as input and
// output. Two separate tests cover what a row cannot express: a million chained SM4 encryptions,
// and an RC4 key stream taken in pieces from a state kept between calls.
struct Kat {
    const char* name;
    uint32_t id;
    const char* key;
    const char* iv;  // null: ECB
    const char* plain;
    const char* cipher;
};

// 64 bytes, or four AES blocks, shared by the ECB and CBC rows. Several blocks are needed for
// chaining to show: in CBC each block after the first depends on the ciphertext before it.
const char kSp38aPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kSp38aIv[] = "000102030405060708090a0b0c0d0e0f";

// Key, text and ciphertext are hex, and each ciphertext is as long as its plaintext because the
// front end adds no padding. In the RC4 row the plaintext is all zeros, so the expected ciphertext
// is the key stream itself.
const Kat kKats[] = {
    {"DES FIPS 81 ECB", KV_SYMM_DES, "0123456789abcdef", nullptr, "4e6f772069732074",
     "3fa40e8a984d4815"},
    {"DES FIPS 81 CBC", KV_SYMM_DES, "0123456789abcdef", "1234567890abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20",
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"DES FIPS 46-3 worked example", KV_SYMM_DES, "133457799bbcdff1", nullptr, "0123456789abcdef",
     "85e813540f0ab405"},
    {"3DES 2-key CAVP variable text", KV_SYMM_3DES_2KEY, "01010101010101010101010101010101",
     nullptr, "8000000000000000", "95f8a5e5dd31d900"},
    {"3DES 3-key CAVP variable text", KV_SYMM_3DES_3KEY,
     "010101010101010101010101010101010101010101010101", nullptr, "4000000000000000",
     "dd7f121ca5015619"},
    {"3DES 3-key SP 800-67", KV_SYMM_3DES_3KEY, "0123456789abcdef23456789abcdef01456789abcdef0123",
     nullptr, "54686520717566636b2062726f776e20666f78206a756d70",
     "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"AES-128 FIPS 197 C.1", KV_SYMM_AES128, "000102030405060708090a0b0c0d0e0f", nullptr,
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192 FIPS 197 C.2", KV_SYMM_AES192, "000102030405060708090a0b0c0d0e0f1011121314151617",
     nullptr, "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256 FIPS 197 C.3", KV_SYMM_AES256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"AES-128 SP 800-38A F.1.1", KV_SYMM_AES128, "2b7e151628aed2a6abf7158809cf4f3c", nullptr,
     kSp38aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"AES-192 SP 800-38A F.1.3", KV_SYMM_AES192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     nullptr, kSp38aPlain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"AES-256 SP 800-38A F.1.5", KV_SYMM_AES256,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", nullptr, kSp38aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"AES-128 SP 800-38A F.2.1", KV_SYMM_AES128, "2b7e151628aed2a6abf7158809cf4f3c", kSp38aIv,
     kSp38aPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"AES-192 SP 800-38A F.2.3", KV_SYMM_AES192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     kSp38aIv, kSp38aPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"AES-256 SP 800-38A F.2.5", KV_SYMM_AES256,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kSp38aIv, kSp38aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"SM4 GB/T 32907 A.1", KV_SYMM_SM4, "0123456789abcdeffedcba9876543210", nullptr,
     "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
    {"RC2 RFC 2268 64-bit all ones", KV_SYMM_RC2_64, "ffffffffffffffff", nullptr,
     "ffffffffffffffff", "278b27e42e2f0d49"},
    {"RC2 RFC 2268 64-bit", KV_SYMM_RC2_64, "3000000000000000", nullptr, "1000000000000001",
     "30649edf9be7d2c2"},
    {"RC2 RFC 2268 128-bit", KV_SYMM_RC2_128, "88bca90e90875a7f0f79c384627bafb2", nullptr,
     "0000000000000000", "2269552ab0f85ca6"},
    {"RC4 RFC 6229 128-bit key", KV_SYMM_RC4_128, "0102030405060708090a0b0c0d0e0f10", nullptr,
     "0000000000000000000000000000000000000000000000000000000000000000",
     "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Kat.
// Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const Kat& k, std::ostream* os) {
    *os << k.name;
}

class SymmKat : public ::testing::TestWithParam<Kat> {};

TEST_P(SymmKat, EncryptsDecryptsAndWorksInPlace) {
    const Kat& k = GetParam();
    const Bytes key = Hex(k.key);
    const Bytes plain = Hex(k.plain);
    const Bytes cipher = Hex(k.cipher);
    const Bytes iv = k.iv != nullptr ? Hex(k.iv) : Bytes();
    const bool cbc = k.iv != nullptr;
    Bytes out;
    // ECB rows pass a null IV rather than the data pointer of the empty vector.
    ASSERT_EQ(0u, SymmRun(k.id, key, cbc, cbc ? iv.data() : nullptr, plain, true, out));
    EXPECT_EQ(cipher, out);
    ASSERT_EQ(0u, SymmRun(k.id, key, cbc, cbc ? iv.data() : nullptr, cipher, false, out));
    EXPECT_EQ(plain, out);

    // From here input and output are the same memory, so a cipher that wrote a block before it had
    // finished reading it, or lost the ciphertext needed for CBC chaining, would fail.
    Bytes buf = plain;
    uint32_t n = static_cast<uint32_t>(buf.size());
    const uint32_t rc =
        cbc ? KvSymmEncCbc(k.id, key.data(), iv.data(), buf.data(), n, buf.data(), &n)
            : KvSymmEncEcb(k.id, key.data(), buf.data(), n, buf.data(), &n);
    ASSERT_EQ(0u, rc);
    EXPECT_EQ(cipher, buf);
    // n now holds the length reported by the encryption, which must equal the buffer size for the
    // whole text to be decrypted.
    ASSERT_EQ(0u, cbc ? KvSymmDecCbc(k.id, key.data(), iv.data(), buf.data(), n, buf.data(), &n)
                      : KvSymmDecEcb(k.id, key.data(), buf.data(), n, buf.data(), &n));
    EXPECT_EQ(plain, buf);
}

INSTANTIATE_TEST_SUITE_P(Standards, SymmKat, ::testing::ValuesIn(kKats),
                         [](const ::testing::TestParamInfo<Kat>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "AES-128 FIPS 197 C.1" becomes "AES_128_FIPS_197_C_1". Names in the
                             // table must stay distinct after this replacement, because GoogleTest
                             // rejects duplicates.
                             std::string s = info.param.name;
                             for (char& c : s) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values other than EOF, and plain char may be signed.
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return s;
                         });

// GB/T 32907 A.2: the plaintext encrypted a million times under the same key.
TEST(SymmKatLong, Sm4MillionfoldIteration) {
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    // In this example the plaintext equals the key, so the key's bytes are the starting block.
    Bytes block = key;
    for (int i = 0; i < 1000000; ++i) {
        // The length is in and out, so each round states the 16-byte capacity again.
        uint32_t n = 16;
        // Encrypting in place makes each round's output the next round's input. ASSERT stops at
        // the first failure instead of reporting up to a million.
        ASSERT_EQ(0u, KvSymmEncEcb(KV_SYMM_SM4, key.data(), block.data(), 16, block.data(), &n));
    }
    EXPECT_EQ(Hex("595298c7c6fd271f0402f804c33d3f66"), block);
}

// RFC 6229 with the 40-bit key, through the key-stream functions; the stream is taken in
// pieces to show that the state carries i and j over.
TEST(SymmKatLong, Rc4FortyBitKeyStream) {
    const Bytes key = Hex("0102030405");
    // RC4 XORs its key stream into the buffer, so starting from zeros leaves the bare stream to
    // compare.
    Bytes stream(32, 0);
    BlkRc4StateTag state;
    // The length is in bytes: 5 bytes make the 40-bit key.
    KvRc4Setup(&state, key.data(), 5);
    KvRc4Crypt(&state, stream.data(), 7);
    // Continues at stream byte 7, and 7 + 25 fills the 32 bytes. Another KvRc4Setup in between
    // would restart the stream and break the comparison from byte 7 on.
    KvRc4Crypt(&state, stream.data() + 7, 25);
    EXPECT_EQ(Hex("b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"), stream);
}

}  // namespace
