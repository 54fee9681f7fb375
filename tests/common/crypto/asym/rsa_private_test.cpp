// The private operation's fault check and blinding, and the block-based kit functions, each
// against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "crypto/asym/KvAsym.h"
#include "crypto/hash/KvHash.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/asym/KvRsa.h"
#include "ossl_interop.h"

namespace {

const Bytes kBlockMsg = {'b', 'l', 'o', 'c', 'k', 's'};

// BN_bin2bn reads the bytes most significant first, the order the key record holds its numbers in.
// Given nullptr as its last argument it allocates the number, which the returned Bn takes over.
Bn ToBn(const Bytes& b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Returns our record of the same key that it leaves in *ossl, so what one side produces can be
// checked by the other.
BlkAsymKeyTag OpensslKey(int bits, Pkey* ossl) {
    *ossl = OsslGenerate(KV_ASYM_RSA, bits);
    return FromOssl(ossl->get(), KV_ASYM_RSA);
}

// Owns one kit instance for the length of a test, so it is freed even when a failed ASSERT returns
// early. Get() lends the pointer; the wrapper must stay in scope while it is used.
class CKvMpkInst {
public:
    CKvMpkInst() : inst_(MpkInstNew(2 * KV_RSA_MAX_MOD_LEN)) {}
    ~CKvMpkInst() { MpkInstFree(&inst_); }
    MpkInst* Get() const { return inst_; }

private:
    MpkInst* inst_;
};

// A private-key block of the kit holding an OpenSSL key.
Bytes BlockOf(const BlkAsymKeyTag& key) {
    const uint32_t k = key.keyLen;
    // Both primes are taken to fill exactly half the modulus length: 128 bytes each for a 2048-bit
    // key.
    const uint32_t h = k / 2;
    Bytes block(KvRsaBlockSize(8 * k), 0);
    block[0] = KV_RSA_BLOCK_TYPE;
    block[1] = KV_RSA_BLOCK_VERSION;
    block[4] = KV_RSA_BLOCK_ALG & 0xFF;
    block[5] = KV_RSA_BLOCK_ALG >> 8;
    // Header numbers are stored least significant byte first: 65537 becomes 01 00 01 followed by
    // five zero bytes.
    auto le64 = [&](size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            block[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    le64(8, KV_RSA_BLOCK_MAGIC);
    // The header counts bits, the record bytes: keyLen 256 is written as 2048.
    le64(16, 8 * k);
    le64(24, 65537);
    uint8_t* at = block.data() + KV_RSA_BLOCK_HEADER;
    // Reverses a big-endian field of the record into the block's little-endian order and moves the
    // write position past it. The order of the calls is therefore the layout of the block.
    auto put = [&](const uint8_t* be, uint32_t len) {
        for (uint32_t i = 0; i < len; ++i) {
            at[i] = be[len - 1 - i];
        }
        at += len;
    };
    // Two fields of k bytes and five of h follow the header: 2 * 256 + 5 * 128 = 1152 bytes for a
    // 2048-bit key.
    put(key.rsa.n, k);
    put(key.rsa.p, h);
    put(key.rsa.q, h);
    put(key.rsa.dp, h);
    put(key.rsa.dq, h);
    put(key.rsa.qinv, h);
    put(key.rsa.d, k);
    return block;
}

TEST(RsaPrivate, FaultyCrtHalfNeverLeaves) {
    Pkey ossl;
    BlkAsymKeyTag key = OpensslKey(1024, &ossl);
    const uint32_t k = key.keyLen;
    // Pins the size the next steps count on: with k = 128 each CRT field has 64 bytes, so index 63
    // is its last and lowest byte.
    ASSERT_EQ(128u, k);
    Bytes block(k, 0);
    block[k - 1] = 0x42;  // a small value below n
    // Spoils only the half computed mod p; the half mod q stays right, which is what the gcd below
    // depends on.
    key.rsa.dp[63] ^= 1;

    // With e the result is checked before it leaves.
    Bytes sig(k, 0);
    uint32_t len = k;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvAsymSign(&key, block.data(), sig.data(), &len));
    // The buffer must still be all zeros: an error code alone would not show that the faulty
    // result was held back.
    EXPECT_EQ(Bytes(k, 0), sig);

    // Why: without the check the faulty result hands out a factor, gcd(s^e - m, n) = q.
    ASSERT_EQ(KV_OK, KvRsaDec(k, key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv,
                              block.data(), sig.data()));
    // KvRsaDec is given no e, so it has nothing to check with and sig now holds the faulty result.
    BN_CTX* ctx = BN_CTX_new();
    Bn s = ToBn(sig), m = ToBn(block), n = ToBn(Bytes(key.rsa.n, key.rsa.n + k));
    Bn e = ToBn(Bytes(key.rsa.e, key.rsa.e + key.rsa.eLen)), t(BN_new()), g(BN_new());
    ASSERT_TRUE(BN_mod_exp(t.get(), s.get(), e.get(), n.get(), ctx));
    // s is still right mod q but wrong mod p, so s^e - m is a multiple of q and not of p. Its gcd
    // with n = p * q is then q itself.
    ASSERT_TRUE(BN_mod_sub(t.get(), t.get(), m.get(), n.get(), ctx));
    ASSERT_TRUE(BN_gcd(g.get(), t.get(), n.get(), ctx));
    EXPECT_EQ(0, BN_cmp(g.get(), ToBn(Bytes(key.rsa.q, key.rsa.q + k / 2)).get()));
    BN_CTX_free(ctx);
}

TEST(RsaPrivate, BlindedResultsEqualOpenssl) {
    // PKCS#1 v1.5 signatures are deterministic, so blinding must not change a single byte:
    // neither with a fresh factor, nor with the squared ones of later uses, nor after the
    // factor is drawn anew (every 32 uses).
    for (int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        Pkey ossl;
        const BlkAsymKeyTag key = OpensslKey(bits, &ossl);
        // Forty rounds go past the 32 uses of one factor, so the 1024-bit key also signs after a
        // redraw. Three rounds are enough for a fresh and a squared factor with the slower
        // 2048-bit key.
        for (int round = 0; round < (bits == 1024 ? 40 : 3); ++round) {
            Bytes sig(key.keyLen);
            uint32_t len = key.keyLen;
            ASSERT_EQ(KV_OK,
                      KvRsaSignMsg(&key, KV_HASH_SHA256, kBlockMsg.data(),
                                   static_cast<int32_t>(kBlockMsg.size()), sig.data(), &len));
            EXPECT_EQ(OsslSign(ossl.get(), EVP_sha256(), kBlockMsg), sig);
        }
    }
}

TEST(RsaPrivate, ForkedChildSignsCorrectly) {
    // The child inherits the parent's blinding pair and must draw its own; either way its
    // signatures stay right.
    Pkey ossl;
    const BlkAsymKeyTag key = OpensslKey(1024, &ossl);
    Bytes sig(key.keyLen);
    uint32_t len = key.keyLen;
    // This signature has to come before the fork: it gives the parent a blinding pair for the
    // child to inherit.
    ASSERT_EQ(KV_OK, KvRsaSignMsg(&key, KV_HASH_SHA256, kBlockMsg.data(),
                                  static_cast<int32_t>(kBlockMsg.size()), sig.data(), &len));
    const Bytes expected = OsslSign(ossl.get(), EVP_sha256(), kBlockMsg);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        Bytes mine(key.keyLen);
        uint32_t n = key.keyLen;
        const bool ok =
            KvRsaSignMsg(&key, KV_HASH_SHA256, kBlockMsg.data(),
                         static_cast<int32_t>(kBlockMsg.size()), mine.data(), &n) == KV_OK &&
            mine == expected;
        // The child reports through its exit code, and _exit keeps it from running the exit
        // handlers and flushing the buffers it shares with the parent's test run.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RsaPrivate, InputNotBelowModulusIsRefused) {
    Pkey ossl;
    const BlkAsymKeyTag key = OpensslKey(1024, &ossl);
    Bytes out(key.keyLen);
    uint32_t len = key.keyLen;
    // The modulus itself is the smallest value that is out of range, since inputs run from 0 to n
    // - 1.
    const Bytes n(key.rsa.n, key.rsa.n + key.keyLen);
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvAsymSign(&key, n.data(), out.data(), &len));
}

// The kit's block functions, one hash selector per row.
TEST(RsaBlockKit, SignaturesVerifyInOpenssl) {
    Pkey ossl;
    const BlkAsymKeyTag key = OpensslKey(2048, &ossl);
    const Bytes block = BlockOf(key);
    CKvMpkInst inst;
    struct Row {
        int32_t selector;
        uint32_t hash;
        const EVP_MD* md;
    };
    const Row rows[] = {{0, KV_HASH_MD5, EVP_md5()},
                        {1, KV_HASH_SHA1, EVP_sha1()},
                        {2, KV_HASH_SHA256, EVP_sha256()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selector);
        uint8_t digest[64];
        const uint32_t dlen = KvHashData(row.hash, kBlockMsg.data(), kBlockMsg.size(), digest);
        uint64_t len = 0;
        // With no output buffer the call only reports the signature length; the second call below
        // does the signing.
        ASSERT_EQ(1, mrRsaSign(inst.Get(), block.data(), row.selector, digest, nullptr, &len));
        ASSERT_EQ(key.keyLen, len);
        Bytes sig(len);
        ASSERT_EQ(1, mrRsaSign(inst.Get(), block.data(), row.selector, digest, sig.data(), &len));
        EXPECT_TRUE(OsslVerify(ossl.get(), row.md, kBlockMsg, sig));

        // The same block through the public operation under its second name.
        Bytes opened(key.keyLen);
        ASSERT_EQ(KV_OK, KvRsaPubKeyDec(key.keyLen, key.rsa.n, key.rsa.e, key.rsa.eLen, sig.data(),
                                        opened.data()));
        // The opened block is 00 01, FF padding, 00, the hash prefix and the digest, so byte 1 is
        // the block type and the last dlen bytes are the digest.
        EXPECT_EQ(0x01, opened[1]);
        EXPECT_EQ(Bytes(digest, digest + dlen), Bytes(opened.end() - dlen, opened.end()));

        uint8_t prefix[32];
        const uint32_t plen = KvHashGetOid(row.hash, prefix);
        // mrRsaSign takes the bare digest and a selector, but mrRsaVerify has no selector: it is
        // given the hash prefix and digest joined.
        Bytes expected(prefix, prefix + plen);
        expected.insert(expected.end(), digest, digest + dlen);
        EXPECT_EQ(1, mrRsaVerify(inst.Get(), key.keyLen, key.rsa.n, 65537, expected.data(),
                                 expected.size(), sig.data(), sig.size()));
        sig[10] ^= 1;
        EXPECT_EQ(0, mrRsaVerify(inst.Get(), key.keyLen, key.rsa.n, 65537, expected.data(),
                                 expected.size(), sig.data(), sig.size()));
    }
    uint64_t len = 0;
    // Selector 3 is one past the last row and is refused even when only the length is asked for.
    EXPECT_EQ(0, mrRsaSign(inst.Get(), block.data(), 3, kBlockMsg.data(), nullptr, &len));
}

TEST(RsaBlockKit, EncryptionRoundTripsWithOpenssl) {
    Pkey ossl;
    const BlkAsymKeyTag key = OpensslKey(2048, &ossl);
    const Bytes block = BlockOf(key);
    CKvMpkInst inst;
    // PKCS#1 v1.5 encryption padding takes at least 11 bytes, so 256 - 11 = 245 is the longest
    // message that fits.
    for (size_t size : {size_t{1}, size_t{32}, size_t{key.keyLen - 11}}) {
        SCOPED_TRACE(size);
        const Bytes plain(size, 0x5A);
        uint64_t len = key.keyLen;
        Bytes cipher(len);
        ASSERT_EQ(1, mrRsaEncrypt(inst.Get(), block.data(), plain.data(), plain.size(),
                                  cipher.data(), &len));
        Bytes back;
        ASSERT_TRUE(OsslDecrypt(ossl.get(), cipher, &back));
        EXPECT_EQ(plain, back);

        const Bytes theirs = OsslEncrypt(ossl.get(), plain);
        Bytes out(key.keyLen);
        // len goes in as the room in the buffer and comes back as the plaintext length, so it is
        // set again before each decryption.
        len = out.size();
        ASSERT_EQ(1, mrRsaDecrypt(inst.Get(), block.data(), theirs.data(), theirs.size(),
                                  out.data(), &len));
        EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + static_cast<long>(len)));
    }
    // One byte over the limit: 246 bytes for this key.
    const Bytes tooLong(key.keyLen - 10, 1);
    uint64_t len = key.keyLen;
    Bytes cipher(len);
    EXPECT_EQ(0, mrRsaEncrypt(inst.Get(), block.data(), tooLong.data(), tooLong.size(),
                              cipher.data(), &len));
}

TEST(RsaBlockKit, GeneratedBlockParsesIntoAWorkingKey) {
    CKvMpkInst inst;
    Bytes block(KvRsaBlockSize(1024));
    ASSERT_EQ(1, mrRsaGenKeyPair(inst.Get(), 1024, 65537, block.data()));
    BlkAsymKeyTag key{};
    key.algorithm = KV_ASYM_RSA;
    key.keyLen = 128;
    // The parser has no output for e, so the exponent given to the generator is entered by hand as
    // 01 00 01; the middle byte is already zero from key{}.
    key.rsa.eLen = 3;
    key.rsa.e[0] = 0x01;
    key.rsa.e[2] = 0x01;
    uint64_t k = 0;
    ASSERT_EQ(1, mrParseRsaKeyStruct(block.data(), &k, key.rsa.n, key.rsa.d, key.rsa.p, key.rsa.q,
                                     key.rsa.dp, key.rsa.dq, key.rsa.qinv));
    EXPECT_EQ(128u, k);
    const Pkey ossl = ToOssl(key);
    Bytes sig(128);
    uint32_t len = 128;
    ASSERT_EQ(KV_OK, KvRsaSignMsg(&key, KV_HASH_SHA1, kBlockMsg.data(),
                                  static_cast<int32_t>(kBlockMsg.size()), sig.data(), &len));
    EXPECT_TRUE(OsslVerify(ossl.get(), EVP_sha1(), kBlockMsg, sig));

    // Byte 8 is the lowest byte of the magic, so one flipped bit there must make the parser refuse
    // an otherwise good block.
    block[8] ^= 1;  // the magic word
    EXPECT_EQ(0, mrParseRsaKeyStruct(block.data(), &k, key.rsa.n, key.rsa.d, key.rsa.p, key.rsa.q,
                                     key.rsa.dp, key.rsa.dq, key.rsa.qinv));
}

}  // namespace
