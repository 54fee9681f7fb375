// RSA against OpenSSL in both directions, key validity, block checks and PSS.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstring>

#include "crypto/asym/KvAsym.h"
#include "crypto/hash/KvHash.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/asym/KvRsa.h"
#include "ossl_interop.h"

namespace {

const Bytes kMsg = {'a', 's', 'y', 'm', 'm', 'e', 't', 'r', 'i', 'c'};

// k is the modulus length in bytes. The record is zeroed first so that unused bytes have a known
// value, which the whole-record comparison in KeyCompletionFromPrimes depends on. A failure is
// only recorded, not fatal, since ASSERT can't be used in a function that returns a value.
BlkAsymKeyTag OurKey(uint32_t k) {
    BlkAsymKeyTag key;
    std::memset(&key, 0, sizeof(key));
    key.algorithm = KV_ASYM_RSA;
    key.keyLen = k;
    EXPECT_EQ(KvAsymGenKeyPair(&key), KV_OK);
    return key;
}

BIGNUM* NewBn(const uint8_t* p, uint32_t n) {
    return BN_bin2bn(p, static_cast<int>(n), nullptr);
}

// The parameter is the modulus length in bytes.
class RsaInterop : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RsaInterop, GeneratedKeyIsConsistent) {
    const uint32_t k = GetParam();
    BlkAsymKeyTag key = OurKey(k);
    const uint32_t h = k / 2;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *n = NewBn(key.rsa.n, k), *p = NewBn(key.rsa.p, h), *q = NewBn(key.rsa.q, h);
    BIGNUM *d = NewBn(key.rsa.d, k), *e = NewBn(key.rsa.e, key.rsa.eLen), *t = BN_new(),
           *phi = BN_new();
    // The modulus must use its full length, with the top bit set: 1024 bits for k = 128. Tests
    // that build a block with a leading zero byte rely on this to stay below the modulus.
    EXPECT_EQ(BN_num_bits(n), static_cast<int>(8 * k));
    EXPECT_EQ(key.rsa.eLen, 4u);
    // 65537, big-endian and padded to four bytes.
    EXPECT_EQ(0, std::memcmp(key.rsa.e, "\x00\x01\x00\x01", 4));
    BN_mul(t, p, q, ctx);
    EXPECT_EQ(BN_cmp(t, n), 0);
    // BN_sub_word works in place, so p and q are copied before 1 is taken off.
    BIGNUM *p1 = BN_dup(p), *q1 = BN_dup(q);
    BN_sub_word(p1, 1);
    BN_sub_word(q1, 1);
    BN_mul(phi, p1, q1, ctx);
    // d has to be the inverse of e modulo (p - 1)(q - 1). An inverse modulo only the least common
    // multiple of p - 1 and q - 1 would work for RSA but generally fail here.
    BN_mod_mul(t, d, e, phi, ctx);
    EXPECT_TRUE(BN_is_one(t));
    for (BIGNUM* b : {n, p, q, d, e, t, phi, p1, q1}) {
        BN_free(b);
    }
    BN_CTX_free(ctx);
}

TEST_P(RsaInterop, SignaturesVerifyBothWays) {
    const uint32_t k = GetParam();
    BlkAsymKeyTag ours = OurKey(k);
    Pkey oursInOssl = ToOssl(ours);
    Bytes sig(k);
    // len goes in as the room in sig.
    uint32_t len = k;
    ASSERT_EQ(KvAsymSignMsg(&ours, KV_HASH_SHA256, kMsg.data(), static_cast<int32_t>(kMsg.size()),
                            sig.data(), &len),
              KV_OK);
    EXPECT_TRUE(OsslVerify(oursInOssl.get(), EVP_sha256(), kMsg, sig));

    Pkey theirs = OsslGenerate(KV_ASYM_RSA, static_cast<int>(8 * k));
    BlkAsymKeyTag theirKey = FromOssl(theirs.get(), KV_ASYM_RSA);
    std::memset(theirKey.rsa.d, 0, sizeof(theirKey.rsa.d));  // a public-key record suffices
    Bytes osig = OsslSign(theirs.get(), EVP_sha256(), kMsg);
    EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 0, KV_HASH_SHA256, kMsg.data(),
                                       static_cast<int32_t>(kMsg.size()), osig.data(),
                                       static_cast<int32_t>(osig.size())),
              KV_OK);
    // The wrong hash, a changed signature and a short one.
    EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 0, KV_HASH_SHA1, kMsg.data(),
                                       static_cast<int32_t>(kMsg.size()), osig.data(),
                                       static_cast<int32_t>(osig.size())),
              KV_ERR_VERIFY_FAILED);
    // The flipped bit stays for the next check too, but a wrong length has its own error code, so
    // the two refusals can be told apart.
    osig[k / 2] ^= 1;
    EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 0, KV_HASH_SHA256, kMsg.data(),
                                       static_cast<int32_t>(kMsg.size()), osig.data(),
                                       static_cast<int32_t>(osig.size())),
              KV_ERR_VERIFY_FAILED);
    // Only the stated length is one short; the buffer still holds k bytes.
    EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 0, KV_HASH_SHA256, kMsg.data(),
                                       static_cast<int32_t>(kMsg.size()), osig.data(),
                                       static_cast<int32_t>(k - 1)),
              KV_ERR_INVALID_PARAM);
}

TEST_P(RsaInterop, EncryptionDecryptsBothWays) {
    const uint32_t k = GetParam();
    BlkAsymKeyTag ours = OurKey(k);
    Pkey oursInOssl = ToOssl(ours);
    // Ours (padding + raw public operation) decrypted by OpenSSL.
    Bytes block(k), cipher(k);
    // The public operation is raw and adds no padding, so the message is first expanded to a full
    // block of k bytes.
    ASSERT_EQ(KvPadding(kMsg.data(), static_cast<uint32_t>(kMsg.size()), KV_PAD_PKCS1_ENC, k,
                        block.data(), nullptr),
              KV_OK);
    uint32_t len = k;
    ASSERT_EQ(KvAsymEnc(&ours, block.data(), static_cast<int32_t>(k), cipher.data(), &len), KV_OK);
    Bytes plain;
    ASSERT_TRUE(OsslDecrypt(oursInOssl.get(), cipher, &plain));
    EXPECT_EQ(plain, kMsg);
    // OpenSSL's encryption decrypted here.
    Bytes ocipher = OsslEncrypt(oursInOssl.get(), kMsg);
    Bytes raw(k), out(k);
    // len is both input and output, so it is set again before each call.
    len = k;
    ASSERT_EQ(KvAsymDec(&ours, ocipher.data(), static_cast<int32_t>(k), raw.data(), &len), KV_OK);
    uint32_t outLen = k;
    // The private operation gives back the whole padded block, and the message only appears once
    // the padding is removed. outLen starts as the room in out and ends as the message length.
    ASSERT_EQ(KvPaddingRemove(raw.data(), k, KV_PAD_PKCS1_ENC, k, out.data(), &outLen), KV_OK);
    out.resize(outLen);
    EXPECT_EQ(out, kMsg);
}

// Moduli of 1024 and 2048 bits.
INSTANTIATE_TEST_SUITE_P(Sizes, RsaInterop, ::testing::Values(128u, 256u));

TEST(Rsa, RawOperationsRefuseInputNotBelowModulus) {
    BlkAsymKeyTag key = OurKey(128);
    Bytes out(128);
    uint32_t len = 128;
    // The modulus itself is the smallest value that must be refused, so this checks the exact
    // boundary for both raw operations.
    EXPECT_EQ(KvAsymEnc(&key, key.rsa.n, 128, out.data(), &len), KV_ERR_INVALID_DATA);
    EXPECT_EQ(KvAsymDec(&key, key.rsa.n, 128, out.data(), &len), KV_ERR_INVALID_DATA);
    // No 128-byte modulus is larger than 128 bytes of FF. This takes the path that uses the full
    // exponent d, not the CRT values.
    Bytes ff(128, 0xFF);
    EXPECT_EQ(KvRsaDecD(128, key.rsa.n, key.rsa.d, ff.data(), out.data()), KV_ERR_INVALID_DATA);
    // The exponent length of 5 is at fault here, and it is reported as a bad parameter rather than
    // as bad data.
    EXPECT_EQ(KvRsaEnc(128, key.rsa.n, key.rsa.e, 5, out.data(), out.data()), KV_ERR_INVALID_PARAM);
}

// A corrupt record's key length is checked before anything is sized by it.
TEST(Rsa, SigningRefusesRecordsOfUnknownKeyLength) {
    BlkAsymKeyTag key = OurKey(128);
    uint8_t digest[32] = {};
    Bytes out(512);
    // An empty key, half of the real length, one byte too many, and a length of a gigabyte that
    // must be refused before it is used as a size.
    for (const uint32_t bad : {0u, 64u, 129u, 0x40000000u}) {
        SCOPED_TRACE(bad);
        key.keyLen = bad;
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(KV_ERR_INVALID_PARAM,
                  KvRsaSignMsg(&key, KV_HASH_SHA256, kMsg.data(), 10, out.data(), &len));
        // Set again because the call before may have changed it.
        len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(KV_ERR_INVALID_PARAM, KvRsaSign(&key, KV_HASH_SHA256, digest, out.data(), &len));
    }
}

TEST(Rsa, CrtAndFullExponentAgree) {
    for (uint32_t k : {128u, 256u, 512u}) {
        BlkAsymKeyTag key = OurKey(k);
        Bytes m(k, 0x5A), c(k), m1(k), m2(k);
        // The modulus has its top bit set, so a zero first byte keeps m below it, and decryption
        // gives m back unchanged.
        m[0] = 0;
        ASSERT_EQ(KvRsaEnc(k, key.rsa.n, key.rsa.e, 4, m.data(), c.data()), KV_OK);
        // The same ciphertext is decrypted once from the primes and CRT values and once from n and
        // d. Comparing both with m also shows which of the two is wrong if they differ.
        ASSERT_EQ(KvRsaDec(k, key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv, c.data(),
                           m1.data()),
                  KV_OK);
        ASSERT_EQ(KvRsaDecD(k, key.rsa.n, key.rsa.d, c.data(), m2.data()), KV_OK);
        EXPECT_EQ(m1, m);
        EXPECT_EQ(m2, m);
    }
}

// Blocks signed raw with the private key and checked against the expected bytes "EXPECTED".
TEST(Rsa, VerifyComparesTheWholeBlock) {
    BlkAsymKeyTag key = OurKey(128);
    const Bytes expected = {'E', 'X', 'P', 'E', 'C', 'T', 'E', 'D'};
    // Builds 00, type, padding, 00, expected bytes. The first ffCount padding bytes are FF and the
    // rest are filler. With 8 expected bytes tail is 120, so the padding fills offsets 2 to 118
    // and the separator sits at 119.
    auto block = [&](uint8_t type, uint32_t ffCount, uint8_t filler) {
        Bytes b(128, 0);
        b[1] = type;
        const uint32_t tail = 128 - static_cast<uint32_t>(expected.size());
        for (uint32_t i = 2; i < tail - 1; ++i) {
            b[i] = i < 2 + ffCount ? 0xFF : filler;
        }
        b[tail - 1] = 0;
        std::memcpy(b.data() + tail, expected.data(), expected.size());
        return b;
    };
    // 128 less the two leading bytes, the separator and the 8 data bytes leaves 117 bytes of
    // padding.
    const uint32_t full = 128 - 3 - static_cast<uint32_t>(expected.size());
    struct Case {
        const char* name;
        Bytes block;
        uint32_t rc;
    } cases[] = {
        {"well formed", block(1, full, 0xFF), KV_OK},
        {"block type 2", block(2, full, 0xFF), KV_ERR_VERIFY_FAILED},
        {"garbage between padding and data", block(1, 8, 0x42), KV_ERR_VERIFY_FAILED},
    };
    for (const Case& c : cases) {
        Bytes sig(128);
        // Applying the private operation to a chosen block makes a signature from which the public
        // operation recovers exactly that block.
        ASSERT_EQ(KvRsaDec(128, key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv,
                           c.block.data(), sig.data()),
                  KV_OK);
        EXPECT_EQ(KvRsaVerify(128, key.rsa.n, key.rsa.e, 4, expected.data(),
                              static_cast<uint32_t>(expected.size()), sig.data(), 128),
                  c.rc)
            << c.name;
    }
    // Expected bytes that leave room for only 7 bytes FF.
    Bytes longExpected(128 - 10, 0x33), sig(128);
    // 118 data bytes and three fixed ones leave offsets 2 to 8 for the padding, one byte less than
    // PKCS#1 v1.5 requires. The block is otherwise well formed, so the refusal comes from the
    // short padding.
    Bytes b(128, 0xFF);
    b[0] = 0;
    b[1] = 1;
    b[9] = 0;
    std::memcpy(b.data() + 10, longExpected.data(), longExpected.size());
    ASSERT_EQ(KvRsaDec(128, key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv, b.data(),
                       sig.data()),
              KV_OK);
    EXPECT_EQ(KvRsaVerify(128, key.rsa.n, key.rsa.e, 4, longExpected.data(),
                          static_cast<uint32_t>(longExpected.size()), sig.data(), 128),
              KV_ERR_VERIFY_FAILED);
}

TEST(Rsa, PssInteroperates) {
    BlkAsymKeyTag key = OurKey(128);
    Pkey ossl = ToOssl(key);
    // Ours: encode, private operation; OpenSSL verifies with salt = hash length.
    Bytes em(128), sig(128);
    // PSS is done in two steps here: the message is encoded into em, and the raw private operation
    // then signs that block.
    ASSERT_EQ(
        KvRsaPadding_PKCS1_PSS(key.rsa.n, 128, KV_HASH_SHA256, KV_PSS_MGF1, KV_PSS_SALT_HASH_LEN,
                               kMsg.data(), static_cast<int32_t>(kMsg.size()), em.data()),
        KV_OK);
    uint32_t len = 128;
    ASSERT_EQ(KvAsymSign(&key, em.data(), sig.data(), &len), KV_OK);
    {
        EVP_MD_CTX* m = EVP_MD_CTX_new();
        EVP_PKEY_CTX* p = nullptr;
        // The init call creates p, so the padding and salt settings can only follow it. The digest
        // context owns p and frees it, unlike the SM2 key context in the interop helpers.
        ASSERT_EQ(EVP_DigestVerifyInit(m, &p, EVP_sha256(), nullptr, ossl.get()), 1);
        EVP_PKEY_CTX_set_rsa_padding(p, RSA_PKCS1_PSS_PADDING);
        // 32 is the SHA-256 digest length, matching KV_PSS_SALT_HASH_LEN above.
        EVP_PKEY_CTX_set_rsa_pss_saltlen(p, 32);
        EXPECT_EQ(EVP_DigestVerify(m, sig.data(), sig.size(), kMsg.data(), kMsg.size()), 1);
        EVP_MD_CTX_free(m);
    }
    // OpenSSL's PSS signature with the largest salt, checked here after the public operation.
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    EVP_PKEY_CTX* p = nullptr;
    ASSERT_EQ(EVP_DigestSignInit(m, &p, EVP_sha256(), nullptr, ossl.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(p, RSA_PKCS1_PSS_PADDING);
    // For a 128-byte block and a 32-byte hash the largest salt is 128 - 32 - 2 = 94 bytes.
    EVP_PKEY_CTX_set_rsa_pss_saltlen(p, RSA_PSS_SALTLEN_MAX);
    size_t slen = 128;
    ASSERT_EQ(EVP_DigestSign(m, sig.data(), &slen, kMsg.data(), kMsg.size()), 1);
    EVP_MD_CTX_free(m);
    len = 128;
    // The public operation turns the signature back into the encoded block, which the PSS check
    // takes in place of the signature.
    ASSERT_EQ(KvAsymEnc(&key, sig.data(), 128, em.data(), &len), KV_OK);
    EXPECT_EQ(KvRsaVerify_PKCS1_PSS(key.rsa.n, 128, KV_HASH_SHA256, KV_PSS_MGF1, KV_PSS_SALT_MAX,
                                    kMsg.data(), static_cast<int32_t>(kMsg.size()), em.data()),
              KV_OK);
    // The block carries a 94-byte salt, so a check that expects 32 bytes must fail even though
    // message and key are right.
    EXPECT_EQ(
        KvRsaVerify_PKCS1_PSS(key.rsa.n, 128, KV_HASH_SHA256, KV_PSS_MGF1, KV_PSS_SALT_HASH_LEN,
                              kMsg.data(), static_cast<int32_t>(kMsg.size()), em.data()),
        KV_ERR_VERIFY_FAILED);
    Bytes other = kMsg;
    other[0] ^= 1;
    EXPECT_EQ(KvRsaVerify_PKCS1_PSS(key.rsa.n, 128, KV_HASH_SHA256, KV_PSS_MGF1, KV_PSS_SALT_MAX,
                                    other.data(), static_cast<int32_t>(other.size()), em.data()),
              KV_ERR_VERIFY_FAILED);
}

}  // namespace

namespace {

TEST(Rsa, KeyCompletionFromPrimes) {
    const BlkAsymKeyTag key = OurKey(128);
    BlkAsymKeyTag built;
    ASSERT_EQ(KvRsaPQGetKey(KV_RSA_PUBLIC_EXPONENT, key.rsa.p, key.rsa.q, 128, &built), KV_OK);
    EXPECT_EQ(0, std::memcmp(&built, &key, sizeof(key)));  // every byte, the unused ones zero

    // Each prime takes 64 bytes, half of the 128-byte modulus.
    Bytes composite(key.rsa.p, key.rsa.p + 64);
    composite[63] ^= 0x02;  // still odd, no longer prime
    EXPECT_EQ(KvRsaPQGetKey(KV_RSA_PUBLIC_EXPONENT, composite.data(), key.rsa.q, 128, &built),
              KV_ERR_INVALID_DATA);
    // Two equal primes must be refused as well.
    EXPECT_EQ(KvRsaPQGetKey(KV_RSA_PUBLIC_EXPONENT, key.rsa.p, key.rsa.p, 128, &built),
              KV_ERR_INVALID_DATA);
    // A 511-bit prime (the top bit cleared is no longer 512 bits long).
    Bytes shortP(key.rsa.p, key.rsa.p + 64);
    shortP[0] &= 0x7F;
    EXPECT_EQ(KvRsaPQGetKey(KV_RSA_PUBLIC_EXPONENT, shortP.data(), key.rsa.q, 128, &built),
              KV_ERR_INVALID_DATA);
}

TEST(Rsa, GenerationSizesAndRecordSizes) {
    Bytes big(512);
    // One buffer stands in for all eight outputs, because the call is expected to refuse the size.
    EXPECT_EQ(KvRsaGen(1536, big.data(), big.data(), big.data(), big.data(), big.data(), big.data(),
                       big.data(), big.data()),
              KV_ERR_INVALID_PARAM);
    BlkAsymKeyTag key;
    std::memset(&key, 0, sizeof(key));
    key.algorithm = KV_ASYM_RSA;
    // 100 bytes is not an accepted modulus length, and the generic entry point must report it too.
    key.keyLen = 100;
    EXPECT_EQ(KvAsymGenKeyPair(&key), KV_ERR_INVALID_PARAM);
    const BlkAsymKeyTag k128 = OurKey(128);
    uint32_t len = 0;
    // With a null output the call only reports the size needed, so null input is accepted as well.
    EXPECT_EQ(KvAsymSign(&k128, nullptr, nullptr, &len), KV_OK);
    EXPECT_EQ(len, 128u);
    len = 127;
    Bytes out(128);
    // One byte too little room is an error, and len is still raised from 127 to the 128 needed, so
    // a caller can retry with a larger buffer.
    EXPECT_EQ(KvAsymSign(&k128, out.data(), out.data(), &len), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 128u);
}

}  // namespace
