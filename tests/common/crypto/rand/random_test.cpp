#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandom.h"

namespace {

TEST(RandomWrappers, GetRandAndNoZero) {
    uint8_t a[32] = {}, b[32] = {};
    KvGetRand(a, sizeof a);
    KvGetRand(b, sizeof b);
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
    KvGetRand(nullptr, 4);  // ignored
    KvGetRand(a, 0);

    std::vector<uint8_t> big(4096);
    KvGetRandNoZero(big.data(), big.size());
    EXPECT_EQ(big.end(), std::find(big.begin(), big.end(), 0));
}

TEST(RandomWrappers, RandCountIsAPermutation) {
    for (uint32_t n : {1u, 2u, 7u, 255u}) {
        std::vector<uint8_t> buf(n + 1, 0xEE);
        KvGetRandCount(buf.data(), static_cast<uint8_t>(n));
        std::vector<uint8_t> sorted(buf.begin(), buf.begin() + n);
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(i + 1, sorted[i]);
        }
        EXPECT_EQ(0xEE, buf[n]);
    }
    // Every position takes more than one value over a few shuffles.
    std::set<std::vector<uint8_t>> orders;
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> buf(10);
        KvGetRandCount(buf.data(), 10);
        orders.insert(buf);
    }
    EXPECT_GT(orders.size(), 15u);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvGetRandCountChecked(nullptr, 3));
}

TEST(RandomWrappers, RandCountFavoursNoOrder) {
    // The shuffle's first step picks the value of the last position among 255: a plain
    // remainder of a byte picks 1 there twice as often as any other value (2/256 against
    // 1/256). Expected counts of 1 in 20,000 shuffles: 78 unbiased, 156 biased (sd about 9).
    constexpr int kRounds = 20000;
    std::vector<uint8_t> buf(255);
    int ones = 0;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(KV_OK, KvGetRandCountChecked(buf.data(), 255));
        ones += buf[254] == 1 ? 1 : 0;
    }
    EXPECT_LT(ones, 117);
    EXPECT_GT(ones, 39);
}

TEST(RandomWrappers, Uuid) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    KvGenUuid(out, 36);
    EXPECT_EQ(0u, KvMemCmpValue(out, 0, 36));
    EXPECT_EQ('x', out[36]);

    KvGenUuid(out, 37);
    ASSERT_EQ(36u, std::strlen(out));
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ('-', out[i]);
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(out[i])) &&
                        !std::islower(static_cast<unsigned char>(out[i])))
                << out;
        }
    }
    char other[37];
    KvGenUuid(other, sizeof other);
    EXPECT_STRNE(out, other);
}

}  // namespace
