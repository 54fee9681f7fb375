/*
 * Checks the 32-bit atomic helpers and the growable byte array by exact return values and buffer
 * contents. The array keeps two separate numbers, its size in bytes and a count of appends, and
 * much of the testing is about how they move apart when bytes are removed. Arrays mostly come from
 * MakeArray, whose smart pointer releases them even when an assertion ends the test early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/os/Atomic_ops.h"
#include "platform/base/KvArray.h"
#include "platform/base/KvResult.h"

namespace {

TEST(Atomics, CompareAndSwapAndAdd) {
    uint32_t word = 1;
    // KvAtomicCAS32 returns 1 if it swapped and 0 if not; the word is 1, not 0, so nothing
    // changes.
    EXPECT_EQ(0u, KvAtomicCAS32(&word, 0, 5));
    EXPECT_EQ(1u, word);
    EXPECT_EQ(1u, KvAtomicCAS32(&word, 1, 5));
    EXPECT_EQ(5u, word);
    // KvAtomicCASVal32 returns the value it found, so the caller learns of success by comparing
    // that with the expected one: 5 against 4 means no swap, 5 against 5 below means the word
    // became 9.
    EXPECT_EQ(5u, KvAtomicCASVal32(&word, 4, 9));
    EXPECT_EQ(5u, word);
    EXPECT_EQ(5u, KvAtomicCASVal32(&word, 5, 9));
    EXPECT_EQ(9u, word);
    // Add and subtract also return the value from before: 9 becomes 12, then 12 is returned and 10
    // is left.
    EXPECT_EQ(9u, KvAtomicAdd32(&word, 3));
    EXPECT_EQ(12u, KvAtomicSub32(&word, 2));
    EXPECT_EQ(10u, word);
    EXPECT_EQ(0u, KvAtomicCAS32(nullptr, 0, 1));
    EXPECT_EQ(0u, KvAtomicAdd32(nullptr, 1));
}

struct ArrayDeleter {
    void operator()(BlkArrayTag* a) const { KvArrayRelease(a); }
};
using ArrayPtr = std::unique_ptr<BlkArrayTag, ArrayDeleter>;

// Null text gives an array with nothing appended and a count of 0; other text goes in as one
// append without its terminator. EXPECT is used because ASSERT can only appear in functions
// returning void.
ArrayPtr MakeArray(const char* text) {
    BlkArrayTag* a = nullptr;
    EXPECT_EQ(KV_OK, KvArrayInit(&a));
    if (text != nullptr) {
        EXPECT_EQ(KV_OK, KvArrayAppend(a, text, static_cast<uint32_t>(std::strlen(text))));
    }
    return ArrayPtr(a);
}

TEST(Array, AppendKeepsTwoZeroBytesAndGrowsBySteps) {
    ArrayPtr a = MakeArray(nullptr);
    ASSERT_EQ(KV_OK, KvArrayAppend(a.get(), "ab", 2));
    ASSERT_EQ(KV_OK, KvArrayAppend(a.get(), "c", 1));
    EXPECT_EQ(3u, KvArrayGetSize(a.get()));
    EXPECT_EQ(2u, KvArrayGetCount(a.get()));
    // Five bytes are compared: the three stored ones and the two zero bytes kept behind them,
    // which the size of 3 leaves out.
    EXPECT_EQ(0, std::memcmp(KvArrayGetData(a.get()), "abc\0\0", 5));
    EXPECT_EQ(20u, a->capacity);  // ten times the first append

    ArrayPtr b = MakeArray(nullptr);
    ASSERT_EQ(KV_OK, KvArrayAppend(b.get(), "12345", 5));
    EXPECT_EQ(50u, b->capacity);
    const std::vector<uint8_t> big(500, 0x5A);
    ASSERT_EQ(KV_OK, KvArrayAppend(b.get(), big.data(), 500));
    // The first append set the capacity to 5 * 10 = 50. Now 505 bytes plus two zeros no longer
    // fit, and one step of 4,096 is enough.
    EXPECT_EQ(50u + 4096u, b->capacity);
    EXPECT_EQ(0, KvArrayGetData(b.get())[505]);
    EXPECT_EQ(0, KvArrayGetData(b.get())[506]);
}

TEST(Array, BadArguments) {
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvArrayInit(nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvArrayAssureInit(nullptr));
    BlkArrayTag* lazy = nullptr;
    ASSERT_EQ(KV_OK, KvArrayAssureInit(&lazy));
    BlkArrayTag* same = lazy;
    // Only a null pointer gets a new array; a second call must keep the existing one, or its
    // contents would be lost.
    ASSERT_EQ(KV_OK, KvArrayAssureInit(&lazy));
    EXPECT_EQ(same, lazy);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvArrayAppend(nullptr, "a", 1));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvArrayAppend(lazy, nullptr, 1));
    // Null data is accepted when the length is 0, and it still counts as an append, unlike the two
    // refused calls before it.
    EXPECT_EQ(KV_OK, KvArrayAppend(lazy, nullptr, 0));
    EXPECT_EQ(1u, KvArrayGetCount(lazy));
    EXPECT_EQ(KV_OK, KvArrayReleaseEx(&lazy));
    EXPECT_EQ(nullptr, lazy);
    EXPECT_EQ(nullptr, KvArrayGetData(nullptr));
    EXPECT_EQ(0u, KvArrayGetSize(nullptr));
    EXPECT_EQ(KV_OK, KvArrayRelease(nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvArrayClear(nullptr));
}

TEST(Array, Removals) {
    struct Case {
        const char* name;
        uint32_t (*remove)(BlkArrayTag*);
        uint32_t rc;
        const char* left;
    };
    // On "abcd", offset 2 with length 2 ends exactly at 4 and is allowed, while 2 + 3 = 5 is
    // refused. An offset of 4 is refused even for length 0, since it must lie inside the data.
    const Case cases[] = {
        {"data in the middle", [](BlkArrayTag* a) { return KvArrayRemoveData(a, 1, 2); }, KV_OK,
         "ad"},
        {"data at the end", [](BlkArrayTag* a) { return KvArrayRemoveData(a, 2, 2); }, KV_OK, "ab"},
        {"data offset at end", [](BlkArrayTag* a) { return KvArrayRemoveData(a, 4, 0); },
         KV_ERR_INVALID_PARAM, "abcd"},
        {"data past the end", [](BlkArrayTag* a) { return KvArrayRemoveData(a, 2, 3); },
         KV_ERR_INVALID_PARAM, "abcd"},
        {"element", [](BlkArrayTag* a) { return KvArrayRemoveElement(a, a->data + 1, 1); }, KV_OK,
         "acd"},
        {"element outside", [](BlkArrayTag* a) { return KvArrayRemoveElement(a, a->data + 4, 1); },
         KV_ERR_INVALID_PARAM, "abcd"},
        {"element running past",
         [](BlkArrayTag* a) { return KvArrayRemoveElement(a, a->data + 3, 2); },
         KV_ERR_INVALID_PARAM, "abcd"},
        {"head too long", [](BlkArrayTag* a) { return KvArrayRemoveHead(a, nullptr, 5); },
         KV_ERR_INVALID_PARAM, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayPtr a = MakeArray("abcd");
        EXPECT_EQ(c.rc, c.remove(a.get()));
        const size_t n = std::strlen(c.left);
        EXPECT_EQ(n, KvArrayGetSize(a.get()));
        EXPECT_EQ(0, std::memcmp(a->data, c.left, n));
        // Everything after the used bytes, up to the old end and the terminator, is zero.
        for (size_t i = n; i < 6; ++i) {
            EXPECT_EQ(0, a->data[i]) << i;
        }
        // A successful removal lowers the count from 1 to 0 although bytes may remain; a refused
        // one changes nothing.
        EXPECT_EQ(c.rc == KV_OK ? 0u : 1u, KvArrayGetCount(a.get()));
    }
}

TEST(Array, RemoveHeadAndCountRules) {
    ArrayPtr a = MakeArray("abcd");
    char head[3] = {};
    ASSERT_EQ(KV_OK, KvArrayRemoveHead(a.get(), head, 2));
    // Only two bytes are copied out; the third byte of head, zero from its initialisation, ends
    // the string.
    EXPECT_STREQ("ab", head);
    EXPECT_STREQ("cd", reinterpret_cast<char*>(a->data));
    // With the count at 0 the element removals refuse; RemoveData still works.
    EXPECT_EQ(KV_ERR_NOT_FOUND, KvArrayRemoveHead(a.get(), head, 1));
    EXPECT_EQ(KV_ERR_NOT_FOUND, KvArrayRemoveElement(a.get(), a->data, 1));
    EXPECT_EQ(KV_OK, KvArrayRemoveData(a.get(), 0, 1));
    // The count was already 0 and stays there instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(0u, KvArrayGetCount(a.get()));
    EXPECT_EQ(KV_ERR_BAD_HANDLE, KvArrayRemoveHead(nullptr, head, 1));
    EXPECT_EQ(KV_ERR_BAD_HANDLE,
              KvArrayRemoveElement(nullptr, reinterpret_cast<uint8_t*>(head), 1));
    ASSERT_EQ(KV_OK, KvArrayClear(a.get()));
    EXPECT_EQ(0u, KvArrayGetSize(a.get()));
    EXPECT_EQ(0, a->data[0]);
    // Clearing drops the contents but keeps the buffer, which is why data[0] can still be read
    // above.
    EXPECT_NE(0u, a->capacity);
}

}  // namespace
