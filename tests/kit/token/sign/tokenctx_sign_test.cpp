// Signing, RSA decryption, key pairs and device authentication of the SKF context on the virtual
// token, every result checked by OpenSSL.

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>

#include "KitTokenContext.h"
#include "base/drav_c_codes.h"
#include "sm2cipher/sm2cipher_asn.h"
#include "token/auth/vlto_gm_skf_auth.h"
#include "token/cipher/vlto_gm_skf_cipher.h"
#include "token/common/drav_token_common.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

using namespace KitTest;

// Hash code for SHA-256 on an RSA area. On an SM2 area the same number leaves the digest
// unchanged, as the SM2 test below shows.
constexpr uint32_t kSha256 = 4;

// What comes back depends on the area that is open, not on the arguments: a SubjectPublicKeyInfo
// for RSA, a 65-byte point for SM2. The 1024 bytes have room for both, and the result is cut to
// the length reported.
Bytes GenKeyPair(CTokenContext& c, uint32_t kind, uint32_t bits) {
    Bytes key(1024);
    uint32_t length = static_cast<uint32_t>(key.size());
    EXPECT_EQ(GM_SKF_CTX_GenKeyPair(c.ctx, kind, bits, key.data(), &length), 0);
    key.resize(length);
    return key;
}

// Signing takes two calls in this order: the preparation turns the message into the value to sign,
// and SignHash signs that value without seeing the message. For RSA with SHA-256 the value has 51
// bytes, for SM2 it has 32, so 128 bytes hold either.
Bytes Sign(CTokenContext& c, const Bytes& message, uint32_t hash) {
    unsigned char value[128];
    uint32_t valueLength = sizeof(value);
    EXPECT_EQ(
        GM_SKF_CTX_DataOnPretreatment(c.ctx, message.data(), static_cast<uint32_t>(message.size()),
                                      value, &valueLength, hash),
        0);
    Bytes signature(512);
    uint32_t length = static_cast<uint32_t>(signature.size());
    EXPECT_EQ(GM_SKF_CTX_SignHash(c.ctx, value, valueLength, signature.data(), &length), 0);
    signature.resize(length);
    return signature;
}

// Decrypts an SM2 cipher blob with the container's key `keyChoice`: the library's result, and on
// success the plain text in *plain.
long Sm2Decrypt(CTokenContext& c, const Bytes& blob, uint32_t keyChoice, Bytes* plain) {
    unsigned char out[64];
    uint32_t length = sizeof(out);
    const long rc = GM_SKF_CTX_SM2Decrypt(c.ctx, blob.data(), static_cast<uint32_t>(blob.size()),
                                          out, &length, keyChoice);
    // On failure the result becomes empty, so plaintext from an earlier call with the same
    // variable cannot be taken for a new one.
    plain->assign(out, out + (rc == 0 ? length : 0));
    return rc;
}

class SignTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a token
    // that could not be prepared. Each test then opens the area it needs and generates its own
    // keys.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(c.Fresh()); }
    CTokenContext c;
};

TEST_F(SignTest, RsaSignatureVerifiesWithOpenSsl) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_RSA_SIGN));
    const Bytes spki = GenKeyPair(c, 2, 1024);
    Pkey key = PublicKeyFromSpki(spki);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);
    // The exported key is the generated one.
    Bytes exported(1024);
    uint32_t length = static_cast<uint32_t>(exported.size());
    ASSERT_EQ(GM_SKF_CTX_ExportPublicKey(c.ctx, exported.data(), &length), 0);
    exported.resize(length);
    EXPECT_EQ(exported, spki);
    // A short buffer gets the size.
    length = 10;
    // The vector is larger than 10 bytes here, so only the announced length can cause the refusal.
    // The same variable then carries the size needed, which lets a caller allocate and try again.
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_ExportPublicKey(c.ctx, exported.data(), &length)),
              DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, spki.size());

    const Bytes message = BytesOf("a message the token signs");
    // Only the low 16 bits of the hash code count.
    EXPECT_TRUE(RsaVerifies(key.get(), message, Sign(c, message, 0x10000 | kSha256)));
    // The counterpart of the check above: without it, a verification that accepts everything would
    // go unnoticed.
    EXPECT_FALSE(RsaVerifies(key.get(), BytesOf("another"), Sign(c, message, kSha256)));

    // The DigestInfo does not fit a short buffer.
    unsigned char value[16];
    length = sizeof(value);
    EXPECT_EQ(
        static_cast<uint32_t>(GM_SKF_CTX_DataOnPretreatment(
            c.ctx, message.data(), static_cast<uint32_t>(message.size()), value, &length, kSha256)),
        DRAV_E_BUFFER_TOO_SMALL);
    // The DigestInfo of SHA-256 is a 19-byte header and the 32-byte digest, 51 in all. The needed
    // size is reported although nothing fits into 16 bytes.
    EXPECT_EQ(length, 51u);
    // Hash code 3 is not supported, and the answer names the digest instead of a general failure
    // of the preparation.
    EXPECT_EQ(static_cast<uint32_t>(
                  GM_SKF_CTX_DataOnPretreatment(c.ctx, message.data(), 3, value, &length, 3)),
              DRAV_E_DIGEST);
    // The token library hashes nothing itself.
    uint32_t hash = kSha256;
    EXPECT_EQ(static_cast<uint32_t>(
                  GM_SKF_CTX_SignHashEx(c.ctx, message.data(), 3, value, &length, &hash)),
              DRAV_E_SIGN);
}

TEST_F(SignTest, Sm2SignatureWithZVerifiesWithOpenSsl) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_SIGN));
    const Bytes point = GenKeyPair(c, 2, 2048);  // the bit count is ignored
    // An uncompressed point is the byte 0x04 followed by two coordinates of 32 bytes each, 1 + 32
    // + 32 = 65.
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(point[0], 0x04);
    Pkey key = Sm2PublicKey(point);
    ASSERT_TRUE(key);

    const Bytes message = BytesOf("an SM2 message");
    unsigned char e1[32];
    unsigned char e4[32];
    uint32_t n1 = sizeof(e1);
    uint32_t n4 = sizeof(e4);
    // Codes 1 and 4 must give the same value, since the digest of an SM2 signature does not follow
    // the caller's hash code. The 14 is the length of the message.
    ASSERT_EQ(GM_SKF_CTX_DataOnPretreatment(c.ctx, message.data(), 14, e1, &n1, 1), 0);
    ASSERT_EQ(GM_SKF_CTX_DataOnPretreatment(c.ctx, message.data(), 14, e4, &n4, 4), 0);
    EXPECT_EQ(n1, 32u);
    EXPECT_EQ(std::memcmp(e1, e4, 32), 0);

    const Bytes rs = Sign(c, message, 1);
    // The signature is r and s of 32 bytes each, side by side, not a DER structure.
    EXPECT_EQ(rs.size(), 64u);
    EXPECT_TRUE(Sm2Verifies(key.get(), message, rs));
    // Only the last letter differs from the signed message.
    EXPECT_FALSE(Sm2Verifies(key.get(), BytesOf("an SM2 messagf"), rs));
    // One byte less than the 64 a signature takes, so a check that is off by one would show.
    unsigned char small[63];
    uint32_t length = sizeof(small);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_SignHash(c.ctx, e1, 32, small, &length)),
              DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);
}

// hKey in the context links otherwise separate calls: importing a session key sets it, and
// preparing a signature clears it. Anyone who encrypts after a signature therefore has to import
// the key again, whether or not the preparation succeeded.
TEST_F(SignTest, PreparationClosesTheSessionKeyEvenWhenItFails) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_RSA_SIGN));
    Pkey key = PublicKeyFromSpki(GenKeyPair(c, 2, 1024));
    ASSERT_TRUE(key);
    const Bytes wrapped = RsaEncrypt(key.get(), BytesOf("session key 16 b"));
    ASSERT_EQ(GM_SKF_CTX_ImportSessionKey(c.ctx, 0x401, wrapped.data(),
                                          static_cast<uint32_t>(wrapped.size())),
              0);
    // Without this check the test would also pass if the import had never set a handle.
    ASSERT_NE(c.ctx->hKey, nullptr);
    unsigned char value[128];
    uint32_t length = sizeof(value);
    // An unknown hash code: the preparation fails.
    EXPECT_NE(GM_SKF_CTX_DataOnPretreatment(c.ctx, value, 16, value, &length, 3), 0);
    EXPECT_EQ(c.ctx->hKey, nullptr);
}

TEST_F(SignTest, RsaDecryptionOfOpenSslCiphertext) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_RSA_SIGN));
    Pkey key = PublicKeyFromSpki(GenKeyPair(c, 2, 1024));
    ASSERT_TRUE(key);
    const Bytes secret = BytesOf("sixteen byte key");
    const Bytes cipher = RsaEncrypt(key.get(), secret);
    // The ciphertext of a 1024-bit key has the size of the modulus, 128 bytes, which is the length
    // passed to the calls below.
    ASSERT_EQ(cipher.size(), 128u);
    // The token library decrypts with the exchange key, whatever the choice.
    for (uint32_t choice : {0u, 1u}) {
        SCOPED_TRACE(choice);
        unsigned char plain[128];
        uint32_t length = sizeof(plain);
        ASSERT_EQ(GM_SKF_CTX_DoAsymDec(c.ctx, cipher.data(), 128, choice, plain, &length), 0);
        EXPECT_EQ(Bytes(plain, plain + length), secret);
    }
    // The raw operation: the exchange key by its character code gives the padded block; the
    // signature key of this container holds nothing.
    unsigned char block[128];
    uint32_t length = sizeof(block);
    ASSERT_EQ(GM_SKF_CTX_RSADecrypt(c.ctx, cipher.data(), 128, block, &length,
                                    drav_c_rsaDecryptKeyFlag(41, 0)),
              0);
    // The block is the padding, a zero byte as separator, then the secret. Counting from the end
    // finds both without depending on whether the leading zero byte is part of the output.
    EXPECT_EQ(block[length - secret.size() - 1], 0);
    EXPECT_EQ(Bytes(block + length - secret.size(), block + length), secret);
    length = sizeof(block);
    // The character '1' selects the signature key. The pair generated above is in the exchange
    // slot, so this must fail even though the ciphertext is good.
    EXPECT_NE(GM_SKF_CTX_RSADecrypt(c.ctx, cipher.data(), 128, block, &length, '1'), 0);

    // A block with seven padding bytes is not a type-2 block: nothing of it comes out.
    Bytes raw(128, 0);
    // Builds the block by hand: 00 02, seven bytes 0x5A at positions 2 to 8, the separator at 9
    // left at zero, and the secret from 10 on. PKCS#1 asks for at least eight padding bytes, so
    // one is missing.
    raw[1] = 2;
    std::memset(raw.data() + 2, 0x5A, 7);
    std::memcpy(raw.data() + 10, secret.data(), secret.size());
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(pctx), 1);
    // OpenSSL must encrypt the block as it is, since its own padding would make a valid one. This
    // mode needs input of exactly the modulus size, and the leading zero byte keeps the number
    // below the modulus.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING), 1);
    Bytes bad(128);
    size_t badLength = bad.size();
    ASSERT_EQ(EVP_PKEY_encrypt(pctx, bad.data(), &badLength, raw.data(), raw.size()), 1);
    EVP_PKEY_CTX_free(pctx);
    unsigned char plain[128];
    length = sizeof(plain);
    EXPECT_EQ(
        static_cast<uint32_t>(GM_SKF_CTX_DoAsymDec(c.ctx, bad.data(), 128, 0, plain, &length)),
        DRAV_E_PADDING);
    // The length still holds the capacity, so a caller who ignores the code finds no hint about
    // how far the padding check came.
    EXPECT_EQ(length, sizeof(plain));
}

TEST(KeyFlag, EachLibrarysNumbering) {
    // The token library: the exchange key as the character '2'; others 1 signature, 2 exchange.
    EXPECT_EQ(drav_c_rsaDecryptKeyFlag(41, 1), 50u);
    EXPECT_EQ(drav_c_rsaDecryptKeyFlag(41, 0), 50u);
    // For type 10 the choice matters: 1 stays 1 and 0 becomes 2. For type 41 above, both choices
    // end at the same character.
    EXPECT_EQ(drav_c_rsaDecryptKeyFlag(10, 1), 1u);
    EXPECT_EQ(drav_c_rsaDecryptKeyFlag(10, 0), 2u);
}

TEST_F(SignTest, Sm2DecryptionWithTheSigningKey) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_SIGN));
    // The bit count is 0 here because SM2 key generation takes no notice of it.
    Pkey key = Sm2PublicKey(GenKeyPair(c, 2, 0));
    ASSERT_TRUE(key);
    const Bytes secret = BytesOf("an SM2 secret");
    const Bytes blob = Sm2CipherBlob(key.get(), secret);
    // The token library's SKF_ECCDecrypt: 1 the signature key, 2 the exchange key (absent).
    Bytes plain;
    ASSERT_EQ(Sm2Decrypt(c, blob, 1, &plain), 0);
    EXPECT_EQ(plain, secret);
    // Only the signature pair was generated, so the exchange slot is empty and the same blob
    // cannot be decrypted through it.
    EXPECT_NE(Sm2Decrypt(c, blob, 2, &plain), 0);
    // A blob that announces more cipher bytes than it holds is refused.
    const Bytes truncated(blob.begin(), blob.end() - 1);
    // The secret has 13 bytes and an SM2 ciphertext carries as many cipher bytes. With the last
    // one cut off the blob still announces 13, and reading on that promise would run past its end.
    EXPECT_EQ(static_cast<uint32_t>(Sm2Decrypt(c, truncated, 1, &plain)), DRAV_E_INVALID_ARGUMENT);
}

TEST_F(SignTest, EnvelopedSm2KeyPairImportedAndUsed) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_SIGN));
    Pkey signing = Sm2PublicKey(GenKeyPair(c, 2, 0));
    ASSERT_TRUE(signing);
    // Receives the enveloped pair on OpenSSL's side, so that the test can later encrypt to the key
    // that was imported into the token.
    Pkey pair;
    // The envelope is made for the container's signing key, so that pair has to be generated
    // before the import can open the envelope.
    const Bytes envelope = Sm2EnvelopedKeyPair(signing.get(), &pair);
    ASSERT_EQ(envelope.size(), 388u);
    ASSERT_EQ(GM_SKF_CTX_ImportEncKeyPair(c.ctx, 0, envelope.data(), 388), 0);
    // The imported pair is the container's exchange pair: OpenSSL's ciphertext to it decrypts.
    const Bytes secret = BytesOf("for the imported key");
    const Bytes blob = Sm2CipherBlob(pair.get(), secret);
    Bytes plain;
    // Choice 2, which failed in the test above for want of an exchange pair, works after the
    // import.
    ASSERT_EQ(Sm2Decrypt(c, blob, 2, &plain), 0);
    EXPECT_EQ(plain, secret);

    // A session key wrapped by OpenSSL to the imported key, as a DER SM2 ciphertext.
    c.Close();
    // The imported pair belongs to the container and survives closing the area. The session key is
    // imported through the encryption usage, which has to reach the same pair.
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_ENC));
    const Bytes sessionKey = BytesOf("sm2 wrapped key!");
    // Importing a session key takes the DER form of the ciphertext, whereas the decryption above
    // takes the blob form.
    const Bytes der = Sm2Encrypt(pair.get(), sessionKey);
    ASSERT_EQ(
        GM_SKF_CTX_ImportSessionKey(c.ctx, 0x401, der.data(), static_cast<uint32_t>(der.size())),
        0);
    const Bytes data = BytesOf("data under the SM2-wrapped key");
    // The 30 bytes of data are padded to 32, so 64 bytes leave ample room.
    Bytes cipher(64);
    uint32_t length = static_cast<uint32_t>(cipher.size());
    ASSERT_EQ(GM_SKF_CTX_DoSymEncryptWithHandleKey(
                  c.ctx, data.data(), static_cast<uint32_t>(data.size()), cipher.data(), &length),
              0);
    cipher.resize(length);
    // Equal ciphertext proves that the token unwrapped exactly the key OpenSSL had wrapped,
    // although the key itself is never read back.
    EXPECT_EQ(cipher, Sm4Encrypt(sessionKey, data));
}

TEST_F(SignTest, ImportedKeyBlobsOfTheWrongSizeAreRefusedBeforeTheToken) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_SIGN));
    // As large as the longest size tried, so that each announced size lies within the buffer. The
    // sizes are one below and one above the 388 bytes of an envelope.
    Bytes blob(389);
    for (uint32_t size : {387u, 389u}) {
        EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_ImportEncKeyPair(c.ctx, 0, blob.data(), size)),
                  DRAV_E_INVALID_ARGUMENT);
    }
    c.Close();
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_RSA_ENC));
    Bytes rsa(300);
    // The two RSA refusals carry different codes: 256 bytes under 0x401 are an invalid argument,
    // while 257 bytes under 0x402 are reported as not supported.
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_ImportEncKeyPair(c.ctx, 0x401, rsa.data(), 256)),
              DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_ImportEncKeyPair(c.ctx, 0x402, rsa.data(), 257)),
              DRAV_E_NOT_SUPPORTED);
}

TEST(DeviceAuth, RightAndWrongKeyAndTheKeysChange) {
    CTokenContext c;
    ASSERT_EQ(c.rc, 0);
    const unsigned char* key = Text(kDeviceKey);
    // The length has no effect beyond the key's 16 bytes; a shorter key is refused.
    EXPECT_EQ(GM_SKF_CTX_DoDeviceAuth(c.ctx, key, 16), 0);
    EXPECT_EQ(GM_SKF_CTX_DoDeviceAuth(c.ctx, key, 40), 0);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_DoDeviceAuth(c.ctx, key, 8)),
              DRAV_E_INVALID_ARGUMENT);
    // Authentication leaves no key handle in the context, neither after these calls nor after the
    // wrong key below.
    EXPECT_EQ(c.ctx->hKey, nullptr);
    EXPECT_NE(GM_SKF_CTX_DoDeviceAuth(c.ctx, Text("0000000000000000"), 16), 0);
    EXPECT_EQ(c.ctx->hKey, nullptr);

    const unsigned char* next = Text("8765432187654321");
    // The change of the key follows a successful authentication, here and again with the new key
    // before changing back.
    ASSERT_EQ(GM_SKF_CTX_DoDeviceAuth(c.ctx, key, 16), 0);
    ASSERT_EQ(GM_SKF_CTX_ChangeDevAuthKey(c.ctx, next, 16), 0);
    // The old key must stop working at once, otherwise the change would only have added a key.
    EXPECT_NE(GM_SKF_CTX_DoDeviceAuth(c.ctx, key, 16), 0);
    ASSERT_EQ(GM_SKF_CTX_DoDeviceAuth(c.ctx, next, 16), 0);
    // Puts the first key back, so that the token ends with the key it began with.
    ASSERT_EQ(GM_SKF_CTX_ChangeDevAuthKey(c.ctx, key, 16), 0);
    EXPECT_EQ(GM_SKF_CTX_DoDeviceAuth(c.ctx, key, 16), 0);

    // Without a device.
    GM_SKF_CTX none{};
    // A zeroed context has no device to talk to, and both operations answer with the code for
    // authentication, not with one about the key.
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_DoDeviceAuth(&none, key, 16)), DRAV_E_DEVICE_AUTH);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_ChangeDevAuthKey(&none, key, 16)),
              DRAV_E_DEVICE_AUTH);
}

TEST(Frame, OperationsWithoutLibraryOrAreaAnswerTheirPresets) {
    // With every field zero there is no library to call. Each operation then returns a fixed code
    // of its own, which tells the caller what failed.
    GM_SKF_CTX none{};
    unsigned char out[64] = {};
    uint32_t length = sizeof(out);
    const uint32_t hash = 4;
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_DataOnPretreatment(&none, out, 1, out, &length, 4)),
              DRAV_E_PREPARE);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_SignHash(&none, out, 1, out, &length)), DRAV_E_SIGN);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_SignHashEx(&none, out, 1, out, &length, &hash)),
              DRAV_E_SIGN);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_DoAsymDec(&none, out, 1, 0, out, &length)),
              DRAV_E_PUBLIC_KEY_OP);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_ExportPublicKey(&none, out, &length)),
              DRAV_E_PUBLIC_KEY_EXPORT);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_GenKeyPair(&none, 2, 1024, out, &length)),
              DRAV_E_KEY_GENERATION);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_GenRandom(&none, 8, out)), DRAV_E_INVALID_ARGUMENT);

    // A context on the token without an open area.
    CTokenContext c;
    ASSERT_EQ(c.rc, 0);
    // This context has a library and a device but no open container, and signing gives the same
    // answer as without a library.
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_SignHash(c.ctx, out, 1, out, &length)), DRAV_E_SIGN);
    unsigned char random[32] = {};
    // Random bytes need only the device, so this works although no area is open.
    ASSERT_EQ(GM_SKF_CTX_GenRandom(c.ctx, sizeof(random), random), 0);
    // Thirty-two zero bytes from a working generator have a chance of 1 in 2^256, so equality
    // would mean that the buffer was never filled.
    EXPECT_NE(Bytes(random, random + 32), Bytes(32, 0));
}

}  // namespace
