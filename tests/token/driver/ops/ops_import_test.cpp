// Key pairs imported through the driver table, in plain and in an envelope, then used on the
// token against OpenSSL; and the verification of data hashed on the host.

#include <openssl/evp.h>

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/asym/KvRsa.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/symm/KvSymm.h"
#include "OpsFixture.h"
#include "OpsOpenSsl.h"
#include "slot/KvSlotDriverServices.h"

namespace KvOpsTest {
namespace {

// An RSA key pair made on the host (e = 65537), wiped when it goes.
struct CHostRsa {
    BlkAsymKeyTag key = {};
    explicit CHostRsa(uint32_t bits) {
        key.algorithm = KV_ASYM_RSA;
        // Counted in bytes, so 1024 bits give 128. The tests and PrivateKeyBlob take their copy
        // and compare lengths from it.
        key.keyLen = bits / 8;
        key.rsa.eLen = 4;
        // The default initialiser of ok runs before this body although the member is declared
        // further down, so the result stored here stands. A test has to check ok before it uses
        // the key.
        ok = KvRsaGen(static_cast<int32_t>(bits), key.rsa.n, key.rsa.e, key.rsa.d, key.rsa.p,
                      key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv) == 0;
    }
    // Also runs when a failed ASSERT leaves the test early, so the private parts never outlive the
    // object.
    ~CHostRsa() { KvMemSafeClear(&key, sizeof(key)); }
    bool ok = false;
};

// The GM/T 0016 RSAPRIVATEKEYBLOB of a key of at most 2,048 bits, zero-filled to whole blocks.
Bytes PrivateKeyBlob(const BlkAsymKeyTag& key) {
    const uint32_t k = key.keyLen;
    // The fields add up to 1164 bytes; the last 4 are zero fill that brings the blob to 1168,
    // which is 73 blocks of 16.
    Bytes blob(8 + 256 + 4 + 256 + 5 * 128 + 4, 0);
    const uint32_t words[2] = {0x00010000, k * 8};
    memcpy(blob.data(), words, 8);
    size_t at = 8;
    // Right-aligns a big-endian number in its fixed-width field and moves on by the full width.
    // With a 1024-bit key, n takes bytes 136 to 263, bytes 8 to 135 stay zero, and the next field
    // starts at 264. n must not exceed width, or the start offset would be wrong.
    const auto put = [&](const uint8_t* v, size_t width, size_t n) {
        memcpy(&blob[at + width - n], v, n);
        at += width;
    };
    put(key.rsa.n, 256, k);
    put(key.rsa.e, 4, key.rsa.eLen);
    put(key.rsa.d, 256, k);
    // The five parts are each half the modulus long: 64 bytes of a 128-byte field for a 1024-bit
    // key. Their order is part of the layout; they start at offset 524 and end at 1164.
    for (const uint8_t* part : {key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv}) {
        put(part, 128, k / 2);
    }
    return blob;
}

// Decrypts on the token what OpenSSL encrypted to `pub`; the message must come back.
template <typename Decrypt>
void ExpectTokenDecrypts(const BlkAsymKeyTag& pub, Decrypt&& decrypt) {
    const Bytes plain = {'i', 'm', 'p', 'o', 'r', 't', 'e', 'd'};
    const Bytes cipher = RsaEncrypt(pub, plain);
    ASSERT_EQ(cipher.size(), pub.keyLen);
    Bytes block;
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_EQ(decrypt(cipher, &block), 0u);
    ASSERT_EQ(block.size(), pub.keyLen);
    // The token hands back the whole block with its padding, so only the tail is compared: bytes
    // 120 to 127 of a 128-byte block. The size check above keeps the subtraction within the block.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), block.end() - plain.size()));
}

class COpsImportTest : public COpsKeyTest {
protected:
    uint32_t Decrypt(const Bytes& cipher, Bytes* out) {
        out->assign(512, 0);
        // Goes in as the room in the buffer and comes back as the length of the plain text.
        uint32_t n = 512;
        const uint32_t rc = Call<decltype(KvTokCntDecrypt)>(
            KV_TOK_FN_CNT_DECRYPT, slot_, session_, cnt_, KV_KEY_SPEC_EXCHANGE, 0u, cipher.data(),
            uint32_t(cipher.size()), out->data(), &n);
        // A failed call leaves the output empty, so a caller cannot mistake the zero-filled buffer
        // for a result.
        out->resize(rc == 0 ? n : 0);
        return rc;
    }
    uint32_t Write(const BlkAsymKeyTag& key, uint32_t keySpec, uint32_t withPrivate) {
        return Call<decltype(KvTokCntWriteAsymKey)>(KV_TOK_FN_CNT_WRITE_ASYM_KEY, slot_, session_,
                                                    cnt_, keySpec, &key, withPrivate);
    }
};

TEST_F(COpsImportTest, PlainRsaKeyPair) {
    CHostRsa host(1024);
    ASSERT_TRUE(host.ok);
    ASSERT_EQ(CreateContainer(session_, "plain-rsa", &cnt_), 0u);
    // The same key is refused for signing and then accepted for exchange in the same container, so
    // the key use alone decides, and the refusal does not block the later import.
    EXPECT_EQ(Write(host.key, KV_KEY_SPEC_SIGNING, 1), KV_ERR_TOK_BAD_ARG);
    ASSERT_EQ(Write(host.key, KV_KEY_SPEC_EXCHANGE, 1), 0u);
    ExpectTokenDecrypts(host.key, [&](const Bytes& c, Bytes* o) { return Decrypt(c, o); });
}

TEST_F(COpsImportTest, PlainSm2KeyPair) {
    BlkAsymKeyTag key = {};
    key.algorithm = KV_ASYM_SM2;
    key.keyLen = KV_SM2_KEY_LEN;
    ASSERT_EQ(KvSm2GenKey(key.sm2.d, key.sm2.x, key.sm2.y), 0u);
    ASSERT_EQ(CreateContainer(session_, "plain-sm2", &cnt_), 0u);
    ASSERT_EQ(Write(key, KV_KEY_SPEC_EXCHANGE, 1), 0u);
    // The token has its copy by now. Only d is wiped, because x is still needed for the comparison
    // below.
    KvMemSafeClear(key.sm2.d, sizeof(key.sm2.d));
    BlkAsymKeyTag pub = {};
    ASSERT_EQ((Call<decltype(KvTokCntReadPubKey)>(KV_TOK_FN_CNT_READ_PUB_KEY, slot_, session_, cnt_,
                                                  KV_KEY_SPEC_EXCHANGE, &pub)),
              0u);
    EXPECT_EQ(memcmp(pub.sm2.x, key.sm2.x, 32), 0);
    // What the host encrypts to the imported key, the token decrypts with it.
    const Bytes plain(40, 0x42);
    Bytes cipher(200);
    uint32_t cipherLen = 200;
    ASSERT_EQ((Call<decltype(KvTokCntEncrypt)>(KV_TOK_FN_CNT_ENCRYPT, slot_, session_, cnt_,
                                               KV_KEY_SPEC_EXCHANGE, 1u, 0u, plain.data(), 40u,
                                               cipher.data(), &cipherLen)),
              0u);
    cipher.resize(cipherLen);
    Bytes back;
    ASSERT_EQ(Decrypt(cipher, &back), 0u);
    EXPECT_EQ(back, plain);
}

TEST_F(COpsImportTest, EnvelopedRsaKeyPair) {
    // The symmetric key travels wrapped to the container's signing key pair.
    BlkAsymKeyTag signing = {};
    ASSERT_EQ(Generate("env-rsa", KV_KEY_SPEC_SIGNING, KV_ASYM_RSA, 2048, &signing), 0u);
    CHostRsa host(1024);
    ASSERT_TRUE(host.ok);
    const Bytes sm4Key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const Bytes wrapped = RsaEncrypt(signing, sm4Key);
    // The blob is already a multiple of 16 bytes, so it can be encrypted as it is; ECB takes no
    // IV, hence the empty argument.
    const Bytes priv = Cipher(EVP_sm4_ecb(), true, false, sm4Key, {}, PrivateKeyBlob(host.key));
    ASSERT_EQ(priv.size() % 16, 0u);
    // The envelope holds bare pointers into wrapped and priv, so both must stay alive and
    // unchanged until the import returns.
    const BlkTokEnvKeyTag env = {
        8, 0, wrapped.data(), uint32_t(wrapped.size()), priv.data(), uint32_t(priv.size())};
    // An RSA envelope is accepted without a separate public key, unlike the SM2 one in the next
    // test.
    ASSERT_EQ((Call<decltype(KvTokCntEnvImportAsymKey)>(
                  KV_TOK_FN_CNT_ENV_IMPORT, slot_, session_, cnt_, KV_KEY_SPEC_EXCHANGE, 0u, &env,
                  static_cast<const BlkAsymKeyTag*>(nullptr))),
              0u);
    // The public key was read back from the token.
    BlkAsymKeyTag pub = {};
    ASSERT_EQ((Call<decltype(KvTokCntReadPubKey)>(KV_TOK_FN_CNT_READ_PUB_KEY, slot_, session_, cnt_,
                                                  KV_KEY_SPEC_EXCHANGE, &pub)),
              0u);
    // 128 bytes are the whole modulus of the 1024-bit key.
    EXPECT_EQ(memcmp(pub.rsa.n, host.key.rsa.n, 128), 0);
    ExpectTokenDecrypts(host.key, [&](const Bytes& c, Bytes* o) { return Decrypt(c, o); });

    // Differs from env in the first field alone, so the refusal can only come from that value.
    const BlkTokEnvKeyTag badCode = {
        9, 0, wrapped.data(), uint32_t(wrapped.size()), priv.data(), uint32_t(priv.size())};
    EXPECT_EQ((Call<decltype(KvTokCntEnvImportAsymKey)>(
                  KV_TOK_FN_CNT_ENV_IMPORT, slot_, session_, cnt_, KV_KEY_SPEC_EXCHANGE, 0u,
                  &badCode, static_cast<const BlkAsymKeyTag*>(nullptr))),
              KV_ERR_TOK_BAD_ARG);
}

TEST_F(COpsImportTest, EnvelopedSm2KeyPair) {
    BlkAsymKeyTag signing = {};
    ASSERT_EQ(Generate("env-sm2", KV_KEY_SPEC_SIGNING, KV_ASYM_SM2, 256, &signing), 0u);
    BlkAsymKeyTag host = {};
    host.algorithm = KV_ASYM_SM2;
    host.keyLen = KV_SM2_KEY_LEN;
    ASSERT_EQ(KvSm2GenKey(host.sm2.d, host.sm2.x, host.sm2.y), 0u);
    const Bytes sm4Key = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};
    Bytes wrapped(200);
    uint32_t wrappedLen = 200;
    ASSERT_EQ(
        KvSm2Enc(signing.sm2.x, signing.sm2.y, sm4Key.data(), 16, wrapped.data(), &wrappedLen), 0u);
    // For the 16-byte key that makes 32 + 32 + 32 + 16 = 112 bytes.
    wrapped.resize(wrappedLen);  // x, y, hash, cipher
    // The private value is 32 bytes, exactly two SM4 blocks, and needs no fill.
    const Bytes priv =
        Cipher(EVP_sm4_ecb(), true, false, sm4Key, {}, Bytes(host.sm2.d, host.sm2.d + 32));
    const BlkTokEnvKeyTag env = {
        8, 128, wrapped.data(), uint32_t(wrapped.size()), priv.data(), uint32_t(priv.size())};
    // A copy without d, so that the import is handed the public half only and the private one has
    // to come from the envelope.
    BlkAsymKeyTag pub = host;
    KvMemSafeClear(pub.sm2.d, sizeof(pub.sm2.d));
    EXPECT_EQ((Call<decltype(KvTokCntEnvImportAsymKey)>(
                  KV_TOK_FN_CNT_ENV_IMPORT, slot_, session_, cnt_, KV_KEY_SPEC_EXCHANGE, 0u, &env,
                  static_cast<const BlkAsymKeyTag*>(nullptr))),
              KV_ERR_TOK_BAD_ARG);  // an SM2 envelope needs its public key
    // The same envelope, now with the public key: this shows that the missing key caused the
    // refusal and that the container still takes an import after it.
    ASSERT_EQ((Call<decltype(KvTokCntEnvImportAsymKey)>(KV_TOK_FN_CNT_ENV_IMPORT, slot_, session_,
                                                        cnt_, KV_KEY_SPEC_EXCHANGE, 0u, &env,
                                                        static_cast<const BlkAsymKeyTag*>(&pub))),
              0u);
    const Bytes plain(24, 0x77);
    Bytes cipher(200);
    uint32_t cipherLen = 200;
    ASSERT_EQ((Call<decltype(KvTokCntEncrypt)>(KV_TOK_FN_CNT_ENCRYPT, slot_, session_, cnt_,
                                               KV_KEY_SPEC_EXCHANGE, 1u, 0u, plain.data(), 24u,
                                               cipher.data(), &cipherLen)),
              0u);
    cipher.resize(cipherLen);
    Bytes back;
    ASSERT_EQ(Decrypt(cipher, &back), 0u);
    EXPECT_EQ(back, plain);
    KvMemSafeClear(host.sm2.d, sizeof(host.sm2.d));
}

TEST_F(COpsImportTest, VerifiesDataHashedWithTheSignersId) {
    BlkAsymKeyTag pub = {};
    ASSERT_EQ(Generate("sm2-data", KV_KEY_SPEC_SIGNING, KV_ASYM_SM2, 256, &pub), 0u);
    const char message[] = "verified over the data";
    uint8_t e[32];
    // Returns the digest length, not a status, so success is 32 here and not 0.
    ASSERT_EQ(KvSm3Hash(1, &pub, reinterpret_cast<const uint8_t*>(message),
                        static_cast<int32_t>(strlen(message)), e),
              32u);
    Bytes sig;
    ASSERT_EQ(Sign(KV_KEY_SPEC_SIGNING, KV_HASH_SM3, e, 32, &sig), 0u);
    BlkSlotHashCtxTag hash = {};
    hash.hashAlg = KV_HASH_SM3;
    hash.useSignerId = 1;
    // Sixteen characters without a terminator; signerIdLen carries the length. The identity has to
    // match the one hashed into e above, or the digests differ and the signature fails.
    memcpy(hash.signerId, "1234567812345678", 16);
    hash.signerIdLen = 16;
    hash.midValueLen = KV_SLOT_NO_MID_VALUE;
    hash.data = reinterpret_cast<const uint8_t*>(message);
    hash.dataLen = static_cast<uint32_t>(strlen(message));
    // An SM2 signature is r and s of 32 bytes each, hence 64.
    EXPECT_EQ((Call<decltype(KvTokVerifySignData)>(KV_TOK_FN_VERIFY_SIGN_DATA, slot_, &pub,
                                                   static_cast<const BlkSlotHashCtxTag*>(&hash),
                                                   sig.data(), 64u)),
              0u);
    // A signature one byte short gets the same answer as a wrong one, not a bad-argument code.
    EXPECT_EQ((Call<decltype(KvTokVerifySignData)>(KV_TOK_FN_VERIFY_SIGN_DATA, slot_, &pub,
                                                   static_cast<const BlkSlotHashCtxTag*>(&hash),
                                                   sig.data(), 63u)),
              KV_ERR_VERIFY_FAILED);
    // Drops the last character, 22 to 21 bytes, with the signature unchanged. The failure shows
    // that the verification really hashes the data it is given.
    hash.dataLen -= 1;
    EXPECT_EQ((Call<decltype(KvTokVerifySignData)>(KV_TOK_FN_VERIFY_SIGN_DATA, slot_, &pub,
                                                   static_cast<const BlkSlotHashCtxTag*>(&hash),
                                                   sig.data(), 64u)),
              KV_ERR_VERIFY_FAILED);
}

}  // namespace
}  // namespace KvOpsTest
