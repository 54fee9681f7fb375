/*
 * Checks block padding in which a pad of n bytes, 1 to 16, holds the value n in each byte.
 * AddPadding and RemovePadding share one calling pattern: a null output asks for the length, a
 * short buffer gives 25 with the needed length, and a sufficient one is filled and its length
 * reported. CheckPaddingValidity judges the pad alone, and 58 is the code for a bad one there and
 * in RemovePadding.
 */
#include <gtest/gtest.h>

#include "gm/base/pad_data_operation.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;

// Data starts at 0xA0, above the largest pad value 0x10, so a data byte cannot pass for padding;
// the longest use here, 31 bytes, ends at 0xBE.
Bytes Seq(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PtxPadding, AddPaddingAlwaysAddsOneToSixteenBytes) {
    const struct {
        size_t n;
        Bytes expected;
    } cases[] = {
        {0, Bytes(16, 0x10)},
        {1, Cat(Seq(1), Bytes(15, 0x0F))},
        {15, Cat(Seq(15), Bytes{0x01})},
        {16, Cat(Seq(16), Bytes(16, 0x10))},
        {17, Cat(Seq(17), Bytes(15, 0x0F))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const Bytes in = Seq(c.n);
        uint32_t len = 0;
        ASSERT_EQ(0u, AddPadding(in.data(), static_cast<uint32_t>(c.n), nullptr, &len));
        ASSERT_EQ(c.expected.size(), len);
        Bytes out(len - 1);
        uint32_t shortLen = len - 1;
        EXPECT_EQ(25u, AddPadding(in.data(), static_cast<uint32_t>(c.n), out.data(), &shortLen));
        EXPECT_EQ(len, shortLen);
        // Three spare bytes show that the length parameter goes in as capacity and comes back as
        // the bytes used.
        out.resize(len + 3, 0xEE);
        uint32_t capacity = len + 3;
        ASSERT_EQ(0u, AddPadding(in.data(), static_cast<uint32_t>(c.n), out.data(), &capacity));
        EXPECT_EQ(len, capacity);
        out.resize(len);
        EXPECT_EQ(c.expected, out);
        EXPECT_EQ(0u, CheckPaddingValidity(out.data(), len));
        uint32_t plainLen = 0;
        ASSERT_EQ(0u, RemovePadding(out.data(), len, nullptr, &plainLen));
        EXPECT_EQ(c.n, plainLen);
    }
    uint32_t len = 0;
    // The pad would be 11 bytes, and 0xFFFFFFF5 + 11 is 2^32, one more than a uint32_t holds. Only
    // one byte really exists behind the pointer, so the refusal must come before the input is
    // read.
    EXPECT_EQ(24u, AddPadding(Seq(1).data(), 0xFFFFFFF5u, nullptr, &len));
}

TEST(PtxPadding, CheckPaddingValidityRejectsBadPads) {
    // The last byte claims the pad length, and every byte it covers must match. In the "first pad
    // byte differs" row 0x0F claims indexes 1 to 15, and the mismatch sits at index 1, the
    // farthest from the end.
    const struct {
        const char* name;
        Bytes in;
        uint32_t rc;
    } cases[] = {
        {"last byte 0", Cat(Seq(15), Bytes{0x00}), 58},
        {"last byte 17", Cat(Seq(15), Bytes{0x11}), 58},
        {"pad longer than the data", Bytes{0x03, 0x03}, 58},
        {"pad bytes differ", Cat(Seq(12), Bytes{0x04, 0x05, 0x04, 0x04}), 58},
        {"first pad byte differs", Cat(Cat(Seq(1), Bytes{0x01}), Bytes(14, 0x0F)), 58},
        {"empty", Bytes{}, 58},
        {"full block of 0x10", Bytes(16, 0x10), 0},
        {"pad of 1 after anything", Cat(Seq(31), Bytes{0x01}), 0},
        {"short input, whole of it pad", Bytes{0x02, 0x02}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, CheckPaddingValidity(c.in.data(), static_cast<uint32_t>(c.in.size())));
    }
}

TEST(PtxPadding, RemovePadding) {
    const Bytes padded = Cat(Seq(13), Bytes(3, 0x03));
    Bytes out(16, 0xEE);
    // 16 - 3 leaves 13 bytes, so 12 is one short; the refused call sets len to 13, which is then
    // exactly enough for the retry.
    uint32_t len = 12;
    EXPECT_EQ(25u, RemovePadding(padded.data(), 16, out.data(), &len));
    EXPECT_EQ(13u, len);
    ASSERT_EQ(0u, RemovePadding(padded.data(), 16, out.data(), &len));
    out.resize(len);
    EXPECT_EQ(Seq(13), out);
    const Bytes tooLong = {0x01, 0x09};
    EXPECT_EQ(58u, RemovePadding(tooLong.data(), 2, nullptr, &len));
    EXPECT_EQ(58u, RemovePadding(tooLong.data(), 0, nullptr, &len));
}

}  // namespace
