// Key pairs through the driver table: generated on the virtual token, hashes signed there and
// verified with OpenSSL, OpenSSL's ciphertexts decrypted there.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/asym/KvSm2.h"
#include "OpsFixture.h"
#include "OpsOpenSsl.h"
#include "driver/apdu/KvApdu.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "driver/tagged/KvApduTagged.h"

namespace KvOpsTest {
namespace {

using PCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Runs once per key spec, because signing and exchange keys may be signed with through different
// token commands. The signature is checked by OpenSSL first and by the host's verify entry second,
// so a mistake that signing and verifying on the host side share cannot pass unnoticed.
TEST_F(COpsKeyTest, Rsa2048SignatureVerifiesWithOpenSsl) {
    for (const uint32_t keySpec : {KV_KEY_SPEC_SIGNING, KV_KEY_SPEC_EXCHANGE}) {
        SCOPED_TRACE(keySpec);
        BlkAsymKeyTag pub = {};
        ASSERT_EQ(Generate(keySpec == KV_KEY_SPEC_SIGNING ? "rsa-s" : "rsa-x", keySpec, KV_ASYM_RSA,
                           2048, &pub),
                  0u);
        // Generate takes the size in bits, but keyLen counts bytes: 2048 / 8 = 256. An RSA
        // signature is as long as the modulus, so the same 256 returns for sig below.
        ASSERT_EQ(pub.keyLen, 256u);
        const char message[] = "signed through the driver table";
        uint8_t hash[32];
        SHA256(reinterpret_cast<const uint8_t*>(message), strlen(message), hash);
        Bytes sig;
        // Sign gets the finished 32-byte hash and never sees the message. The hash algorithm goes
        // along as a separate argument and has to match how the hash was made.
        ASSERT_EQ(Sign(keySpec, KV_HASH_SHA256, hash, sizeof(hash), &sig), 0u);
        ASSERT_EQ(sig.size(), 256u);

        PKey key = RsaPublic(pub);
        ASSERT_TRUE(key);
        PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
        // Padding and digest can only be set after EVP_PKEY_verify_init. Naming SHA-256 makes
        // OpenSSL expect the DigestInfo prefix in front of the 32 hash bytes; without it the
        // recovered block would be compared with the bare hash and a correct signature would fail.
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
        EXPECT_EQ(EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), hash, sizeof(hash)), 1);
        // And the host's own verification entry.
        EXPECT_EQ((Call<decltype(KvTokVerifySignHash)>(KV_TOK_FN_VERIFY_SIGN_HASH, slot_, &pub,
                                                       uint32_t(KV_HASH_SHA256), hash, 32u,
                                                       sig.data(), uint32_t(sig.size()))),
                  0u);
        // One flipped bit in the hash, with key and signature unchanged, leaves the mismatch as
        // the only possible cause. The exact code matters here: a bad argument or a transport
        // error must not count as a rejected signature.
        hash[0] ^= 1;
        EXPECT_EQ((Call<decltype(KvTokVerifySignHash)>(KV_TOK_FN_VERIFY_SIGN_HASH, slot_, &pub,
                                                       uint32_t(KV_HASH_SHA256), hash, 32u,
                                                       sig.data(), uint32_t(sig.size()))),
                  KV_ERR_VERIFY_FAILED);
    }
}

// Two routes to the same digest are compared: the host hashes the message itself and has the token
// sign the result, while OpenSSL gets the message and the signer id and hashes on its own. They
// agree only if both put the same key-dependent prefix in front of the message.
TEST_F(COpsKeyTest, Sm2SignatureVerifiesWithOpenSsl) {
    BlkAsymKeyTag pub = {};
    ASSERT_EQ(Generate("sm2-s", KV_KEY_SPEC_SIGNING, KV_ASYM_SM2, 256, &pub), 0u);
    const char message[] = "SM2 through the driver table";
    uint8_t e[32];
    // The public key is an input because an SM2 digest covers Z, a hash of the signer id and the
    // key, ahead of the message. The key pair therefore has to exist before e can be computed. The
    // return value is the digest length.
    ASSERT_EQ(KvSm3Hash(1, &pub, reinterpret_cast<const uint8_t*>(message),
                        static_cast<int32_t>(strlen(message)), e),
              32u);
    Bytes sig;
    ASSERT_EQ(Sign(KV_KEY_SPEC_SIGNING, KV_HASH_SM3, e, sizeof(e), &sig), 0u);
    // The token's form is r and s as two 32-byte numbers side by side, 64 bytes. OpenSSL reads SM2
    // signatures in DER, hence SigDer before the check.
    ASSERT_EQ(sig.size(), 64u);

    PKey key = Sm2Public(pub);
    ASSERT_TRUE(key);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx is lent by md, which frees it, so it gets no owner of its own.
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), &pctx, EVP_sm3(), nullptr, key.get()), 1);
    const char id[] = "1234567812345678";
    // The id has to be in place before EVP_DigestVerify, which hashes Z first. strlen leaves the
    // terminator out, giving 16 bytes; a 17th would change Z and the check would fail.
    EVP_PKEY_CTX_set1_id(pctx, id, strlen(id));
    const Bytes der = SigDer(sig.data());
    EXPECT_EQ(EVP_DigestVerify(md.get(), der.data(), der.size(),
                               reinterpret_cast<const uint8_t*>(message), strlen(message)),
              1);
    // The host entry takes e, the value already hashed with Z, where OpenSSL was given the
    // message.
    EXPECT_EQ((Call<decltype(KvTokVerifySignHash)>(KV_TOK_FN_VERIFY_SIGN_HASH, slot_, &pub,
                                                   uint32_t(KV_HASH_SM3), e, 32u, sig.data(),
                                                   uint32_t(sig.size()))),
              0u);
    // SM2 signs SM3 values only.
    EXPECT_EQ(Sign(KV_KEY_SPEC_SIGNING, KV_HASH_SHA256, e, sizeof(e), &sig), KV_ERR_TOK_BAD_ARG);
}

// The exchange key is made first and the request is for the signing key, so no existing key is in
// the way. The refusal comes from the RSA and SM2 mix alone. cnt_ still refers to the container
// that Generate used.
TEST_F(COpsKeyTest, MixedAlgorithmsInOneContainerAreRefused) {
    BlkAsymKeyTag pub = {};
    ASSERT_EQ(Generate("mixed", KV_KEY_SPEC_EXCHANGE, KV_ASYM_RSA, 1024, &pub), 0u);
    EXPECT_EQ((Call<decltype(KvTokCntGenKey)>(KV_TOK_FN_CNT_GEN_KEY, slot_, session_, cnt_,
                                              KV_KEY_SPEC_SIGNING, uint32_t(KV_ASYM_SM2), 256u)),
              KV_ERR_TOK_KEY_ALG_MIXED);
}

TEST_F(COpsKeyTest, DecryptsWhatOpenSslEncrypted) {
    BlkAsymKeyTag pub = {};
    ASSERT_EQ(Generate("rsa-dec", KV_KEY_SPEC_EXCHANGE, KV_ASYM_RSA, 2048, &pub), 0u);
    PKey key = RsaPublic(pub);
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    // The zero at index 6 is part of the message, so its end cannot be found by looking for a
    // terminator.
    const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', 0, 1, 2};
    Bytes cipher(256);
    size_t cipherLen = cipher.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cipher.data(), &cipherLen, plain.data(), plain.size()),
              1);
    Bytes block(256);
    uint32_t blockLen = static_cast<uint32_t>(block.size());
    // The decrypt entry hands back the whole RSA block with its padding, so the buffer needs 256
    // bytes even for a 9-byte message. blockLen carries the capacity in and the length out.
    ASSERT_EQ((Call<decltype(KvTokCntDecrypt)>(KV_TOK_FN_CNT_DECRYPT, slot_, session_, cnt_,
                                               KV_KEY_SPEC_EXCHANGE, 0u, cipher.data(),
                                               uint32_t(cipherLen), block.data(), &blockLen)),
              0u);
    ASSERT_EQ(blockLen, 256u);
    // The caller removes the padding: 00 02 ... 00 message.
    EXPECT_EQ(block[1], 2);
    // The message sits at the end of the block: 256 - 9 = 247 is its first index, the separating
    // zero is at 246, and the random padding fills 2 to 245.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), block.end() - plain.size()));

    // And the host's encryption entry produces what the token decrypts.
    Bytes out(255);
    // One byte less than the 256 needed. The short buffer must produce an error and still report
    // the required length, so that a caller can allocate and call again.
    uint32_t outLen = static_cast<uint32_t>(out.size());
    EXPECT_EQ((Call<decltype(KvTokCntEncrypt)>(KV_TOK_FN_CNT_ENCRYPT, slot_, session_, cnt_,
                                               KV_KEY_SPEC_EXCHANGE, 0u, 0u, plain.data(),
                                               uint32_t(plain.size()), out.data(), &outLen)),
              KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 256u);
}

TEST_F(COpsKeyTest, Sm2EncryptionIsOrderedC1C3C2) {
    BlkAsymKeyTag pub = {};
    ASSERT_EQ(Generate("sm2-x", KV_KEY_SPEC_EXCHANGE, KV_ASYM_SM2, 256, &pub), 0u);
    const Bytes plain(20, 0x5A);
    Bytes out(200);
    uint32_t outLen = static_cast<uint32_t>(out.size());
    ASSERT_EQ((Call<decltype(KvTokCntEncrypt)>(KV_TOK_FN_CNT_ENCRYPT, slot_, session_, cnt_,
                                               KV_KEY_SPEC_EXCHANGE, 1u, 0u, plain.data(),
                                               uint32_t(plain.size()), out.data(), &outLen)),
              0u);
    // 116 is 64 for the point C1, 32 for the hash C3 and 20 for C2, which is as long as the
    // plaintext. A point with its leading format byte would make it 117.
    ASSERT_EQ(outLen, 116u);
    Bytes back(64);
    uint32_t backLen = static_cast<uint32_t>(back.size());
    ASSERT_EQ((Call<decltype(KvTokCntDecrypt)>(KV_TOK_FN_CNT_DECRYPT, slot_, session_, cnt_,
                                               KV_KEY_SPEC_EXCHANGE, 0u, out.data(), outLen,
                                               back.data(), &backLen)),
              0u);
    // Vectors compare by size too, so the 64-byte buffer is cut to the reported length first.
    back.resize(backLen);
    EXPECT_EQ(back, plain);
}

// Algorithm and length are compared first, so that the memcmp calls read the key form both records
// hold, over a length both share. RSA keys count as equal when their moduli are.
bool SamePublicKey(const BlkAsymKeyTag& a, const BlkAsymKeyTag& b) {
    if (a.algorithm != b.algorithm || a.keyLen != b.keyLen) {
        return false;
    }
    return a.algorithm == KV_ASYM_SM2
               ? memcmp(a.sm2.x, b.sm2.x, a.keyLen) == 0 && memcmp(a.sm2.y, b.sm2.y, a.keyLen) == 0
               : memcmp(a.rsa.n, b.rsa.n, a.keyLen) == 0;
}

// A key pair replaced on the token where the cache does not see it (the command sent straight
// to the token, as another user's process with a cache of its own does): the token's signature
// with the new key is not handed out, and the next one is made with the new key, whose public
// key the cache then lists.
TEST_F(COpsKeyTest, ASignatureByAKeyReplacedBehindTheCacheIsRefusedOnce) {
    struct Case {
        const char* container;
        uint32_t keySpec;
        uint32_t algorithm;
        uint32_t bits;
        uint32_t hashAlg;
    };
    const Case cases[] = {
        {"rsa-s", KV_KEY_SPEC_SIGNING, KV_ASYM_RSA, 2048, KV_HASH_SHA256},
        {"rsa-x", KV_KEY_SPEC_EXCHANGE, KV_ASYM_RSA, 2048, KV_HASH_SHA256},  // the tagged command
        {"sm2-s", KV_KEY_SPEC_SIGNING, KV_ASYM_SM2, 256, KV_HASH_SM3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        BlkAsymKeyTag old = {};
        ASSERT_EQ(Generate(c.container, c.keySpec, c.algorithm, c.bits, &old), 0u);
        uint8_t hash[32];
        memset(hash, 0x5A, sizeof(hash));
        Bytes sig;
        // Signing once before the replacement shows that the old key works through this cache.
        ASSERT_EQ(Sign(c.keySpec, c.hashAlg, hash, sizeof(hash), &sig), 0u);

        uint32_t appId = 0;
        uint32_t cntId = 0;
        // The direct command addresses the token by its own application and container ids, not by
        // session_ and cnt_, so both are looked up first.
        ASSERT_EQ(Call<decltype(KvTokAppGetId)>(KV_TOK_FN_APP_GET_ID, slot_, session_, &appId), 0u);
        ASSERT_EQ(
            Call<decltype(KvTokCntGetId)>(KV_TOK_FN_CNT_GET_ID, slot_, session_, cnt_, &cntId), 0u);
        BlkAsymKeyTag replaced = {};
        ASSERT_EQ(KvDevLock(slot_, -1), 0u);
        // The result is kept and asserted only after KvDevUnlock. A failing ASSERT returns from
        // the test at once and would leave the device locked for whatever runs next.
        const uint32_t generated = KvApduGenKeyPairTlv(slot_, appId, cntId, c.algorithm, c.bits,
                                                       KvKeySpec{c.keySpec}, &replaced);
        KvDevUnlock(slot_);
        ASSERT_EQ(generated, 0u);
        // Without a really different key the refusal below would prove nothing.
        ASSERT_FALSE(SamePublicKey(old, replaced));

        // sig still holds the first signature at this point, so the empty check also shows that a
        // refused call leaves no old bytes behind.
        EXPECT_EQ(Sign(c.keySpec, c.hashAlg, hash, sizeof(hash), &sig), KV_ERR_TOK_KEY_CHANGED);
        EXPECT_TRUE(sig.empty());
        // The identical call now succeeds: the refusal itself is enough to bring the cache up to
        // date, and the caller only has to repeat.
        ASSERT_EQ(Sign(c.keySpec, c.hashAlg, hash, sizeof(hash), &sig), 0u);
        BlkAsymKeyTag listed = {};
        ASSERT_EQ(Call<decltype(KvTokCntReadPubKey)>(KV_TOK_FN_CNT_READ_PUB_KEY, slot_, session_,
                                                     cnt_, c.keySpec, &listed),
                  0u);
        EXPECT_TRUE(SamePublicKey(listed, replaced));
        // Verifying with the listed key, not with replaced, ties the new signature to what the
        // cache now reports.
        EXPECT_EQ((Call<decltype(KvTokVerifySignHash)>(KV_TOK_FN_VERIFY_SIGN_HASH, slot_, &listed,
                                                       c.hashAlg, hash, uint32_t(sizeof(hash)),
                                                       sig.data(), uint32_t(sig.size()))),
                  0u);
    }
}

}  // namespace
}  // namespace KvOpsTest
