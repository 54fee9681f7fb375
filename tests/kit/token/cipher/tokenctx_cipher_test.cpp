// Session keys of the context and the token's symmetric ciphers, against OpenSSL's SM4.

#include <gtest/gtest.h>

#include "KitTokenContext.h"
#include "base/drav_c_codes.h"
#include "token/cipher/vlto_gm_skf_cipher.h"
#include "token/keys/vlto_gm_skf_keys.h"

namespace {

using namespace KitTest;

// The one algorithm code used in these tests, both for importing a wrapped key and for setting a
// plain one. Results under it are compared with Sm4Encrypt.
constexpr uint32_t kSm4Ecb = 0x401;

// Padding lengthens the output by 1 to 16 bytes, so 32 spare bytes are enough. The length goes in
// as the capacity and comes back as the bytes written, and the result is cut to that.
Bytes Encrypt(GM_SKF_CTX* ctx, const Bytes& plain) {
    Bytes out(plain.size() + 32);
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(GM_SKF_CTX_DoSymEncryptWithHandleKey(
                  ctx, plain.data(), static_cast<uint32_t>(plain.size()), out.data(), &length),
              0);
    out.resize(length);
    return out;
}

// Returns the code instead of checking it, because some callers expect a failure. The 0xEE filling
// tells bytes the library wrote from untouched ones, and on failure the buffer keeps its full size
// so that the caller can inspect it.
long Decrypt(GM_SKF_CTX* ctx, const Bytes& cipher, Bytes* plain) {
    plain->assign(cipher.size() + 16, 0xEE);
    uint32_t length = static_cast<uint32_t>(plain->size());
    const long rc = GM_SKF_CTX_DoSymDecryptWithHandleKey(
        ctx, cipher.data(), static_cast<uint32_t>(cipher.size()), plain->data(), &length);
    if (rc == 0) {
        plain->resize(length);
    }
    return rc;
}

// A session key unwrapped by the RSA signing container's key.
void ImportRsaWrappedKey(CTokenContext& c, const Bytes& key) {
    // A fatal assertion leaves only the function it stands in, so nested helpers are wrapped to
    // stop this one too. The test wraps its call of this function for the same reason.
    ASSERT_NO_FATAL_FAILURE(c.Fresh());
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_RSA_SIGN));
    Bytes spki(1024);
    uint32_t length = static_cast<uint32_t>(spki.size());
    ASSERT_EQ(GM_SKF_CTX_GenKeyPair(c.ctx, 2, 1024, spki.data(), &length), 0);
    spki.resize(length);
    Pkey rsa = PublicKeyFromSpki(spki);
    const Bytes wrapped = RsaEncrypt(rsa.get(), key);
    ASSERT_EQ(GM_SKF_CTX_ImportSessionKey(c.ctx, kSm4Ecb, wrapped.data(),
                                          static_cast<uint32_t>(wrapped.size())),
              0);
}

TEST(Cipher, SessionKeyMatchesOpenSslSm4) {
    CTokenContext c;
    const Bytes key = BytesOf("session key 16 b");
    ASSERT_NO_FATAL_FAILURE(ImportRsaWrappedKey(c, key));
    // Sizes around the block border: 0 and 16 need a whole block of padding, 15 needs a single
    // byte.
    for (size_t size : {0, 1, 15, 16, 17, 100}) {
        SCOPED_TRACE(size);
        Bytes plain(size);
        for (size_t i = 0; i < size; ++i) {
            plain[i] = static_cast<unsigned char>(i * 7);
        }
        const Bytes cipher = Encrypt(c.ctx, plain);
        // Rounds up to the next full block, always adding something: 15 gives 31 / 16 * 16 = 16,
        // while 16 gives 32 and 100 gives 112.
        EXPECT_EQ(cipher.size(), (size + 16) / 16 * 16);
        EXPECT_EQ(cipher, Sm4Encrypt(key, plain));
        Bytes back;
        ASSERT_EQ(Decrypt(c.ctx, cipher, &back), 0);
        EXPECT_EQ(back, plain);
        // Without padding removal: the padded blocks.
        Bytes raw(cipher.size());
        uint32_t length = static_cast<uint32_t>(raw.size());
        ASSERT_EQ(
            GM_SKF_CTX_DoSymDecryptWithHandleKeyNoPadding(
                c.ctx, cipher.data(), static_cast<uint32_t>(cipher.size()), raw.data(), &length),
            0);
        EXPECT_EQ(length, cipher.size());
        // The last byte of the padding is its own count. For 100 bytes of plaintext it is 112 -
        // 100 = 12, for none it is 16.
        EXPECT_EQ(raw.back(), cipher.size() - size);
    }
    // Data of another key, or a block ending in 0, fails rather than giving wrong plaintext.
    const Bytes other = Sm4Encrypt(BytesOf("fedcba9876543210"), BytesOf("not for this key"));
    Bytes plain;
    // Key and text are fixed, so the wrong key gives the same bad padding in each run. Random data
    // could end in a valid padding byte by chance.
    EXPECT_EQ(static_cast<uint32_t>(Decrypt(c.ctx, other, &plain)), DRAV_E_PADDING);
    // Zeros where Decrypt had put 0xEE show that the output was wiped after the padding failed.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), Bytes(16, 0));
    const Bytes zeroPadded = Sm4Encrypt(key, Bytes(16, 0));
    // Sixteen zero bytes encrypt to two blocks, the second being padding. Passing only the first
    // makes the plaintext end in 0, which is no valid padding count.
    EXPECT_EQ(static_cast<uint32_t>(
                  Decrypt(c.ctx, Bytes(zeroPadded.begin(), zeroPadded.begin() + 16), &plain)),
              DRAV_E_PADDING);
    // The key stays for the next operation.
    EXPECT_NE(c.ctx->hKey, nullptr);
    EXPECT_EQ(GM_SKF_CTX_DoSymEncrypt(nullptr, 0, nullptr, 0, nullptr, 0), -1);
}

TEST(Cipher, PlainKeyOfTheCallerMatchesOpenSslSm4) {
    CTokenContext c;
    ASSERT_EQ(c.rc, 0);
    const Bytes key = BytesOf("0123456789abcdef");
    // Half a key is refused, and the next check makes sure that no handle is left behind by the
    // attempt.
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_SetSymHandleKey(c.ctx, kSm4Ecb, key.data(), 8)),
              DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(c.ctx->hKey, nullptr);
    ASSERT_EQ(GM_SKF_CTX_SetSymHandleKey(c.ctx, kSm4Ecb, key.data(), 16), 0);
    EXPECT_NE(c.ctx->hKey, nullptr);
    // Exactly 32 bytes, so the padding fills a third block and the ciphertext has 48.
    const Bytes plain = BytesOf("a plain key, two blocks and more");
    const Bytes cipher = Encrypt(c.ctx, plain);
    EXPECT_EQ(cipher, Sm4Encrypt(key, plain));
    Bytes back;
    ASSERT_EQ(Decrypt(c.ctx, cipher, &back), 0);
    EXPECT_EQ(back, plain);
}

TEST(Cipher, Sm2SessionKeyThatIsNotDerIsRefused) {
    CTokenContext c;
    ASSERT_NO_FATAL_FAILURE(c.Fresh());
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_ENC));
    // The first byte is the letter n, 0x6E, where a DER sequence starts with 0x30. No key pair is
    // generated in this test, yet the encoding error is expected.
    const Bytes junk = BytesOf("not a DER SM2 ciphertext");
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_ImportSessionKey(
                  c.ctx, kSm4Ecb, junk.data(), static_cast<uint32_t>(junk.size()))),
              DRAV_E_SM2_ENCODING);
}

TEST(Cipher, WithoutKeyThePreset) {
    CTokenContext c;
    ASSERT_EQ(c.rc, 0);
    unsigned char data[16] = {};
    uint32_t length = sizeof(data);
    EXPECT_EQ(
        static_cast<uint32_t>(GM_SKF_CTX_DoSymEncryptWithHandleKey(c.ctx, data, 16, data, &length)),
        DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(
        static_cast<uint32_t>(GM_SKF_CTX_DoSymDecryptWithHandleKey(c.ctx, data, 16, data, &length)),
        DRAV_E_INVALID_ARGUMENT);
}

}  // namespace
