/*
 * Checks the kit's AES against published ECB and CBC vectors, in place and from one buffer to
 * another. A context is set up, fed blocks and ended before the same variable is set up again. In
 * CBC mode it carries the chaining value from call to call, so the tests mix single-block and
 * multi-block calls, and then both directions, on one running chain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/kit/KvMpKit.h"
#include "platform/base/KvString.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& h) {
    std::vector<uint8_t> out(h.size() / 2);
    uint32_t n = static_cast<uint32_t>(out.size());
    KvAscToHexA(h.c_str(), static_cast<int32_t>(h.size()), out.data(), &n);
    out.resize(n);
    return out;
}

// FIPS 197 appendix C: plaintext 00112233..eeff under the keys 000102...
TEST(KitAes, Fips197Blocks) {
    const struct {
        uint32_t keyLen;
        const char* cipher;
    } cases[] = {
        {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const auto plain = FromHex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLen);
        MpkAes aes;
        // One 32-byte key serves the three sizes through its first 16, 24 or 32 bytes; ECB takes
        // no IV.
        ASSERT_TRUE(MpkAesInit(&aes, MPK_AES_ECB, key.data(), c.keyLen, nullptr));
        // The calls work in place, so the block is a copy and plain stays intact for the final
        // comparison.
        std::vector<uint8_t> block = plain;
        ASSERT_TRUE(MpkAesEncrypt(&aes, block.data()));
        EXPECT_EQ(FromHex(c.cipher), block);
        ASSERT_TRUE(MpkAesDecrypt(&aes, block.data()));
        EXPECT_EQ(plain, block);
        MpkAesEnd(&aes);
    }
    MpkAes aes;
    // 20 bytes is not an AES key size, and mode 2 is refused even with a valid one. The context is
    // ended after a failed setup as well.
    EXPECT_FALSE(MpkAesInit(&aes, MPK_AES_ECB, key.data(), 20, nullptr));
    MpkAesEnd(&aes);
    EXPECT_FALSE(MpkAesInit(&aes, 2, key.data(), 16, nullptr));
    MpkAesEnd(&aes);
}

// NIST SP 800-38A F.2.1/F.2.2 (CBC-AES128), block by block and all at once.
TEST(KitAes, CbcChainsAcrossCallsAndForms) {
    const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const auto plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const auto cipher = FromHex(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");

    MpkAes aes;
    ASSERT_TRUE(MpkAesInit(&aes, MPK_AES_CBC, key.data(), 16, iv.data()));
    std::vector<uint8_t> buf = plain;
    ASSERT_TRUE(MpkAesEncrypt(&aes, buf.data()));
    ASSERT_TRUE(MpkAesEncryptBlocks(&aes, buf.data() + 16, buf.data() + 16, 2));
    ASSERT_TRUE(MpkAesEncrypt(&aes, buf.data() + 48));
    EXPECT_EQ(cipher, buf);
    MpkAesEnd(&aes);

    // Setting up again puts the IV back; otherwise the first block would be decrypted against the
    // last ciphertext block.
    ASSERT_TRUE(MpkAesInit(&aes, MPK_AES_CBC, key.data(), 16, iv.data()));
    std::vector<uint8_t> out(64);
    ASSERT_TRUE(MpkAesDecryptBlocks(&aes, cipher.data(), out.data(), 3));
    // The fourth block decrypts correctly only if the multi-block call left the third ciphertext
    // block as chaining value.
    buf.assign(cipher.begin() + 48, cipher.end());
    ASSERT_TRUE(MpkAesDecrypt(&aes, buf.data()));
    std::memcpy(out.data() + 48, buf.data(), 16);
    EXPECT_EQ(plain, out);
    MpkAesEnd(&aes);

    // One context switching direction keeps a single chaining value, block after block.
    ASSERT_TRUE(MpkAesInit(&aes, MPK_AES_CBC, key.data(), 16, iv.data()));
    buf.assign(plain.begin(), plain.begin() + 16);
    ASSERT_TRUE(MpkAesEncrypt(&aes, buf.data()));  // chaining value is now C1
    buf.assign(cipher.begin() + 16, cipher.begin() + 32);
    ASSERT_TRUE(MpkAesDecrypt(&aes, buf.data()));  // C2 decrypts against C1
    EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 16, plain.begin() + 32), buf);
    // After a decryption the chaining value must be the ciphertext that went in, not the plaintext
    // that came out.
    buf.assign(plain.begin() + 32, plain.begin() + 48);
    ASSERT_TRUE(MpkAesEncrypt(&aes, buf.data()));  // and C2 chains into C3
    EXPECT_EQ(std::vector<uint8_t>(cipher.begin() + 32, cipher.begin() + 48), buf);
    MpkAesEnd(&aes);
}

}  // namespace
