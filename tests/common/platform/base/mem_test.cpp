/*
 * Checks the memory helpers and the shared way of returning data through a caller's buffer. In
 * that convention the caller passes its capacity in a length variable, and the call writes back
 * the size needed, whether it copied, refused or was only asked. The other tests cover allocation,
 * clearing, comparison, copying and in-place byte changes. Many of them fill a buffer with a
 * marker value first and then use KvMemCmpValue, which gives 0 when the whole range holds one
 * value, to show what was or was not written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"

namespace {

// When expectCopied is false the destination must keep its marker bytes, so a partial copy fails
// the row.
struct ReturnCase {
    const char* name;
    bool nullDst;
    uint32_t capacity;
    uint32_t expectRc;
    bool expectCopied;
};

TEST(OutputBufferConvention, DataTable) {
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    const ReturnCase cases[] = {
        {"null destination asks for size", true, 0, KV_OK, false},
        {"exact capacity copies", false, 5, KV_OK, true},
        {"larger capacity copies", false, 9, KV_OK, true},
        {"one short refuses", false, 4, KV_ERR_BUFFER_TOO_SMALL, false},
        {"zero capacity refuses", false, 0, KV_ERR_BUFFER_TOO_SMALL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t dst[9];
        // 0xEE does not occur in src, so a stray write shows up.
        std::memset(dst, 0xEE, sizeof dst);
        uint32_t len = c.capacity;
        EXPECT_EQ(c.expectRc, KvGetReturnData(src, 5, c.nullDst ? nullptr : dst, &len));
        // The length is 5 in every row, even for a capacity of 9: it reports the data size, not
        // the room offered.
        EXPECT_EQ(5u, len);
        if (c.expectCopied) {
            EXPECT_EQ(0, std::memcmp(dst, src, 5));
        } else {
            EXPECT_EQ(0u, KvMemCmpValue(dst, 0xEE, sizeof dst));
        }
    }
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvGetReturnData(src, 5, nullptr, nullptr));
}

TEST(OutputBufferConvention, CountUsesElementSize) {
    const uint32_t src[3] = {7, 8, 9};
    uint32_t dst[3] = {};
    uint32_t len = 3;
    // Lengths count elements here and the last argument gives their width. Finding 9 in dst[2]
    // shows that 12 bytes were copied, not 3.
    ASSERT_EQ(KV_OK, KvGetReturnCount(src, 3, dst, &len, sizeof(uint32_t)));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(9u, dst[2]);
}

TEST(OutputBufferConvention, StringCountsTerminator) {
    char out[8];
    uint32_t len = 0;
    EXPECT_EQ(KV_OK, KvGetReturnString("abc", 3, nullptr, &len));
    EXPECT_EQ(4u, len);
    // Three bytes would hold the letters but not the terminator, so nothing is written.
    len = 3;
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvGetReturnString("abc", 3, out, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ('x', out[0]);
    len = 4;
    EXPECT_EQ(KV_OK, KvGetReturnString("abc", 3, out, &len));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ(4u, len);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvGetReturnString("abc", 3, out, nullptr));
    len = 8;
    // Adding the terminator to UINT32_MAX would wrap to 0 in 32 bits. The call must refuse and
    // leave len alone.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvGetReturnString("abc", UINT32_MAX, out, &len));
    EXPECT_EQ(8u, len);
}

TEST(Memory, AllocCopiesOrZeroFills) {
    void* p = nullptr;
    // A null source asks for zeroed memory.
    ASSERT_EQ(KV_OK, KvMemAlloc(&p, nullptr, 16));
    EXPECT_EQ(0u, KvMemCmpValue(p, 0, 16));
    // Takes the pointer's address so that it can reset the caller's copy to null.
    KvMemFree(&p);
    EXPECT_EQ(nullptr, p);
    ASSERT_EQ(KV_OK, KvMemAlloc(&p, "hello", 5));
    EXPECT_EQ(0, std::memcmp(p, "hello", 5));
    KvMemFree(&p);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMemAlloc(nullptr, nullptr, 4));
    KvMemFree(nullptr);  // harmless
}

TEST(Memory, ReallocZeroFillsWhenGrowingAndKeepsBlockWhenShrinking) {
    void* p = nullptr;
    uint32_t len = 0;
    // A null block with length 0 makes the first call a plain allocation.
    ASSERT_EQ(KV_OK, KvMemRealloc(&p, &len, 8));
    EXPECT_EQ(8u, len);
    std::memset(p, 0xAB, 8);
    ASSERT_EQ(KV_OK, KvMemRealloc(&p, &len, 64));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(0u, KvMemCmpValue(p, 0, 64)) << "growing does not keep the old content";
    std::memset(p, 0xCD, 64);
    // Shrinking must keep both address and content, and only the recorded length drops to 10. Code
    // that needs its data after growing has to save it first.
    void* before = p;
    ASSERT_EQ(KV_OK, KvMemRealloc(&p, &len, 10));
    EXPECT_EQ(before, p);
    EXPECT_EQ(10u, len);
    EXPECT_EQ(0u, KvMemCmpValue(p, 0xCD, 10));
    // A new length of zero is an error, not a way to free the block.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMemRealloc(&p, &len, 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMemRealloc(&p, nullptr, 4));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMemRealloc(nullptr, &len, 4));
    KvMemFree(&p);
}

// Not inlined, so the compiler cannot see that the buffer dies after the clear.
__attribute__((noinline)) void FillAndClear(uint8_t* buf, uint32_t n) {
    std::memset(buf, 0x5A, n);
    KvMemSafeClear(buf, n);
}

TEST(Memory, SafeClearReallyClears) {
    // The 56 bytes after the cleared 200 keep 0xFF and serve as a guard.
    std::vector<uint8_t> storage(256, 0xFF);
    FillAndClear(storage.data(), 200);
    // Reading through volatile forces a real load of each byte, so the compiler cannot assume the
    // result.
    const volatile uint8_t* v = storage.data();
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(0, v[i]) << "byte " << i;
    }
    EXPECT_EQ(0xFF, v[200]) << "clears no further than asked";
    // A null buffer or a zero length must simply return.
    KvMemSafeClear(nullptr, 10);
    KvMemSafeClear(storage.data(), 0);
}

TEST(Memory, EqualConstComparesEveryByte) {
    const uint8_t base[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        uint8_t other[5];
        size_t n;
        bool equal;
    };
    // Differences sit at the start, in the middle and at the end, so a comparison that stops early
    // or skips a byte fails. The one-bit row turns 3 into 0x83, and the row with n = 4 must ignore
    // the fifth byte.
    const Case cases[] = {
        {"same", {1, 2, 3, 4, 5}, 5, true},
        {"first differs", {9, 2, 3, 4, 5}, 5, false},
        {"last differs", {1, 2, 3, 4, 6}, 5, false},
        {"one bit", {1, 2, 3 ^ 0x80, 4, 5}, 5, false},
        {"difference beyond n", {1, 2, 3, 4, 9}, 4, true},
        {"nothing to compare", {0, 0, 0, 0, 0}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.equal, KvMemEqualConst(base, c.other, c.n));
    }
}

TEST(Memory, SetFillsWithValue) {
    uint8_t buf[10] = {};
    KvMemSet(buf, 0x7E, 9);
    EXPECT_EQ(0u, KvMemCmpValue(buf, 0x7E, 9));
    EXPECT_EQ(0, buf[9]);
}

TEST(Memory, CpyHandlesOverlapAndFailures) {
    char buf[16] = "0123456789";
    // The ranges overlap with the destination higher, then lower in the next copy, so both
    // directions are tried. The capacity is 14 because the target starts 2 bytes into 16.
    ASSERT_EQ(KV_OK, KvMemCpy(buf + 2, 14, buf, 8));
    EXPECT_EQ(0, std::memcmp(buf, "0101234567", 10));
    ASSERT_EQ(KV_OK, KvMemCpy(buf, 16, buf + 2, 8));
    EXPECT_EQ(0, std::memcmp(buf, "0123456767", 10));

    uint8_t dst[4] = {1, 2, 3, 4};
    EXPECT_EQ(KV_OK, KvMemCpy(dst, 4, nullptr, 0)) << "length 0 does nothing";
    EXPECT_EQ(1, dst[0]);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMemCpy(nullptr, 4, "ab", 2));
    // A null source with a length to copy also wipes the destination, so old content does not
    // survive the error.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvMemCpy(dst, 4, nullptr, 2));
    EXPECT_EQ(0u, KvMemCmpValue(dst, 0, 4)) << "null source zero-fills the destination";
    // Refills the buffer so that the zeros found afterwards must come from the next call.
    std::memset(dst, 9, 4);
    EXPECT_EQ(KV_ERR_INVALID_LENGTH, KvMemCpy(dst, 4, "abcde", 5));
    EXPECT_EQ(0u, KvMemCmpValue(dst, 0, 4)) << "short destination is zero-filled";
}

TEST(Memory, InPlaceHelpers) {
    // The steps build on each other: r starts as the reverse of the reversed b, and the XOR and
    // complement then work on r.
    uint8_t b[5] = {1, 2, 3, 4, 5};
    KvMemRev(b, 5);
    EXPECT_EQ((std::vector<uint8_t>{5, 4, 3, 2, 1}), std::vector<uint8_t>(b, b + 5));
    uint8_t r[5];
    KvMemRevCpy(b, r, 5);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), std::vector<uint8_t>(r, r + 5));
    const uint8_t mask[5] = {0xFF, 0, 0xFF, 0, 0xFF};
    // The first argument is only read and the second is changed: 1 ^ 0xFF = 0xFE, while a zero
    // mask byte leaves 2 as it is.
    KvMemXor(mask, r, 5);
    EXPECT_EQ((std::vector<uint8_t>{0xFE, 2, 0xFC, 4, 0xFA}), std::vector<uint8_t>(r, r + 5));
    // This is a bitwise complement, not an arithmetic negation: 2 becomes 0xFD, not 0xFE.
    KvMemNeg(r, 5);
    EXPECT_EQ((std::vector<uint8_t>{1, 0xFD, 3, 0xFB, 5}), std::vector<uint8_t>(r, r + 5));
    EXPECT_EQ(0u, KvMemCmpValue(r, 9, 0)) << "an empty range always matches";
}

TEST(Memory, EndianConvert) {
    uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    // Success returns the address just past the converted bytes.
    EXPECT_EQ(b + 6, KvEndianConvert(b, 2, 6));
    EXPECT_EQ((std::vector<uint8_t>{2, 1, 4, 3, 6, 5}), std::vector<uint8_t>(b, b + 6));
    // Width 1 has nothing to swap and returns the start instead of the end.
    EXPECT_EQ(b, KvEndianConvert(b, 1, 6));
    EXPECT_EQ(nullptr, KvEndianConvert(b, 4, 6)) << "length not a multiple of the width";
    // Still 2 from the first swap, so the refused call changed nothing.
    EXPECT_EQ(2, b[0]);
    EXPECT_EQ(nullptr, KvEndianConvert(b, 0, 6));
    EXPECT_EQ(nullptr, KvEndianConvert(nullptr, 2, 6));
}

TEST(Memory, ReplaceSeparators) {
    char out[16];
    // Both slash and backslash become the letter A.
    KvStringReplaceChar("a/b\\c", out);
    EXPECT_STREQ("aAbAc", out);
}

}  // namespace
