// Rules of the cores themselves that the front end does not show.
#include <gtest/gtest.h>

#include "HashTestUtil.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"

namespace {

using namespace hashtest;

// Both ways of ending, the final and the export of the chaining value, must leave every byte of
// the context zero. A context therefore has to be initialised again before its next use, as is
// done between the steps here.
TEST(HashCore, Md5AndRipemdClearTheirContext) {
    const Bytes msg = Pattern(130);
    uint8_t out[20];
    uint64_t count = 0;
    BlkMd5CtxTag md5;
    mrMd5_Init(&md5);
    mrMd5_Update(&md5, msg.data(), msg.size());
    mrMd5_Final(&md5, out);
    EXPECT_EQ(0u, KvMemCmpValue(&md5, 0, sizeof md5));
    mrMd5_Init(&md5);
    // 128 bytes are two whole 64-byte blocks, so nothing is left in the buffer when the value is
    // exported.
    mrMd5_Update(&md5, msg.data(), 128);
    mrMd5_GetIv(&md5, out, &count);
    EXPECT_EQ(128u, count);
    EXPECT_EQ(0u, KvMemCmpValue(&md5, 0, sizeof md5));

    BlkRipemd160CtxTag rmd;
    ripemd160_Init(&rmd);
    ripemd160_Update(&rmd, msg.data(), 130);
    ripemd160_Final(&rmd, out);
    EXPECT_EQ(0u, KvMemCmpValue(&rmd, 0, sizeof rmd));
    uint8_t one[20];
    ripemd160(msg.data(), 130, one);
    EXPECT_EQ(Hex(out, 20), Hex(one, 20));
    ripemd160_Init(&rmd);
    ripemd160_Update(&rmd, msg.data(), 128);
    // The RIPEMD-160 export takes a 32-bit count where the MD5 one takes 64 bits.
    uint32_t count32 = 0;
    ripemd160_GetIv(&rmd, out, &count32);
    EXPECT_EQ(128u, count32);
    EXPECT_EQ(0u, KvMemCmpValue(&rmd, 0, sizeof rmd));
    ripemd160_GetIv(nullptr, out, &count32);  // ignored
    ripemd160_SetIv(nullptr, out, 0);
}

// The digest is 48 bytes, but resuming needs the full 64-byte chaining value; the two words cut
// from the digest still feed later blocks.
TEST(HashCore, Sha384ExportsAllEightWords) {
    MpkSha512 ctx;
    mrSha384_Init(&ctx);
    const Bytes msg = Pattern(256);
    mrSha384_Update(&ctx, msg.data(), 256);
    Bytes mid(64);
    uint64_t count = 0;
    mrSha384_GetIv(&ctx, mid.data(), &count);
    EXPECT_EQ(256u, count);
    MpkSha512 fresh;
    mrSha384_SetIv(&fresh, mid.data(), count);  // loading needs no initialisation first
    const Bytes rest = Pattern(77, 3);
    mrSha384_Update(&fresh, rest.data(), rest.size());
    Bytes out(48);
    mrSha384_Final(&fresh, out.data());
    // The resumed hash must equal a single run over all 256 + 77 = 333 bytes.
    Bytes all = msg;
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(Digest(KV_HASH_SHA384, all), out);
}

// The second argument picks the padding byte, 0x06 for SHA-3 and 0x01 for Keccak. The third is the
// digest size, which fixes the rate: 200 - 2 * 32 = 136.
TEST(HashCore, Sha3PaddingAndState) {
    BlkSha3CtxTag a, b;
    mrSha3_Init(&a, 0, 32);
    EXPECT_EQ(136, a.rate);
    EXPECT_EQ(0x06, a.pad);
    mrSha3_Init(&b, 1, 32);
    EXPECT_EQ(0x01, b.pad);
    // The byte absorber and the block path agree.
    const Bytes msg = Pattern(300);
    // 300 bytes are two blocks of 136 and 28 more, so both paths cross block ends and finish
    // inside a block.
    for (uint8_t byte : msg) {
        sha3_process(&a, byte);
    }
    BlkSha3CtxTag c;
    mrSha3_Init(&c, 0, 32);
    mrSha3_Update(&c, msg.data(), msg.size());
    uint8_t da[32], dc[32];
    sha3_hash(&a, da);
    mrSha3_Final(&c, dc);
    EXPECT_EQ(Hex(da, 32), Hex(dc, 32));
    EXPECT_EQ(0u, c.count % 136);  // the final keeps the padded state
    EXPECT_EQ(Hex(Digest(KV_HASH_SHA3_256, msg)), Hex(dc, 32));
}

TEST(HashCore, Sm3KeyDerivation) {
    const Bytes z = Pattern(64);
    // One output block of the derivation is SM3 over z followed by the counter as four bytes,
    // highest first.
    auto sm3 = [&](uint32_t counter) {
        Bytes in = z;
        for (int s = 24; s >= 0; s -= 8) {
            in.push_back(static_cast<uint8_t>(counter >> s));
        }
        return Digest(KV_HASH_SM3, in);
    };
    // The 0xEE fill shows that a request for no bytes writes nothing.
    Bytes k(40, 0xEE);
    EXPECT_EQ(0, mrSm3_KDF(z.data(), 64, 1, 0, k.data()));
    EXPECT_EQ(0u, KvMemCmpValue(k.data(), 0xEE, 40));

    // 33 bytes need the whole first block and one byte of the second; the byte after them must
    // stay untouched.
    ASSERT_EQ(0, mrSm3_KDF(z.data(), 64, 1, 33, k.data()));
    Bytes want = sm3(1);
    want.push_back(sm3(2)[0]);
    EXPECT_EQ(want, Bytes(k.begin(), k.begin() + 33));
    EXPECT_EQ(0xEE, k[33]);

    // The counter wraps from 0xFFFFFFFF to 0, and the 40 bytes are 32 from the first block and 8
    // from the next.
    ASSERT_EQ(0, mrSm3_KDF(z.data(), 64, 0xFFFFFFFF, 40, k.data()));
    want = sm3(0xFFFFFFFF);
    const Bytes next = sm3(0);
    want.insert(want.end(), next.begin(), next.begin() + 8);
    EXPECT_EQ(want, k);
}

}  // namespace
