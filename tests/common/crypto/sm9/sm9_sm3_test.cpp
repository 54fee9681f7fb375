// The SM9 code's SM3 and KDF against the GM/T 0004 examples and the library's SM3 core, and
// hashing to [1, N - 1].
#include <cstring>

#include "crypto/hash/KvHashCore.h"
#include "crypto/sm9/KvSm9Core.h"
#include "crypto/sm9/KvSm9Sm3.h"
#include "Sm9TestUtil.h"

namespace {

using namespace sm9test;
using namespace kvsm9;

// Holds the SM9 code's own SM3, KDF and hash-to-range functions against published digests and the
// mrSm3 core. CoreSm3 runs the core over a whole buffer, and Pattern supplies repeatable input.
// The first two tests compare one-shot, piecewise and KDF output with those references. The last
// test checks only that SM9_H1 and SM9_H2 land in range and differ from each other, not their
// exact values.
Bytes CoreSm3(const Bytes& data) {
    BlkSm3CtxTag ctx;
    mrSm3_Init(&ctx);
    mrSm3_Update(&ctx, data.data(), data.size());
    Bytes d(32);
    mrSm3_Final(&ctx, d.data());
    return d;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps the low byte, so the values wrap: i = 37 gives 262, stored as 6.
        b[i] = uint8_t(i * 7 + 3);
    }
    return b;
}

TEST(Sm9Sm3, StandardExamplesAndTheCoreAgree) {
    Bytes d(32);
    SM3_256(Text("abc").data(), 3, d.data());
    EXPECT_EQ(d, Hex("66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"));
    Bytes abcd;
    for (int i = 0; i < 16; ++i) {
        abcd.insert(abcd.end(), {'a', 'b', 'c', 'd'});
    }
    SM3_256(abcd.data(), int32_t(abcd.size()), d.data());
    EXPECT_EQ(d, Hex("DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"));
    // Around the padding edge (55 bytes fit one block, 56 need two) and across blocks, also
    // fed in pieces.
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 200}) {
        SCOPED_TRACE(n);
        const Bytes m = Pattern(n);
        SM3_256(m.data(), int32_t(n), d.data());
        EXPECT_EQ(d, CoreSm3(m));
        Sm3Ctx ctx;
        SM3_init(&ctx);
        for (size_t i = 0; i < n; i += 7) {
            // The last piece is whatever remains: n = 65 gives nine pieces of 7 bytes and one of
            // 2. For n = 0 the loop is skipped and SM3_done follows SM3_init directly.
            SM3_process(&ctx, m.data() + i, int32_t(std::min<size_t>(7, n - i)));
        }
        SM3_done(&ctx, d.data());
        EXPECT_EQ(d, CoreSm3(m));
    }
}

TEST(Sm9Sm3, KdfCountsFromOneAndCutsTheLastBlock) {
    const Bytes z = Pattern(50);
    Bytes z1 = z, z2 = z;
    // The KDF hashes z followed by a four-byte big-endian counter. Two digests give 64 bytes,
    // enough for the longest klen below.
    z1.insert(z1.end(), {0, 0, 0, 1});
    z2.insert(z2.end(), {0, 0, 0, 2});
    Bytes expect = CoreSm3(z1);
    const Bytes second = CoreSm3(z2);
    expect.insert(expect.end(), second.begin(), second.end());

    for (int32_t klen : {1, 32, 40, 64}) {
        SCOPED_TRACE(klen);
        Bytes k(static_cast<size_t>(klen));
        SM3_KDF(z.data(), int32_t(z.size()), klen, k.data());
        // For klen = 40 this is the whole first digest and 8 bytes of the second.
        EXPECT_EQ(k, Bytes(expect.begin(), expect.begin() + klen));
        Bytes core(static_cast<size_t>(klen));
        ASSERT_EQ(mrSm3_KDF(z.data(), uint32_t(z.size()), 1, uint32_t(klen), core.data()), 0);
        EXPECT_EQ(k, core);
    }
    // A requested length of 0 must write nothing, so the fill survives.
    Bytes untouched(8, 0xAA);
    SM3_KDF(z.data(), int32_t(z.size()), 0, untouched.data());
    EXPECT_EQ(untouched, Bytes(8, 0xAA));
}

TEST_F(Sm9Test, HashToRangeStaysInOneToNMinusOne) {
    const Bytes n = Hex("B640000002A3A6F1D603AB4FF58EC74449F2934B18EA8BEEE56EE19CD69ECF25");
    for (int i = 0; i < 64; ++i) {
        const Bytes z = Pattern(size_t(i));
        Bytes h1(32), h2(32);
        ASSERT_EQ(SM9_H1(z.data(), int32_t(z.size()), h1.data()), KV_SM9_OK);
        ASSERT_EQ(SM9_H2(z.data(), int32_t(z.size()), h2.data()), KV_SM9_OK);
        EXPECT_TRUE(ScalarInRange(h1.data()));
        EXPECT_TRUE(ScalarInRange(h2.data()));
        EXPECT_NE(h1, h2);
    }
}

}  // namespace
