/*
 * Tests for the Base64 and Base58 text codecs, using known vectors, damaged input, tight buffers
 * and pseudo-random data. Base64 is checked in both directions, with a plain decoder that returns
 * a count and a checked one that returns a code. Base58 is only encoded here, so its output is
 * compared with a second implementation built on OpenSSL's big numbers. The two helpers named
 * after the codecs allocate ample buffers and check the terminator; the capacity tests call the
 * encoders directly, because size rules differ between the codecs.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstring>
#include <random>
#include <string>

#include "EncTestUtil.h"
#include "platform/encoding/KvEncDec.h"
#include "platform/base/KvResult.h"

namespace {

std::string Base64(const Bytes& in) {
    // Full groups of 3 bytes take 4 characters each; the extra 8 cover a last partial group and
    // the terminator. One byte of input needs 5 and gets 8.
    std::string out(in.size() / 3 * 4 + 8, 'x');
    const int32_t n = KvBase64Encode(in.data(), static_cast<int32_t>(in.size()), &out[0],
                                     static_cast<int32_t>(out.size()));
    EXPECT_EQ('\0', out[static_cast<size_t>(n)]);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(Base64, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* text;
    } cases[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const Bytes plain(c.plain, c.plain + std::strlen(c.plain));
        EXPECT_EQ(c.text, Base64(plain));
        const uint32_t len = static_cast<uint32_t>(std::strlen(c.text));
        // The decoder gets no capacity, so the buffer must hold 3 bytes for each started group of
        // 4 characters plus the zero it writes behind the data. The filler EE makes a missing zero
        // visible.
        Bytes out((len + 3) / 4 * 3 + 1, 0xEE);
        ASSERT_EQ(plain.size(), KvBase64Decode(c.text, len, out.data()));
        EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + static_cast<long>(plain.size())));
        EXPECT_EQ(0, out[plain.size()]);
        // Without its padding the text decodes the same.
        const uint32_t bare = static_cast<uint32_t>(std::strcspn(c.text, "="));
        ASSERT_EQ(plain.size(), KvBase64Decode(c.text, bare, out.data()));
        EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + static_cast<long>(plain.size())));
    }
    char out[8] = "x";
    EXPECT_EQ(0, KvBase64Encode(reinterpret_cast<const uint8_t*>("f"), 0, out, sizeof out));
    // Empty input returns 0 and leaves the buffer alone, whereas a capacity that is too small
    // returns 0 and leaves an empty string.
    EXPECT_STREQ("x", out);
}

TEST(Base64, EncoderHonoursCapacity) {
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    char out[8] = "zzzzzzz";
    // Three bytes become 4 characters plus a terminator, so capacity 4 is one short. Only the
    // first byte is overwritten.
    EXPECT_EQ(0, KvBase64Encode(abc, 3, out, 4));
    EXPECT_STREQ("", out);
    EXPECT_EQ('z', out[1]);
    EXPECT_EQ(4, KvBase64Encode(abc, 3, out, 5));
    EXPECT_STREQ("YWJj", out);
    const uint8_t zero = 0;
    EXPECT_EQ(4, KvBase64Encode(&zero, 1, out, 5));
    EXPECT_STREQ("AA==", out);
}

TEST(Base64, DecoderRefusesWhatIsNotBase64) {
    const char* cases[] = {
        "Y",     "YWJjZ",  // a lone last character
        "YW Jj", "YWJj\n", "YW-j", "YW_j",     "YWJ\x80",
        "Y===",  "YQ=j",   "=QQQ", "YQ==YWJj",  // misplaced padding
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        uint8_t out[16];
        const uint32_t len = static_cast<uint32_t>(std::strlen(text));
        EXPECT_EQ(0u, KvBase64Decode(text, len, out));
        uint32_t outLen = sizeof out;
        // The count 0 alone does not tell a refusal from an empty result; the checked decoder
        // does, and accepts empty text with KV_OK.
        EXPECT_EQ(KV_ERR_INVALID_DATA, KvBase64DecodeEx(text, len, out, &outLen));
    }
}

TEST(Base64, CheckedDecoderFollowsOutputConvention) {
    uint32_t len = 0;
    ASSERT_EQ(KV_OK, KvBase64DecodeEx("Zm9vYmE=", 8, nullptr, &len));
    EXPECT_EQ(5u, len);
    uint8_t out[5] = {};
    len = 4;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvBase64DecodeEx("Zm9vYmE=", 8, out, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(0, out[0]);
    // len still holds the 5 reported by the failed call and now serves as the capacity.
    ASSERT_EQ(KV_OK, KvBase64DecodeEx("Zm9vYmE=", 8, out, &len));
    EXPECT_EQ(0, std::memcmp(out, "fooba", 5));
    EXPECT_EQ(KV_OK, KvBase64DecodeEx("", 0, out, &len));
    EXPECT_EQ(0u, len);
}

TEST(Base64, RandomRoundTrips) {
    // The fixed seed repeats the same inputs in each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        Bytes plain(rng() % 70);
        for (auto& b : plain) {
            b = static_cast<uint8_t>(rng());
        }
        // Empty input has to be skipped: the encoder writes nothing for it, and the terminator
        // check in Base64 would fail.
        if (plain.empty()) {
            continue;
        }
        const std::string text = Base64(plain);
        Bytes out(text.size() / 4 * 3 + 1);
        ASSERT_EQ(plain.size(),
                  KvBase64Decode(text.data(), static_cast<uint32_t>(text.size()), out.data()));
        out.pop_back();
        out.resize(plain.size());
        EXPECT_EQ(plain, out);
    }
    for (int v = 0; v < 64; ++v) {
        EXPECT_EQ(v, GetB64Index(GetB64Char(v)));
    }
    // Values outside 0 to 63 map to the padding character, but padding maps back to -1, so the two
    // functions are inverse only within that range.
    EXPECT_EQ('=', GetB64Char(64));
    EXPECT_EQ('=', GetB64Char(-1));
    EXPECT_EQ(-1, GetB64Index('='));
}

std::string Base58(const Bytes& in, uint32_t* rc = nullptr) {
    // Twice the input size plus 2 is enough for the room the encoder asks for, at most 1.38
    // characters per byte plus 2.
    std::string out(in.size() * 2 + 2, 'x');
    uint32_t len = static_cast<uint32_t>(out.size());
    const uint32_t r = KvBase58Encode(in.data(), static_cast<uint32_t>(in.size()), &out[0], &len);
    if (rc != nullptr) {
        *rc = r;
    }
    if (r != KV_OK) {
        return "";
    }
    EXPECT_EQ(std::strlen(out.c_str()) + 1, len);
    // Returning through c_str() cuts the string at its terminator and drops the unused filler.
    return out.c_str();
}

// Base58 through OpenSSL's big numbers, as an independent reference.
std::string Base58Reference(const Bytes& in) {
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    BIGNUM* bn = BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr);
    std::string digits;
    while (!BN_is_zero(bn)) {
        // BN_div_word divides in place and returns the remainder, so digits appear from the last
        // to the first and go in at the front. For 61 hex, 97 = 1 * 58 + 39 gives g, then 2, hence
        // "2g".
        digits.insert(digits.begin(), alphabet[BN_div_word(bn, 58)]);
    }
    BN_free(bn);
    // Leading zero bytes do not change the number and would be lost, so each one is written as a
    // 1: 00 00 01 gives "112".
    size_t zeros = 0;
    while (zeros < in.size() && in[zeros] == 0) {
        ++zeros;
    }
    return std::string(zeros, '1') + digits;
}

TEST(Base58, CommonVectors) {
    const struct {
        const char* hex;
        const char* text;
    } cases[] = {
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647",
         "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
        {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
         "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
        {"000001", "112"},
        {"00", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes in = Hex(c.hex);
        EXPECT_EQ(c.text, Base58(in));
        EXPECT_EQ(c.text, Base58Reference(in));
    }
}

TEST(Base58, MatchesReferenceOnRandomInput) {
    std::mt19937 rng(58);
    for (int i = 0; i < 300; ++i) {
        Bytes in(1 + rng() % 80);
        for (auto& b : in) {
            // Extra zeros make leading zero bytes, which follow a rule of their own, far more
            // frequent than in uniform data.
            b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        }
        EXPECT_EQ(Base58Reference(in), Base58(in)) << ToHex(in);
    }
}

TEST(Base58, CapacityAndArguments) {
    const Bytes in = Hex("00 00 01");
    char out[8] = "zzzzzzz";
    // Room is asked for z + (n - z) * 138 / 100 + 2 = 5 bytes, one more than "112" takes.
    uint32_t len = 4;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvBase58Encode(in.data(), 3, out, &len));
    // len is not raised to the 5 bytes asked for, unlike in KvBase64DecodeEx, so a caller cannot
    // learn the needed size from this failure.
    EXPECT_EQ(4u, len);
    EXPECT_STREQ("zzzzzzz", out);
    len = 5;
    ASSERT_EQ(KV_OK, KvBase58Encode(in.data(), 3, out, &len));
    EXPECT_STREQ("112", out);
    EXPECT_EQ(4u, len);
    const uint8_t zero = 0;
    // For a single zero byte the formula gives 1 + 0 + 2 = 3, so 2 is refused although "1" and its
    // terminator would fit.
    len = 2;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvBase58Encode(&zero, 1, out, &len));
    len = 3;
    ASSERT_EQ(KV_OK, KvBase58Encode(&zero, 1, out, &len));
    EXPECT_STREQ("1", out);
    EXPECT_EQ(2u, len);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBase58Encode(in.data(), 0, out, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBase58Encode(in.data(), 3, nullptr, &len));
}

}  // namespace
