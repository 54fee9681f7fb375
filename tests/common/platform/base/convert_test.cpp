/*
 * Checks conversion between UTF-8, GB18030, Big5 and wide text. The functions follow a two-call
 * pattern: a null output asks for a size, and a second call with a buffer converts and rewrites
 * the length to what was produced. Lengths include the terminator, and the size from the first
 * call can be an upper bound rather than the exact need. The length is thus both input and output
 * and must hold the capacity before each converting call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/KvResult.h"
#include "platform/base/KvString.h"

namespace {

// "中文测试" and "繁體中文" in UTF-8, GB18030 and CP950.
const char kUtf8Simplified[] = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";
// Four characters take 8 bytes here and 12 in UTF-8, which explains the 9, 5 and 13 expected in
// WideRoundTrip once the terminator is added.
const char kGbSimplified[] = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";
const char kUtf8Traditional[] = "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87";
const char kBig5Traditional[] = "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5";

// Runs both calls and returns the text without its terminator, hence len - 1. On failure the
// result is empty and rc tells why.
std::string Convert(const char* text, int32_t from, int32_t to, uint32_t* rc) {
    uint32_t len = 0;
    *rc = KvMultiByteToMultiByte(text, from, to, nullptr, &len);
    if (*rc != KV_OK) {
        return {};
    }
    // Sized by the bound; the next call lowers len to the real length.
    std::vector<char> out(len);
    *rc = KvMultiByteToMultiByte(text, from, to, out.data(), &len);
    return *rc == KV_OK ? std::string(out.data(), len - 1) : std::string();
}

TEST(CodePages, RoundTripsWithChineseText) {
    struct Case {
        const char* utf8;
        const char* legacy;
        int32_t page;
    } cases[] = {
        {kUtf8Simplified, kGbSimplified, KV_CP_GB18030},
        {kUtf8Traditional, kBig5Traditional, KV_CP_BIG5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        uint32_t rc = 0;
        EXPECT_EQ(c.legacy, Convert(c.utf8, KV_CP_UTF8, c.page, &rc));
        EXPECT_EQ(KV_OK, rc);
        // Page 0 as the target must give back the UTF-8 text.
        EXPECT_EQ(c.utf8, Convert(c.legacy, c.page, 0, &rc));
        EXPECT_EQ(KV_OK, rc);
    }
}

TEST(CodePages, SizesAndRefusals) {
    uint32_t len = 0;
    char out[8];
    // With the same page on both sides the size is exact: three letters plus the terminator.
    EXPECT_EQ(KV_OK, KvMultiByteToMultiByte("abc", 0, 0, nullptr, &len));
    EXPECT_EQ(4u, len);
    len = sizeof out;
    EXPECT_EQ(KV_OK, KvMultiByteToMultiByte("abc", 0, 0, out, &len));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ(4u, len);
    // Here the answer is the bound of four bytes per input byte plus four: 3 * 4 + 4 = 16.
    EXPECT_EQ(KV_OK, KvMultiByteToMultiByte("abc", 0, 65001, nullptr, &len));
    EXPECT_EQ(16u, len);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMultiByteToMultiByte("abc", 0, 936, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMultiByteToMultiByte("", 0, 65001, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMultiByteToMultiByte("abc", 0, 65001, nullptr, nullptr));

    // The result needs 9 bytes, so 4 is too small.
    len = 4;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvMultiByteToMultiByte(kUtf8Simplified, 0, KV_CP_GB18030, out, &len));
    EXPECT_EQ(4u * 12 + 4, len) << "a short output reports the upper bound";

    // A lone continuation byte is not UTF-8.
    len = sizeof out;
    // Bad input must leave len as it was, unlike a short buffer.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvMultiByteToMultiByte("a\x80z", 0, KV_CP_GB18030, out, &len));
    EXPECT_EQ(static_cast<uint32_t>(sizeof out), len);
    // An unpaired Big5 lead byte cannot be converted.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvMultiByteToMultiByte("\xA4", KV_CP_BIG5, 0, out, &len));
}

TEST(CodePages, WideRoundTrip) {
    int32_t wlen = 0;
    ASSERT_EQ(KV_OK, KvMultiByteToWideChar(kGbSimplified, KV_CP_GB18030, nullptr, &wlen));
    EXPECT_EQ(9, wlen) << "an upper bound: one unit per byte plus the terminator";
    std::vector<wchar_t> wide(wlen);
    ASSERT_EQ(KV_OK, KvMultiByteToWideChar(kGbSimplified, KV_CP_GB18030, wide.data(), &wlen));
    EXPECT_EQ(5, wlen);
    EXPECT_EQ(std::wstring(L"\u4E2D\u6587\u6D4B\u8BD5"), wide.data());

    // The refusal reports the same bound as the size query, not the 5 units really needed.
    int32_t small = 2;
    wchar_t tiny[2];
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvMultiByteToWideChar(kGbSimplified, KV_CP_GB18030, tiny, &small));
    EXPECT_EQ(9, small);

    int32_t blen = 0;
    ASSERT_EQ(KV_OK, KvWideCharToMultiByte(wide.data(), KV_CP_BIG5, nullptr, &blen));
    // Four wide units at four bytes each, plus four.
    EXPECT_EQ(4 * 4 + 4, blen);
    std::vector<char> narrow(blen);
    // "测试" has no Big5 form.
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvWideCharToMultiByte(wide.data(), KV_CP_BIG5, narrow.data(), &blen));
    // Restores the capacity, since blen was passed to the failed call as an in/out value.
    blen = static_cast<int32_t>(narrow.size());
    ASSERT_EQ(KV_OK, KvWideCharToMultiByte(wide.data(), 0, narrow.data(), &blen));
    EXPECT_EQ(13, blen);
    EXPECT_STREQ(kUtf8Simplified, narrow.data());
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvWideCharToMultiByte(L"", 0, narrow.data(), &blen));
}

// The buffer holds exactly 10001 bytes, far below the bound of four per byte, so the capacity must
// be judged against the real result.
TEST(CodePages, LongInputUsesHeapWorkArea) {
    std::string big(10000, 'x');
    std::vector<char> out(big.size() + 1);
    uint32_t len = static_cast<uint32_t>(out.size());
    ASSERT_EQ(KV_OK, KvMultiByteToMultiByte(big.c_str(), 0, KV_CP_GB18030, out.data(), &len));
    EXPECT_EQ(big.size() + 1, len);
    EXPECT_EQ(big, out.data());
}

}  // namespace
