/*
 * Checks hex conversion, small text helpers, id tables, wildcard matching and paths. The hex calls
 * come in a strict form, which returns a result code and reports a size through a length variable,
 * and a looser form that returns a count directly. Strict text output counts the terminator, while
 * the direct count leaves it out. Where a text length is passed, -1 means up to the terminator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/base/KvResult.h"
#include "platform/base/KvString.h"

namespace {

TEST(HexText, BytesToText) {
    const uint8_t b[3] = {0x00, 0xAB, 0x0F};
    char out[8];
    EXPECT_EQ(6u, KvHex2Asc(b, 3, out));
    EXPECT_STREQ("00AB0F", out);
    // The leading 00 is dropped, but the zero inside 0F stays.
    EXPECT_EQ(4u, KvHex2AscNoZeroLeading(b, 3, out));
    EXPECT_STREQ("AB0F", out);

    uint32_t len = 0;
    EXPECT_EQ(KV_OK, KvHexToAscA(b, 3, nullptr, &len));
    EXPECT_EQ(7u, len);
    // Six bytes lack room for the terminator. The refusal sets len to 7, which the next call
    // relies on as its capacity.
    len = 6;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvHexToAscA(b, 3, out, &len));
    EXPECT_EQ(7u, len);
    EXPECT_EQ(KV_OK, KvHexToAscA(b, 3, out, &len));
    EXPECT_STREQ("00AB0F", out);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHexToAscA(b, 0, out, &len));

    wchar_t w[8];
    len = 8;
    EXPECT_EQ(KV_OK, KvHexToAscW(b, 3, w, &len));
    EXPECT_EQ(std::wstring(L"00AB0F"), w);
}

TEST(HexText, TextToBytes) {
    uint8_t out[4] = {};
    uint32_t count = 99;
    EXPECT_EQ(KV_OK, KvAscToHexA("0a1B", -1, out, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0x0A, out[0]);
    EXPECT_EQ(0x1B, out[1]);
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvAscToHexA("0G", -1, out, &count));
    // An odd number of digits is bad data, just like a character that is no digit.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvAscToHexA("abc", -1, out, &count));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvAscToHexA("ab", 0, out, &count));
    // A null output only counts: four digits make two bytes.
    EXPECT_EQ(KV_OK, KvAscToHexA("abcd", 4, nullptr, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvAscToHexA("12zz", -1, out, &count));
    EXPECT_EQ(1u, count) << "bytes before the bad pair stay converted";
    EXPECT_EQ(0x12, out[0]);
    EXPECT_EQ(KV_OK, KvAscToHexW(L"FFee", -1, out, &count));
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(0xEE, out[1]);

    uint8_t lenient[4];
    // This form does not refuse: g counts as 0, giving 0x10, and the missing last digit does too,
    // giving 0x30.
    EXPECT_EQ(2u, KvAsc2Hex("1g3", lenient));
    EXPECT_EQ(0x10, lenient[0]);
    EXPECT_EQ(0x30, lenient[1]);

    EXPECT_EQ(1, KvIsHexrStringA("09afAF", -1));
    EXPECT_EQ(1, KvIsHexrStringA("", -1));
    EXPECT_EQ(0, KvIsHexrStringA("0x", -1));
    // The length 1 hides the x, so only the 0 is examined.
    EXPECT_EQ(1, KvIsHexrStringA("0x", 1));
    EXPECT_EQ(0, KvIsHexrStringA(nullptr, -1));
    EXPECT_EQ(1, KvIsHexStringW(L"beef", -1));
}

TEST(TextUtilities, TrimFindAndLines) {
    EXPECT_STREQ("x y", KvStrTrimLeftA(" \t\r\nx y"));
    // Bytes of a multi-byte character are text, not white space.
    EXPECT_STREQ("\xE4\xB8\xAD", KvStrTrimLeftA("  \xE4\xB8\xAD"));
    EXPECT_EQ(std::wstring(L"w"), KvStrTrimLeftW(L"\t w"));
    EXPECT_STREQ(";b", KvStrFindOneOfCharA("a;b", ",;"));
    EXPECT_EQ(nullptr, KvStrFindOneOfCharA("ab", ",;"));
    // The count stops before the carriage return, so line endings are not part of it.
    EXPECT_EQ(3u, KvStrGetOneLineLengthA("abc\r\ndef"));
    EXPECT_EQ(2u, KvStrGetOneLineLengthW(L"ab\ncd"));
}

TEST(TextUtilities, IdTables) {
    // The lookups receive no row count, so the closing {0, ""} row marks the end of the table.
    const BlkIdNameTag names[] = {{1, "one"}, {2, "two"}, {0, ""}};
    EXPECT_STREQ("two", KvFindNameViaId(2, names));
    EXPECT_EQ(nullptr, KvFindNameViaId(3, names));
    EXPECT_EQ(1u, KvFindIdViaName("one", names));
    EXPECT_EQ(0xFFFFFFFFu, KvFindIdViaName("three", names));
    // The closing row is -1 here, which is also the value returned for a failed lookup.
    const BlkIdValueTag values[] = {{5, 50}, {6, 60}, {-1, -1}};
    EXPECT_EQ(60, KvFindValueViaId(6, values));
    EXPECT_EQ(-1, KvFindValueViaId(7, values));
    EXPECT_EQ(5, KvFindIdViaValue(50, values));
    EXPECT_EQ(-1, KvFindIdViaValue(70, values));
}

struct MatchCase {
    const char* pattern;
    const char* text;
    int fold;
    int expect;
};

TEST(Wildcard, MatchTable) {
    // Some rows fix less obvious rules: a reversed range such as [z-a] still matches, a set
    // without its closing bracket works, and a lone backslash at the end stands for itself. A star
    // may match nothing, yet "a*" still needs its a.
    const MatchCase cases[] = {
        {"a*c", "abbc", 0, 1},
        {"a*", "", 0, 0},
        {"*", "", 0, 1},
        {"", "", 0, 1},
        {"", "a", 0, 0},
        {"[^0-9]x", "ax", 0, 1},
        {"[^0-9]x", "5x", 0, 0},
        {"[z-a]", "m", 0, 1},
        {"a\\*", "a*", 0, 1},
        {"a\\*", "ab", 0, 0},
        {"a?c", "abc", 0, 1},
        {"a?c", "ac", 0, 0},
        {"ABC", "abc", 1, 1},
        {"ABC", "abc", 0, 0},
        {"*.txt", "file.txt", 0, 1},
        {"*.txt", "file.txt.bak", 0, 0},
        {"a**b", "axyb", 0, 1},
        {"a*b*", "ab", 0, 1},
        {"ab*c", "ab", 0, 0},
        {"*x", "", 0, 0},
        {"[abc]", "b", 0, 1},
        {"[abc]", "d", 0, 0},
        {"[A-C]", "b", 1, 1},
        {"[A-C]", "b", 0, 0},
        {"[\\]]", "]", 0, 1},
        {"[ab", "b", 0, 1},
        {"x\\", "x\\", 0, 1},
        {"usb*vid_4b56*", "usb-VID_4B56&pid_c102", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(c.expect, KvStrMatch(c.pattern, c.text, c.fold));
    }
    EXPECT_EQ(0, KvStrMatch(nullptr, "a", 0));
    EXPECT_EQ(1, KvStrMatchLen("abXX", 2, "abYY", 2, 0)) << "lengths bound both texts";
}

TEST(Paths, CurrentPathIsProgramDirectory) {
    char out[KV_MAX_PATH];
    ASSERT_EQ(KV_OK, KvGetCurrentPath(out));
    char exe[KV_MAX_PATH];
    // readlink adds no terminator, so one byte is held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    const std::string dir(out);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ('/', dir.back());
    // Finding dir at position 0 means the program path begins with it. With no further slash in
    // the rest, dir is the program's own directory and not a parent.
    EXPECT_EQ(0u, std::string(exe).rfind(dir, 0));
    EXPECT_EQ(std::string::npos, std::string(exe).substr(dir.size()).find('/'));
}

TEST(Paths, VidPidFromDevicePath) {
    uint32_t id = 0;
    // The vendor id fills the upper 16 bits and the product id the lower 16.
    EXPECT_EQ(1, KvGetVidPidFromName("\\\\?\\hid#VID_1234&PID_ABCD#7&1", &id));
    EXPECT_EQ(0x1234ABCDu, id);
    id = 7;
    EXPECT_EQ(0, KvGetVidPidFromName("no ids here", &id));
    EXPECT_EQ(7u, id);
    // The return value 0 does not mean that id is unchanged: a vendor id alone is still stored, as
    // 0x4B56.
    EXPECT_EQ(0, KvGetVidPidFromName("vid_4b56 only", &id));
    EXPECT_EQ(0x4B56u, id) << "vendor alone when no product id follows";
    id = 7;
    // Two digits are too few for a vendor id, so id keeps its marker 7.
    EXPECT_EQ(0, KvGetVidPidFromName("vid_4b", &id));
    EXPECT_EQ(7u, id);
}

}  // namespace
