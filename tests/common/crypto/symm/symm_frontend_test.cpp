// The front end's rules: algorithm table, argument and length checks, the output-buffer
// convention, IV handling, RC4 and the routed-out algorithms, and the RC2 and single-DES
// helpers.
#include <gtest/gtest.h>

#include "crypto/symm/KvDes.h"
#include "crypto/symm/KvRc2.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "symm_test_util.h"

namespace {

// Exercises the symmetric-cipher front end through its status codes, output lengths and buffers,
// then the RC2, DES and PKCS#5 helpers beneath or beside it. SymmRun carries most round trips,
// while the argument and buffer tests call the KvSymm functions directly to control each pointer
// and length. The external-cipher tests install RecordingImpl, which writes what it was given into
// g_extCall for the test to inspect. That record and the installed implementations outlive a
// single call, so the SymmExtImpl fixture clears them after each test.
TEST(SymmInfo, TableSizesAndFamilies) {
    struct Row {
        uint32_t id;
        uint64_t family;
        uint32_t block;
        uint32_t key;
    };
    // Ids are written as plain numbers, so renumbering an algorithm fails here even if its
    // constant keeps its name. Block and key sizes are in bytes; the two rows with a block of 1
    // accept any whole number of bytes as far as block size goes.
    const Row rows[] = {{1, 1, 8, 8},      {2, 2, 8, 16},    {4, 3, 8, 24},    {8, 5, 16, 16},
                        {16, 6, 16, 24},   {32, 7, 16, 32},  {256, 0, 16, 16}, {512, 0, 16, 16},
                        {1024, 4, 16, 16}, {2048, 8, 1, 16}, {4096, 0, 1, 5},  {0x2000, 0, 8, 16},
                        {0x4000, 0, 8, 8}, {0x8000, 0, 8, 5}};
    for (const Row& r : rows) {
        // 99 is no row's family, so an output that was never written shows up as a mismatch.
        uint64_t family = 99;
        uint32_t block = 0;
        uint32_t key = 0;
        ASSERT_EQ(KV_OK, _CheckAlgId(r.id, &family, &block, &key)) << r.id;
        EXPECT_EQ(r.family, family) << r.id;
        EXPECT_EQ(r.block, block) << r.id;
        EXPECT_EQ(r.key, key) << r.id;
        // Cleared so that the second lookup cannot pass on values left by the first.
        block = key = 0;
        ASSERT_EQ(KV_OK, KvSymmGetInfo(r.id, &block, &key));
        EXPECT_EQ(r.block, block);
        EXPECT_EQ(r.key, key);
    }
    // 3 and 1024 | 1 each combine two valid ids, which must not count as an id. 64 and 128 are
    // single bits that have no row.
    for (const uint32_t bad : {0u, 3u, 64u, 128u, 0x10000u, 1024u | 1u, 0xFFFFFFFFu}) {
        // Starting from 7 shows that a failed lookup sets both sizes to 0 rather than leaving the
        // caller's old values.
        uint32_t block = 7;
        uint32_t key = 7;
        EXPECT_EQ(KV_ERR_INVALID_PARAM, KvSymmGetInfo(bad, &block, &key)) << bad;
        EXPECT_EQ(0u, block);
        EXPECT_EQ(0u, key);
    }
    // Both outputs are optional, so a call with neither just tests whether the id is known.
    EXPECT_EQ(KV_OK, KvSymmGetInfo(KV_SYMM_SM4, nullptr, nullptr));
}

TEST(SymmFrontEnd, RefusesBadArgumentsAndLengths) {
    const Bytes key(32, 0x11);
    const Bytes data(64, 0x22);
    Bytes out(80);
    struct Case {
        const char* what;
        uint32_t id;
        uint32_t len;
        uint32_t expected;
    };
    // Each case must give the same error in ECB and CBC and in both directions. The length cases
    // miss a block boundary: 24 bytes is one and a half AES blocks, and 7 bytes is one short of an
    // RC2 block.
    const Case cases[] = {
        {"unknown id", 3, 16, KV_ERR_INVALID_PARAM},
        {"40-bit RC4", KV_SYMM_RC4_40, 16, KV_ERR_INVALID_PARAM},
        {"zero length", KV_SYMM_SM4, 0, KV_ERR_INVALID_PARAM},
        {"AES-128 over 24 bytes", KV_SYMM_AES128, 24, KV_ERR_INVALID_LENGTH},
        {"SM4 over 15 bytes", KV_SYMM_SM4, 15, KV_ERR_INVALID_LENGTH},
        {"DES over 12 bytes", KV_SYMM_DES, 12, KV_ERR_INVALID_LENGTH},
        {"3DES over 9 bytes", KV_SYMM_3DES_3KEY, 9, KV_ERR_INVALID_LENGTH},
        {"RC2 over 7 bytes", KV_SYMM_RC2_40, 7, KV_ERR_INVALID_LENGTH},
    };
    for (const Case& c : cases) {
        for (const uint32_t cbc : {0u, 1u}) {
            for (const uint32_t dec : {0u, 1u}) {
                // The capacity is in and out, so it is set afresh for each call. At 80 bytes it
                // exceeds every length in the table, which keeps a small buffer from being the
                // reason for an error.
                uint32_t n = static_cast<uint32_t>(out.size());
                EXPECT_EQ(c.expected, _KvSymmEncDec(c.id, key.data(), nullptr, cbc, dec,
                                                    data.data(), c.len, out.data(), &n))
                    << c.what << " cbc " << cbc << " decrypt " << dec;
            }
        }
    }
    // Null key, null input and null length pointer are refused in turn. A null output is not among
    // them because it asks for the size, as the next test shows.
    uint32_t n = 16;
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmEncEcb(KV_SYMM_SM4, nullptr, data.data(), 16, out.data(), &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmEncEcb(KV_SYMM_SM4, key.data(), nullptr, 16, out.data(), &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmEncEcb(KV_SYMM_SM4, key.data(), data.data(), 16, out.data(), nullptr));
}

TEST(SymmFrontEnd, OutputBufferConvention) {
    const Bytes key(16, 0x5a);
    const Bytes data(48, 0xa5);
    uint32_t n = 0;
    // With a null output the call succeeds and only reports the size needed, whatever n held
    // before.
    EXPECT_EQ(KV_OK,
              KvSymmEncCbc(KV_SYMM_AES128, key.data(), nullptr, data.data(), 48, nullptr, &n));
    EXPECT_EQ(48u, n);
    Bytes out(48, 0xEE);
    // One byte short of the 48 needed: the call fails, but still reports 48 so the caller can
    // allocate and retry.
    n = 47;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvSymmEncCbc(KV_SYMM_AES128, key.data(), nullptr, data.data(), 48, out.data(), &n));
    EXPECT_EQ(48u, n);
    EXPECT_EQ(Bytes(48, 0xEE), out) << "a short buffer is left untouched";
    // A larger capacity is accepted, and n comes back as the bytes produced, not the room offered.
    n = 100;
    EXPECT_EQ(KV_OK,
              KvSymmEncCbc(KV_SYMM_AES128, key.data(), nullptr, data.data(), 48, out.data(), &n));
    EXPECT_EQ(48u, n);
}

TEST(SymmFrontEnd, NullIvIsAllZeroAndIvIsOnlyRead) {
    for (const uint32_t id : {KV_SYMM_DES, KV_SYMM_3DES_2KEY, KV_SYMM_3DES_3KEY, KV_SYMM_AES128,
                              KV_SYMM_AES256, KV_SYMM_SM4, KV_SYMM_RC2_128}) {
        uint32_t block = 0;
        uint32_t keyLen = 0;
        ASSERT_EQ(KV_OK, KvSymmGetInfo(id, &block, &keyLen));
        const Bytes key = Random(keyLen);
        const Bytes plain = Random(block * 5);
        const Bytes zeros(block, 0);
        Bytes withNull;
        Bytes withZeros;
        ASSERT_EQ(KV_OK, SymmRun(id, key, true, nullptr, plain, true, withNull));
        ASSERT_EQ(KV_OK, SymmRun(id, key, true, zeros.data(), plain, true, withZeros));
        EXPECT_EQ(withZeros, withNull) << id;
        const Bytes iv = Random(block);
        // The front end gets the copy, so comparing it with iv after an encryption and a
        // decryption shows that neither wrote the chaining value back. A caller that continues a
        // message must therefore carry the last ciphertext block over itself.
        Bytes ivCopy = iv;
        ASSERT_EQ(KV_OK, SymmRun(id, key, true, ivCopy.data(), plain, true, withZeros));
        // The buffers swap roles here: withZeros holds the ciphertext made with the random IV, and
        // withNull receives the recovered plaintext.
        ASSERT_EQ(KV_OK, SymmRun(id, key, true, ivCopy.data(), withZeros, false, withNull));
        EXPECT_EQ(iv, ivCopy) << id;
        EXPECT_EQ(plain, withNull) << id;
    }
}

TEST(SymmFrontEnd, Rc4RestartsEveryCallAndRefusesAnIv) {
    const Bytes key = Random(16);
    // 37 is not a multiple of 8 or 16, which a cipher with a block of 1 must accept.
    const Bytes data = Random(37);
    Bytes first;
    Bytes second;
    ASSERT_EQ(KV_OK, SymmRun(KV_SYMM_RC4_128, key, false, nullptr, data, true, first));
    ASSERT_EQ(KV_OK, SymmRun(KV_SYMM_RC4_128, key, false, nullptr, data, true, second));
    EXPECT_EQ(first, second);
    ASSERT_EQ(KV_OK, SymmRun(KV_SYMM_RC4_128, key, true, nullptr, data, false, second));
    EXPECT_EQ(first, second) << "CBC and decryption are the same stream";
    // Even an IV of zeros is refused, although for the block ciphers it means the same as passing
    // null.
    const Bytes iv(16, 0);
    EXPECT_EQ(KV_SYMM_ERR_RC4_IV,
              SymmRun(KV_SYMM_RC4_128, key, true, iv.data(), data, true, second));
}

// A stand-in for an embedding program's SSF33 implementation that records its calls.
struct ExtCall {
    // Calls since the last reset; it shows whether a refused request still reached the
    // implementation.
    int count = 0;
    uint32_t id = 0;
    uint32_t cbc = 0;
    uint32_t encrypt = 0;
    // Keeps the caller's pointer, not the bytes, so it is only meaningful while that buffer lives.
    const uint8_t* iv = nullptr;
    uint32_t len = 0;
};
// Global because the callback's parameters include no context pointer through which a test could
// pass its own record.
ExtCall g_extCall;

// Flips every bit instead of encrypting, so the expected output is easy to state (0x0F becomes
// 0xF0) and the same operation undoes itself.
uint32_t RecordingImpl(uint32_t id, uint32_t cbc, uint32_t encrypt, const uint8_t*,
                       const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out,
                       uint32_t* outLen) {
    // The new record is built from the old count before it is assigned, so the count goes up while
    // the other fields are replaced.
    g_extCall = {g_extCall.count + 1, id, cbc, encrypt, iv, len};
    for (uint32_t i = 0; i < len; ++i) {
        out[i] = static_cast<uint8_t>(in[i] ^ 0xFF);
    }
    *outLen = len;
    return KV_OK;
}

class SymmExtImpl : public ::testing::Test {
protected:
    // Installing null removes an implementation. This runs even when an ASSERT ends the test
    // early, so later tests again find SSF33 and SM1 uninstalled.
    void TearDown() override {
        KvSymmSetExternImpl(KV_SYMM_SSF33, 0, nullptr);
        KvSymmSetExternImpl(KV_SYMM_SM1, 0, nullptr);
        g_extCall = {};
    }
};

TEST_F(SymmExtImpl, RoutesToInstalledImplementation) {
    const Bytes key(16, 1);
    const Bytes data(32, 0x0F);
    const Bytes iv(16, 2);
    Bytes out;
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, SymmRun(KV_SYMM_SSF33, key, false, nullptr, data, true, out));
    // A cipher with a built-in implementation, such as SM4, cannot be replaced.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvSymmSetExternImpl(KV_SYMM_SM4, 0, RecordingImpl));

    ASSERT_EQ(KV_OK, KvSymmSetExternImpl(KV_SYMM_SSF33, 0, RecordingImpl));
    ASSERT_EQ(KV_OK, SymmRun(KV_SYMM_SSF33, key, false, nullptr, data, true, out));
    EXPECT_EQ(Bytes(32, 0xF0), out);
    EXPECT_EQ(1, g_extCall.count);
    EXPECT_EQ(KV_SYMM_SSF33, g_extCall.id);
    EXPECT_EQ(0u, g_extCall.cbc);
    EXPECT_EQ(1u, g_extCall.encrypt);
    ASSERT_EQ(KV_OK, SymmRun(KV_SYMM_SSF33, key, false, nullptr, data, false, out));
    EXPECT_EQ(0u, g_extCall.encrypt);

    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, SymmRun(KV_SYMM_SSF33, key, true, iv.data(), data, true, out))
        << "no CBC without the flag";
    // Still 2 after the refused CBC request, so the front end turned it down without calling the
    // implementation.
    EXPECT_EQ(2, g_extCall.count);
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, SymmRun(KV_SYMM_SM1, key, false, nullptr, data, true, out))
        << "SM1 stays uninstalled";

    ASSERT_EQ(KV_OK, KvSymmSetExternImpl(KV_SYMM_SM1, KV_SYMM_EXT_CBC, RecordingImpl));
    ASSERT_EQ(KV_OK, SymmRun(KV_SYMM_SM1, key, true, iv.data(), data, false, out));
    EXPECT_EQ(KV_SYMM_SM1, g_extCall.id);
    EXPECT_EQ(1u, g_extCall.cbc);
    EXPECT_EQ(0u, g_extCall.encrypt);
    // The implementation receives the caller's own IV pointer, not a copy.
    EXPECT_EQ(iv.data(), g_extCall.iv);
    EXPECT_EQ(32u, g_extCall.len);

    // The front end's checks come first: a length that is not a whole block never reaches it.
    EXPECT_EQ(KV_ERR_INVALID_LENGTH,
              SymmRun(KV_SYMM_SM1, key, false, nullptr, Bytes(20, 0), true, out));
    // Two SSF33 calls and one SM1 call; the 20-byte request added none.
    EXPECT_EQ(3, g_extCall.count);
}

TEST(SymmRc2, KeyScheduleRules) {
    uint32_t schedule[KV_RC2_SCHEDULE_WORDS];
    const Bytes key = Random(200);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2SetKey(key.data(), 0, schedule));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2SetKey(key.data(), -5, schedule));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2SetKey(nullptr, 8, schedule));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2SetKey(key.data(), 8, nullptr));
    uint32_t capped[KV_RC2_SCHEDULE_WORDS];
    ASSERT_EQ(KV_OK, KvRC2SetKey(key.data(), 200, schedule));
    ASSERT_EQ(KV_OK, KvRC2SetKey(key.data(), 128, capped));
    EXPECT_EQ(0, memcmp(schedule, capped, sizeof(schedule))) << "keys are cut to 128 bytes";
    // Each schedule entry is a 16-bit value held in a 32-bit word.
    for (const uint32_t word : schedule) {
        EXPECT_LE(word, 0xFFFFu);
    }

    const Bytes data(16, 3);
    Bytes out(16);
    // The RC2 functions check their own arguments: zero length, 12 bytes (not a multiple of 8),
    // null input and negative length are all refused.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2EncEcb(schedule, data.data(), 0, out.data()));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2DecEcb(schedule, data.data(), 12, out.data()));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2EncCbc(schedule, nullptr, 16, nullptr, out.data()));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRC2DecCbc(schedule, data.data(), -8, nullptr, out.data()));
}

TEST(SymmDes, AnyLengthHelpersZeroExtend) {
    const Bytes shortKey = Hex("0123456789");
    const Bytes fullKey = Hex("0123456789000000");
    const Bytes data = Random(11);
    Bytes padded = data;
    // Zero-extending 11 bytes to the next multiple of 8 gives 16, the input that the helper must
    // be equivalent to.
    padded.resize(16, 0);
    Bytes expected;
    ASSERT_EQ(KV_OK, SymmRun(KV_SYMM_DES, fullKey, false, nullptr, padded, true, expected));
    Bytes out(16);
    ASSERT_EQ(KV_OK, Des_Encrypt(shortKey.data(), 5, data.data(), 11, out.data()));
    EXPECT_EQ(expected, out);
    Bytes back(16);
    ASSERT_EQ(KV_OK, Des_Decrypt(shortKey.data(), 5, out.data(), 16, back.data()));
    // Decryption returns all 16 bytes, including the 5 added zeros, so a caller must remember the
    // original length.
    EXPECT_EQ(padded, back);
    const Bytes longKey = Hex("0123456789000000ffff");
    ASSERT_EQ(KV_OK, Des_Encrypt(longKey.data(), 10, data.data(), 11, out.data()));
    EXPECT_EQ(expected, out) << "only the first 8 key bytes count";
}

TEST(SymmPkcs5, AddAndRemove) {
    // 128 is the largest power of two whose pad value still fits in one byte.
    for (const uint32_t block : {1u, 8u, 16u, 128u}) {
        for (const uint32_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 200u}) {
            Bytes buf = Random(n);
            const Bytes data = buf;
            // Leaves room for a whole extra block, the longest padding possible.
            buf.resize(n + block);
            uint64_t padded = 0;
            ASSERT_EQ(1, mrAddPkcs5Padding(buf.data(), n, block, &padded)) << block << "/" << n;
            // Padding is never empty: with a block of 8, n = 17 gets 7 bytes and n = 16 gets a
            // full 8.
            const uint32_t p = block - n % block;
            ASSERT_EQ(n + p, padded);
            EXPECT_EQ(Bytes(p, static_cast<uint8_t>(p)),
                      Bytes(buf.begin() + n, buf.begin() + n + p));
            uint64_t back = 0;
            ASSERT_EQ(1, mrRemovePkcs5Padding(buf.data(), padded, block, &back));
            EXPECT_EQ(n, back);
        }
    }
    Bytes buf(512, 0);
    uint64_t len = 0;
    EXPECT_EQ(0, mrAddPkcs5Padding(buf.data(), 10, 12, &len)) << "not a power of two";
    EXPECT_EQ(0, mrAddPkcs5Padding(buf.data(), 10, 256, &len)) << "pad value would not fit";
    EXPECT_EQ(0, mrAddPkcs5Padding(nullptr, 10, 8, &len));

    const Bytes unpadded = Hex("0102030405060700");
    EXPECT_EQ(1, mrRemovePkcs5Padding(unpadded.data(), 8, 8, &len));
    EXPECT_EQ(8u, len) << "a last byte of 0 means nothing to remove";
    struct Bad {
        const char* hex;
        uint32_t block;
    };
    // In order: a pad value of 9 above the block of 8; a pad of 3 whose third byte from the end is
    // 06; 7 bytes, not a whole block; and a pad of 2 preceded by 01.
    for (const Bad& b : {Bad{"0102030405060709", 8}, Bad{"0102030405060303", 8},
                         Bad{"01020304050603", 8}, Bad{"0102030405060102", 4}}) {
        const Bytes data = Hex(b.hex);
        EXPECT_EQ(0, mrRemovePkcs5Padding(data.data(), data.size(), b.block, &len)) << b.hex;
    }
}

}  // namespace
