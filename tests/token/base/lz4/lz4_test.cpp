// LZ4 wrappers: round trips of data that compresses well and badly, the size rules, and
// compressed input that is cut, damaged or larger than the caller's room.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "base/lz4/KvLz4.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own context in ctx_, made before the body and freed after it. The ASSERT in
// SetUp is fatal, so a body never runs with a context that could not be created.
class Lz4 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KvLz4CtxCreate(&ctx_), KV_OK); }
    void TearDown() override { EXPECT_EQ(KvLz4CtxFree(&ctx_), KV_OK); }

    // Packs in two calls: the first, with a null output, asks how much room is needed, and the
    // second writes into a buffer of that size. n carries the room in and the length out.
    Bytes Compress(const Bytes& in, int32_t acceleration = 1) {
        uint32_t n = 0;
        EXPECT_EQ(KvLz4Compress(ctx_, acceleration, in.data(), static_cast<uint32_t>(in.size()),
                                nullptr, &n),
                  KV_OK);
        Bytes out(n);
        EXPECT_EQ(KvLz4Compress(ctx_, acceleration, in.data(), static_cast<uint32_t>(in.size()),
                                out.data(), &n),
                  KV_OK);
        // The buffer was sized for the worst case; n now holds the packed length. Without this cut
        // the leftover bytes would be handed to the decompressor as input.
        out.resize(n);
        return out;
    }

    KvLz4Ctx* ctx_ = nullptr;
};

// Xorshift generator with a fixed seed, so every run packs the same bytes. The state must not
// start at zero, because shifts and XORs would then keep it at zero.
Bytes Noise(size_t n) {
    Bytes b(n);
    uint32_t x = 2463534242u;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

TEST_F(Lz4, RoundTrips) {
    struct DataCase {
        const char* name;
        Bytes data;
    };
    const std::string text = "the quick brown fox jumps over the lazy dog; ";
    Bytes repeated;
    // 400 copies of a 45-character sentence give 18,000 bytes of closely repeating text.
    for (int i = 0; i < 400; ++i) {
        repeated.insert(repeated.end(), text.begin(), text.end());
    }
    // The zeros and the noise are both longer than 65,535 bytes, the farthest an LZ4 match can
    // reach back.
    const DataCase cases[] = {
        {"one byte", Bytes{0x42}},
        {"zeros", Bytes(100000, 0)},
        {"repeated text", repeated},
        {"noise", Noise(70000)},
    };
    for (const DataCase& dc : cases) {
        // The acceleration changes only how the data is packed; the decompressor is not told its
        // value.
        for (int32_t acceleration : {1, 8}) {
            SCOPED_TRACE(std::string(dc.name) + " acceleration " + std::to_string(acceleration));
            const Bytes packed = Compress(dc.data, acceleration);
            ASSERT_FALSE(packed.empty());
            Bytes out(dc.data.size());
            // Goes in as the room and comes back as the number of bytes written. The room is
            // exactly the original size, with nothing to spare.
            uint32_t n = static_cast<uint32_t>(out.size());
            ASSERT_EQ(KvLz4Decompress(packed.data(), static_cast<uint32_t>(packed.size()),
                                      out.data(), &n),
                      KV_OK);
            EXPECT_EQ(n, dc.data.size());
            EXPECT_EQ(out, dc.data);
        }
    }
}

TEST_F(Lz4, SizeRules) {
    const Bytes in(1000, 7);
    uint32_t bound = 0;
    ASSERT_EQ(KvLz4Compress(ctx_, 1, in.data(), 1000, nullptr, &bound), KV_OK);
    // Integer division: 1000 + 3 + 16 = 1019.
    EXPECT_EQ(bound, 1000u + 1000u / 255 + 16);  // LZ4_COMPRESSBOUND
    Bytes out(bound);
    // 1,018 bytes would easily hold 1,000 equal bytes once packed, yet the call refuses: the room
    // is checked against the bound, not against the real packed size. The bound comes back in n
    // for a retry.
    uint32_t n = bound - 1;
    EXPECT_EQ(KvLz4Compress(ctx_, 1, in.data(), 1000, out.data(), &n), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, bound);
    n = 0;
    // The claimed length is far beyond the 1,000 bytes behind the pointer, so the refusal has to
    // come before any input is read.
    EXPECT_EQ(KvLz4Compress(ctx_, 1, in.data(), 0x7E000000, nullptr, &n), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvLz4Compress(ctx_, 1, in.data(), 0, nullptr, &n), KV_ERR_INVALID_PARAM);
    // Packing a buffer onto itself is refused. The room of 1,000 bytes is well above the bound for
    // 10 bytes (26), so it cannot be the cause.
    Bytes same(in);
    n = static_cast<uint32_t>(same.size());
    EXPECT_EQ(KvLz4Compress(ctx_, 1, same.data(), 10, same.data(), &n), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvLz4Compress(nullptr, 1, in.data(), 10, nullptr, &n), KV_ERR_INVALID_PARAM);
}

TEST_F(Lz4, MalformedOrOversizedInputIsRefused) {
    const Bytes data = Noise(5000);
    const Bytes packed = Compress(data);
    struct BadCase {
        const char* name;
        Bytes input;
        uint32_t room;
    };
    // A run of one byte packs as one literal and a match reaching one byte back, so bytes 2 and 3
    // hold the offset 1, low byte first.
    Bytes badOffset = Compress(Bytes(3000, 'a'));
    // The first sequence's match offset (after the token and one literal) points before the
    // start of the output.
    badOffset[2] = 0xFF;
    // The offset is now 65,535 while only one byte of output exists.
    badOffset[3] = 0xFF;
    // In the lone token 0xF0 the high four bits are 15, which says that more length bytes follow,
    // but the input ends there.
    const BadCase cases[] = {
        {"cut short", Bytes(packed.begin(), packed.begin() + packed.size() / 2), 5000},
        {"room one byte short", packed, 4999},
        {"offset before the start", badOffset, 3000},
        {"a lone token asking for literals", Bytes{0xF0}, 5000},
    };
    for (const BadCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        // 64 guard bytes follow the room that n announces, so a write past it shows.
        Bytes out(bc.room + 64, 0xEE);
        uint32_t n = bc.room;
        // Too little room is reported as bad data here, unlike in KvLz4Compress, which answers
        // KV_ERR_BUFFER_TOO_SMALL.
        EXPECT_EQ(KvLz4Decompress(bc.input.data(), static_cast<uint32_t>(bc.input.size()),
                                  out.data(), &n),
                  KV_ERR_INVALID_DATA);
        // Nothing beyond the caller's room was touched.
        EXPECT_EQ(Bytes(out.begin() + bc.room, out.end()), Bytes(64, 0xEE));
    }
    uint32_t n = 10;
    uint8_t out[10];
    // An empty input or a missing output is an argument error, kept apart from damaged data.
    EXPECT_EQ(KvLz4Decompress(packed.data(), 0, out, &n), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvLz4Decompress(packed.data(), 10, nullptr, &n), KV_ERR_INVALID_PARAM);
}

TEST(Lz4Ctx, FreeRefusesABlockWithoutTheMarker) {
    void* block = nullptr;
    ASSERT_EQ(KvMemAlloc(&block, nullptr, 64), KV_OK);
    auto* fake = static_cast<KvLz4Ctx*>(block);
    // A refused free must leave both the block and the pointer alone, since the caller still has
    // to release the block with KvMemFree.
    EXPECT_EQ(KvLz4CtxFree(&fake), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(fake, block);  // still the caller's
    KvMemFree(&block);
    KvLz4Ctx* none = nullptr;
    // Freeing a null context, or passing no pointer at all, succeeds, so clean-up code needs no
    // check of its own.
    EXPECT_EQ(KvLz4CtxFree(&none), KV_OK);
    EXPECT_EQ(KvLz4CtxFree(nullptr), KV_OK);
    EXPECT_EQ(KvLz4CtxCreate(nullptr), KV_ERR_INVALID_PARAM);
}

}  // namespace
