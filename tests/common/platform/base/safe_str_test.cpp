/*
 * Checks string and memory functions that take the destination's capacity. The copying, appending
 * and narrow formatting calls return 1 when the whole result fitted and 0 when it was cut or
 * refused; cut text is still terminated if there is room for a terminator. The raw memory copies
 * differ, because they refuse instead of cutting. Comparison and length calls accept null and
 * treat it as empty. Capacities of strings include the terminator, and those of wide functions
 * count units, not bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/KvSafeStr.h"

namespace {

// Each bounded function at capacity 0, 1, exact and one short.
struct CopyCase {
    // Counts the terminator: "abcd" is cut to "abc" at 4 and fits whole at 5.
    uint32_t capacity;
    const char* expect;  // null: nothing written
    int result;
};

TEST(SafeStr, CopyAtCapacities) {
    const CopyCase cases[] = {
        {0, nullptr, 0}, {1, "", 0}, {4, "abc", 0}, {5, "abcd", 1}, {8, "abcd", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        char dst[8];
        // Marker bytes reveal a write at capacity 0 or just past the limit.
        std::memset(dst, '#', sizeof dst);
        EXPECT_EQ(c.result, KvStrCopy(dst, c.capacity, "abcd"));
        if (c.expect == nullptr) {
            EXPECT_EQ('#', dst[0]);
        } else {
            EXPECT_STREQ(c.expect, dst);
        }
        // At capacity 8 the marker would lie outside the array, so that row skips the check.
        if (c.capacity < sizeof dst) {
            EXPECT_EQ('#', dst[c.capacity]) << "wrote past the capacity";
        }
    }
    char dst[4];
    EXPECT_EQ(1, KvStrCopy(dst, 4, "abc"));
    EXPECT_STREQ("abc", dst);
    EXPECT_EQ(0, KvStrCopy(nullptr, 4, "abc"));
    EXPECT_EQ(0, KvStrCopy(dst, 4, nullptr));
}

TEST(SafeStr, WideCopyAtCapacities) {
    wchar_t dst[6];
    EXPECT_EQ(0, KvWcsCopy(dst, 0, L"ab"));
    // Room for one unit holds only the terminator.
    EXPECT_EQ(0, KvWcsCopy(dst, 1, L"ab"));
    EXPECT_EQ(0, dst[0]);
    EXPECT_EQ(0, KvWcsCopy(dst, 2, L"ab"));
    EXPECT_EQ(std::wstring(L"a"), dst);
    EXPECT_EQ(1, KvWcsCopy(dst, 3, L"ab"));
    EXPECT_EQ(std::wstring(L"ab"), dst);
}

TEST(SafeStr, CatAtCapacities) {
    struct Case {
        uint32_t capacity;
        const char* expect;
        int result;
    } cases[] = {
        {0, "ab", 0}, {1, "ab", 0}, {3, "ab", 0}, {4, "abc", 0}, {5, "abcd", 1}, {9, "abcd", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        char dst[10] = "ab";
        // Starts after the terminator of "ab". The capacity covers the whole buffer, including the
        // text already there: at 3 nothing more fits, and at 1 no terminator lies within it, so
        // both leave "ab" alone.
        std::memset(dst + 3, '#', sizeof dst - 3);
        EXPECT_EQ(c.result, KvStrCat(dst, c.capacity, "cd"));
        EXPECT_STREQ(c.expect, dst);
    }
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(0, KvStrCat(full, 4, "x")) << "destination not terminated within capacity";
    EXPECT_EQ(0, std::memcmp(full, "abcd", 4));
    char dst[4] = "ab";
    EXPECT_EQ(1, KvStrCat(dst, 4, "")) << "an empty source is always done";

    wchar_t w[5] = L"ab";
    EXPECT_EQ(0, KvWcsCat(w, 4, L"cd"));
    EXPECT_EQ(std::wstring(L"abc"), w);
}

TEST(SafeStr, PrintfCutsAndTerminates) {
    char buf[6];
    // Five characters and the terminator fill the six bytes exactly; one byte less drops the final
    // b.
    EXPECT_EQ(1, KvStrPrintf(buf, 6, "%d-%s", 12, "ab"));
    EXPECT_STREQ("12-ab", buf);
    EXPECT_EQ(0, KvStrPrintf(buf, 5, "%d-%s", 12, "ab"));
    EXPECT_STREQ("12-a", buf);
    EXPECT_EQ(0, KvStrPrintf(buf, 1, "x"));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0, KvStrPrintf(buf, 0, "x"));
    EXPECT_EQ(0, KvStrPrintf(nullptr, 6, "x"));

    wchar_t w[4];
    EXPECT_EQ(1, KvWcsPrintf(w, 4, L"%ls", L"abcdef")) << "a cut wide text still reports 1";
    EXPECT_EQ(0, w[3]);
    EXPECT_EQ(1, KvWcsPrintf(w, 4, L"%d", 42));
    EXPECT_EQ(std::wstring(L"42"), w);
}

TEST(SafeStr, MemCompare) {
    EXPECT_EQ(-1, KvMemCmp(nullptr, 0, "a", 1));
    // When the shorter range is a prefix of the other, the longer one ranks higher.
    EXPECT_EQ(1, KvMemCmp("ab", 2, "a", 1));
    EXPECT_EQ(0, KvMemCmp(nullptr, 0, "", 0));
    // A null pointer counts as empty even though a length of 3 is passed with it.
    EXPECT_EQ(1, KvMemCmp("a", 1, nullptr, 3));
    EXPECT_EQ(0xFF - 0x01, KvMemCmp("\xFF", 1, "\x01", 1)) << "bytes compare unsigned";
    EXPECT_EQ(0, KvMemICmp("ABc", 3, "abC", 3));
    // Case is ignored for equality, but the result is the difference of the original bytes: 65 -
    // 98 = -33.
    EXPECT_EQ('A' - 'b', KvMemICmp("A", 1, "b", 1));
}

TEST(SafeStr, MoveAndCopyBounds) {
    char buf[8] = "abcdef";
    // Source and destination overlap by one position, so the first letter ends up doubled.
    EXPECT_EQ(1, KvMemMove(buf + 1, 7, buf, 6));
    EXPECT_EQ(0, std::memcmp(buf, "aabcdef", 7));
    // Three bytes into two is refused outright, and buf keeps its first byte.
    EXPECT_EQ(0, KvMemMove(buf, 2, "xyz", 3));
    EXPECT_EQ('a', buf[0]);
    EXPECT_EQ(1, KvMemMove(nullptr, 0, nullptr, 0));
    EXPECT_EQ(0, KvMemCopy(buf, 2, "xyz", 3));
    EXPECT_EQ(1, KvMemCopy(buf, 8, "xyz", 3));
    wchar_t w[3];
    // The lengths are in wide units: two letters and the terminator fill the array.
    EXPECT_EQ(1, KvWMemCopy(w, 3, L"ab", 3));
    EXPECT_EQ(0, KvWMemMove(w, 2, L"abc", 3));
}

TEST(SafeStr, LengthsCompareAndCase) {
    EXPECT_EQ(0u, KvStrlen(nullptr));
    EXPECT_EQ(3u, KvStrlen("abc"));
    EXPECT_EQ(2u, KvStrnlen("abc", 2));
    EXPECT_EQ(0u, KvStrnlen("abc", 0));
    EXPECT_EQ(3u, KvWcsnlen(L"abc", 9));
    EXPECT_EQ(0, KvStrCmp(nullptr, ""));
    EXPECT_GT(KvStrCmp("b", nullptr), 0);
    EXPECT_EQ(0, KvStrICmp("AbC", "aBc"));
    EXPECT_EQ(0, KvWcsICmp(L"AbC", L"aBc"));
    char t[] = "abcdef";
    // The count limits the change to three letters, made in place. The count of 100 in the next
    // call is harmless because the terminator stops it.
    EXPECT_STREQ("ABCdef", KvStrUpper(t, 3));
    EXPECT_STREQ("abcdef", KvStrLower(t, 100));
    // The trailing 0 ends the scan, as the count of 10 passed below exceeds the five units here.
    wchar_t w[] = {L'a', 0x4E2D, L'b', -56, 0};
    KvWcsUpper(w, 10);
    EXPECT_EQ(L'A', w[0]);
    EXPECT_EQ(0x4E2D, w[1]) << "units outside the narrow range stay";
    EXPECT_EQ(L'B', w[2]);
    EXPECT_EQ(-56, w[3]);
}

TEST(SafeStr, Tokenizer) {
    char text[] = "a,b,,c";
    char* save = nullptr;
    std::string joined;
    // Only the first call passes the text; later ones pass null and continue from save. The empty
    // field between the two commas is skipped, not returned.
    for (char* tok = KvStrTok(text, ",", &save); tok; tok = KvStrTok(nullptr, ",", &save)) {
        joined += tok;
        joined += '|';
    }
    EXPECT_EQ("a|b|c|", joined);
    // With neither text nor a saved position there is nothing to continue from.
    char* nosave = nullptr;
    EXPECT_EQ(nullptr, KvStrTok(nullptr, ",", &nosave));
    EXPECT_EQ(nullptr, KvStrTok(text, nullptr, &save));
}

}  // namespace
