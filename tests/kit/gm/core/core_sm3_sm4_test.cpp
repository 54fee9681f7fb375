// The kit's SM3 and SM4 on the common library's code, against OpenSSL's.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "gm/core/gm_core_sm3.h"
#include "gm/core/gm_core_sm4.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::ToHex;

// Checks the kit's SM3 and SM4 by giving the same random input to the kit and to OpenSSL and
// comparing the results as hex. The SM3 test keeps one digester through a series of messages, so
// state left over from one would spoil the next. The SM4 test gets its expected bytes from
// OpensslSm4, where a null IV selects ECB and any other CBC. Inputs differ on each run, so a
// failure is identified by its traced mode and length, not by its data.
Bytes RandomBytes(size_t n) {
    Bytes b(n);
    if (n > 0) {
        RAND_bytes(b.data(), static_cast<int>(n));
    }
    return b;
}

// One digester for message after message, each fed in three pieces.
TEST(CoreSm3, AgreesWithOpensslAroundTheBlock) {
    gm::core::Sm3 sm3;
    // SM3 pads with one byte and an 8-byte length inside 64-byte blocks: 55 bytes just fit one
    // block (55 + 1 + 8 = 64), while 56 spill into a second.
    for (const size_t n : {0, 1, 55, 56, 63, 64, 65, 1000}) {
        SCOPED_TRACE(n);
        const Bytes m = RandomBytes(n);
        uint8_t expected[32], ours[32];
        unsigned int len = 0;
        ASSERT_EQ(1, EVP_Digest(m.data(), n, expected, &len, EVP_sm3(), nullptr));
        sm3.Begin();
        sm3.Update(m.data(), n / 3);
        sm3.Update(m.data() + n / 3, n / 3);
        // The last piece takes the remainder of the division: 65 bytes go in as 21, 21 and 23, and
        // a single byte as 0, 0 and 1.
        sm3.Update(m.data() + 2 * (n / 3), n - 2 * (n / 3));
        sm3.Final(ours);
        EXPECT_EQ(ToHex(ours, 32), ToHex(expected, 32));
    }
}

Bytes OpensslSm4(bool encrypt, const Bytes& in, const Bytes& key, const Bytes* iv) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0;
    EVP_CipherInit_ex(ctx, iv != nullptr ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                      iv != nullptr ? iv->data() : nullptr, encrypt ? 1 : 0);
    // Without padding the output is as long as the input, and decryption accepts random blocks.
    // Whole blocks then come straight out of the update, so no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(CoreSm4, BothModesBothWaysAgreeWithOpensslAlsoInPlace) {
    const Bytes key = RandomBytes(16);
    const Bytes iv = RandomBytes(16);
    for (const bool cbc : {false, true}) {
        for (const bool encrypt : {true, false}) {
            for (const size_t n : {16, 64, 80, 4096}) {
                SCOPED_TRACE(testing::Message() << (cbc ? "CBC " : "ECB ")
                                                << (encrypt ? "encrypt " : "decrypt ") << n);
                const Bytes in = RandomBytes(n);
                const Bytes expected = OpensslSm4(encrypt, in, key, cbc ? &iv : nullptr);
                Bytes out(n);
                ASSERT_TRUE(gm::core::Sm4Blocks(encrypt, in.data(), n, cbc ? iv.data() : nullptr,
                                                key.data(), out.data()));
                EXPECT_EQ(ToHex(out), ToHex(expected));
                // In CBC decryption each block needs the ciphertext block before it, which an
                // in-place run overwrites, so this catches an implementation that fails to keep a
                // copy.
                Bytes inPlace = in;
                ASSERT_TRUE(gm::core::Sm4Blocks(encrypt, inPlace.data(), n,
                                                cbc ? iv.data() : nullptr, key.data(),
                                                inPlace.data()));
                EXPECT_EQ(ToHex(inPlace), ToHex(expected));
            }
        }
    }
    uint8_t block[17] = {0};
    // A length must be a positive multiple of 16: 17 leaves a partial block, and 0 is refused
    // rather than treated as nothing to do.
    EXPECT_FALSE(gm::core::Sm4Blocks(true, block, 17, nullptr, key.data(), block));
    EXPECT_FALSE(gm::core::Sm4Blocks(true, block, 0, nullptr, key.data(), block));
}

}  // namespace
