/*
 * Runs KvPadding and KvPaddingRemove over tables of exact byte strings, then over round trips. A
 * padding case that is accepted goes through three calls: a length query with a null output, a
 * write to a separate buffer and a write in place. A removal case is queried with a null output
 * first, and the length found there sizes the buffer for the real call. Rejected cases end after
 * the query, since only their return code is defined here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "platform/base/KvResult.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts up from first and wraps at a byte: Seq(3) is 1, 2, 3, while Seq(256) ends in 255, 0.
Bytes Seq(uint32_t n, uint8_t first = 1) {
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(first + i);
    }
    return b;
}

// A braced part such as {0x80} is one byte of that value, not 128 bytes, because list
// initialization of a vector prefers its elements.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Fill(uint32_t n, uint8_t v) {
    // The parentheses matter: they choose the count-and-value constructor, where braces would ask
    // for a list of two elements.
    return Bytes(n, v);
}

struct PadCase {
    const char* name;
    uint32_t scheme;
    uint32_t n;
    // For schemes 0, 1 and 9 this is the length of the whole output; for 5 and 128 it is the block
    // size, and the output may be longer.
    uint32_t b;
    uint32_t rc;
    Bytes expected;  // whole output for deterministic schemes
};

TEST(Padding, DeterministicSchemes) {
    // Type 1 spends three bytes on 00, the type and the separator, so 3 data bytes in 16 leave 10
    // of filler, 5 in 8 leave none and 6 in 8 are refused. PKCS5 always adds something: 8 bytes
    // with block 8 grow to 16. Its count must fit in one byte, so 256 is stored as 0 and block 257
    // is refused. ISO adds nothing to a full block, but turns empty data into a whole block of
    // padding.
    const PadCase cases[] = {
        {"zero-left", 0, 3, 6, KV_OK, Cat({Fill(3, 0), Seq(3)})},
        {"zero-left exact", 0, 4, 4, KV_OK, Seq(4)},
        {"zero-left empty data", 0, 0, 3, KV_OK, Fill(3, 0)},
        {"zero-left too long", 0, 5, 4, KV_ERR_INVALID_PARAM, {}},
        {"type 1", 1, 3, 16, KV_OK, Cat({{0x00, 0x01}, Fill(10, 0xFF), {0x00}, Seq(3)})},
        {"type 1 without filler", 1, 5, 8, KV_OK, Cat({{0x00, 0x01, 0x00}, Seq(5)})},
        {"type 1 data too long", 1, 6, 8, KV_ERR_INVALID_PARAM, {}},
        {"type 1 no data", 1, 0, 8, KV_ERR_INVALID_PARAM, {}},
        {"type 1 block below 4", 1, 1, 3, KV_ERR_INVALID_PARAM, {}},
        {"type 9", 9, 2, 8, KV_OK, Cat({{0x00, 0x09}, Fill(3, 0xFF), {0x00}, Seq(2)})},
        {"pkcs5 partial", 5, 5, 8, KV_OK, Cat({Seq(5), Fill(3, 3)})},
        {"pkcs5 full block", 5, 8, 8, KV_OK, Cat({Seq(8), Fill(8, 8)})},
        {"pkcs5 empty", 5, 0, 16, KV_OK, Fill(16, 16)},
        {"pkcs5 block 256", 5, 256, 256, KV_OK, Cat({Seq(256), Fill(256, 0)})},
        {"pkcs5 block 257", 5, 1, 257, KV_ERR_INVALID_PARAM, {}},
        {"iso full block adds nothing", 128, 16, 16, KV_OK, Seq(16)},
        {"iso empty", 128, 0, 16, KV_OK, Cat({{0x80}, Fill(15, 0)})},
        {"iso 17", 128, 17, 16, KV_OK, Cat({Seq(17), {0x80}, Fill(14, 0)})},
        {"iso one short", 128, 15, 16, KV_OK, Cat({Seq(15), {0x80}})},
        {"unknown scheme", 3, 4, 16, KV_ERR_INVALID_PARAM, {}},
        {"block size 0", 5, 4, 0, KV_ERR_INVALID_PARAM, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With n = 0 the vector is empty and data() may be null, so the empty rows that expect
        // KV_OK need a null input of length 0 to be accepted.
        const Bytes data = c.n == 256 ? Seq(256, 1) : Seq(c.n);
        int32_t len = -1;
        // A null output asks for the length alone; the arguments are still checked, so error rows
        // get their code from this call.
        ASSERT_EQ(c.rc, KvPadding(data.data(), c.n, c.scheme, c.b, nullptr, &len));
        if (c.rc != KV_OK) {
            continue;
        }
        ASSERT_EQ(static_cast<int32_t>(c.expected.size()), len);
        // Prefilled with 0xEE rather than zero, so a zero padding byte that was never written
        // fails the comparison.
        Bytes out(len, 0xEE);
        ASSERT_EQ(KV_OK, KvPadding(data.data(), c.n, c.scheme, c.b, out.data(), nullptr));
        EXPECT_EQ(c.expected, out);

        // In place: the data already sits at the start of the output buffer.
        Bytes inPlace(len, 0xEE);
        // Schemes 0, 1 and 9 put the data at the end, so it has to move within the buffer. In
        // "type 1 without filler" 5 bytes move up by 3: source and target overlap, and a plain
        // forward copy would overwrite bytes not yet read.
        std::copy(data.begin(), data.end(), inPlace.begin());
        ASSERT_EQ(KV_OK, KvPadding(inPlace.data(), c.n, c.scheme, c.b, inPlace.data(), &len));
        EXPECT_EQ(c.expected, inPlace);
    }
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPadding(nullptr, 3, 0, 8, nullptr, nullptr));
}

TEST(Padding, RandomFillerIsNonZeroAndRoundTrips) {
    const Bytes data = Seq(20);
    // The filler is 128 - 20 - 3 = 105 bytes. Unfiltered random bytes would hold a zero in about
    // one block out of three, so 20 rounds would almost surely show it.
    for (int i = 0; i < 20; ++i) {
        Bytes out(128);
        ASSERT_EQ(KV_OK, KvPadding(data.data(), 20, KV_PAD_PKCS1_ENC, 128, out.data(), nullptr));
        EXPECT_EQ(0x00, out[0]);
        EXPECT_EQ(0x02, out[1]);
        // Index 107 (128 - 20 - 1) holds the separator. A zero before it would be taken for the
        // separator on removal and shift the start of the data.
        for (int k = 2; k < 128 - 21; ++k) {
            ASSERT_NE(0, out[k]) << k;
        }
        EXPECT_EQ(0x00, out[128 - 21]);
        // Goes in as the capacity of back and comes out as the length of the data.
        uint32_t len = 128;
        Bytes back(128);
        ASSERT_EQ(KV_OK,
                  KvPaddingRemove(out.data(), 128, KV_PAD_PKCS1_ENC, 128, back.data(), &len));
        back.resize(len);
        EXPECT_EQ(data, back);
    }
}

struct RemoveCase {
    const char* name;
    Bytes padded;
    uint32_t scheme;
    // Schemes 0, 1, 2 and 9 need the padded length to equal this; 5 and 128 need a multiple of it.
    // A mismatch is KV_ERR_INVALID_PARAM, while bad content of the right length is
    // KV_ERR_INVALID_DATA.
    uint32_t size;
    uint32_t rc;
    Bytes expected;
};

TEST(PaddingRemove, Table) {
    // Eight filler bytes are the fewest that removal accepts for types 1 and 2; the rows with
    // seven are refused for that alone. KvPadding itself goes below this, as its "type 1 without
    // filler" row shows.
    const Bytes ff8 = Fill(8, 0xFF);
    const Bytes r8 = Fill(8, 0x5A);
    // Scheme 0 strips the leading zeros, so all-zero input gives empty data. A final PKCS5 byte of
    // 0 means 256, valid with block 256 but not with block 8. ISO looks for 0x80 behind the
    // trailing zeros of the last block only: 1 to 6, 0, 0 has no marker and is kept whole, since a
    // full block is padded with nothing. A last block of zeros is refused even when 0x80 ends the
    // block before it.
    const RemoveCase cases[] = {
        {"zero-left", Cat({Fill(3, 0), Seq(3)}), 0, 6, KV_OK, Seq(3)},
        {"zero-left all zero gives empty", Fill(8, 0), 0, 8, KV_OK, {}},
        {"zero-left wrong size", Seq(5), 0, 6, KV_ERR_INVALID_PARAM, {}},
        {"type 1", Cat({{0, 1}, ff8, {0}, Seq(3)}), 1, 14, KV_OK, Seq(3)},
        {"type 1 seven filler bytes",
         Cat({{0, 1}, Fill(7, 0xFF), {0}, Seq(4)}),
         1,
         14,
         KV_ERR_INVALID_DATA,
         {}},
        {"type 1 stray byte in filler",
         Cat({{0, 1}, ff8, {0xFF, 0xFF, 0x01}, Seq(3)}),
         1,
         16,
         KV_ERR_INVALID_DATA,
         {}},
        {"type 1 no separator", Cat({{0, 1}, Fill(12, 0xFF)}), 1, 14, KV_ERR_INVALID_DATA, {}},
        {"type 1 separator last",
         Cat({{0, 1}, Fill(11, 0xFF), {0}}),
         1,
         14,
         KV_ERR_INVALID_DATA,
         {}},
        {"type 1 first byte", Cat({{1, 1}, ff8, {0}, Seq(3)}), 1, 14, KV_ERR_INVALID_DATA, {}},
        {"type 1 read as type 2", Cat({{0, 1}, ff8, {0}, Seq(3)}), 2, 14, KV_ERR_INVALID_DATA, {}},
        {"type 1 length not size",
         Cat({{0, 1}, ff8, {0}, Seq(3)}),
         1,
         15,
         KV_ERR_INVALID_PARAM,
         {}},
        {"type 9", Cat({{0, 9}, ff8, {0}, Seq(2)}), 9, 13, KV_OK, Seq(2)},
        {"type 2", Cat({{0, 2}, r8, {0}, Seq(5)}), 2, 16, KV_OK, Seq(5)},
        {"type 2 empty filler", Cat({{0, 2, 0}, Seq(9)}), 2, 12, KV_ERR_INVALID_DATA, {}},
        {"type 2 short filler",
         Cat({{0, 2}, Fill(7, 0x5A), {0}, Seq(2)}),
         2,
         12,
         KV_ERR_INVALID_DATA,
         {}},
        {"type 2 no separator", Cat({{0, 2}, Fill(10, 0x5A)}), 2, 12, KV_ERR_INVALID_DATA, {}},
        {"size below 4", {0, 1, 0}, 1, 3, KV_ERR_INVALID_PARAM, {}},
        {"pkcs5", Cat({Seq(5), Fill(3, 3)}), 5, 8, KV_OK, Seq(5)},
        {"pkcs5 whole block", Cat({Seq(8), Fill(8, 8)}), 5, 8, KV_OK, Seq(8)},
        {"pkcs5 only padding", Fill(8, 8), 5, 8, KV_OK, {}},
        {"pkcs5 zero byte", Cat({Seq(7), {0}}), 5, 8, KV_ERR_INVALID_DATA, {}},
        {"pkcs5 value above block", Cat({Seq(7), {9}}), 5, 8, KV_ERR_INVALID_DATA, {}},
        {"pkcs5 inconsistent", Cat({Seq(5), {2, 3, 3}}), 5, 8, KV_ERR_INVALID_DATA, {}},
        {"pkcs5 not a block multiple", Cat({Seq(6), {1}}), 5, 8, KV_ERR_INVALID_PARAM, {}},
        {"pkcs5 block 256 full", Cat({Seq(256), Fill(256, 0)}), 5, 256, KV_OK, Seq(256)},
        {"iso", Cat({Seq(5), {0x80}, Fill(2, 0)}), 128, 8, KV_OK, Seq(5)},
        {"iso last byte 80", Cat({Seq(7), {0x80}}), 128, 8, KV_OK, Seq(7)},
        {"iso whole block padding", Cat({Seq(8), {0x80}, Fill(7, 0)}), 128, 8, KV_OK, Seq(8)},
        {"iso no marker keeps all", Cat({Seq(6), {0, 0}}), 128, 8, KV_OK, Cat({Seq(6), {0, 0}})},
        {"iso all zero", Fill(16, 0), 128, 8, KV_ERR_INVALID_DATA, {}},
        {"iso last block zero", Cat({Seq(7), {0x80}, Fill(8, 0)}), 128, 8, KV_ERR_INVALID_DATA, {}},
        {"iso not a block multiple", Seq(7), 128, 8, KV_ERR_INVALID_PARAM, {}},
        {"unknown scheme", Seq(8), 7, 8, KV_ERR_INVALID_PARAM, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t len = 0;
        const uint32_t n = static_cast<uint32_t>(c.padded.size());
        // len is 0 here, yet no KV_ERR_BUFFER_TOO_SMALL is expected: without an output there is no
        // capacity to check.
        ASSERT_EQ(c.rc, KvPaddingRemove(c.padded.data(), n, c.scheme, c.size, nullptr, &len));
        ASSERT_EQ(c.rc, KvPaddingRemove(c.padded.data(), n, c.scheme, c.size, nullptr, nullptr));
        if (c.rc != KV_OK) {
            continue;
        }
        ASSERT_EQ(c.expected.size(), len);
        // Exactly the result's size is enough: nothing is written beyond it.
        Bytes out(len + 4, 0xEE);
        // len still holds the size from the query, so it states a capacity with no byte to spare
        // although out has four more.
        ASSERT_EQ(KV_OK, KvPaddingRemove(c.padded.data(), n, c.scheme, c.size, out.data(), &len));
        EXPECT_EQ(c.expected, Bytes(out.begin(), out.begin() + len));
        EXPECT_EQ(0u, KvMemCmpValue(out.data() + len, 0xEE, 4));
    }
}

TEST(PaddingRemove, OutputBufferConvention) {
    const Bytes padded = Cat({{0, 1}, Fill(8, 0xFF), {0}, Seq(5)});
    Bytes out(8, 0xEE);
    // One less than the 5 data bytes (16 - 2 - 8 - 1). The call must fail, report the needed 5 in
    // len and leave out untouched, so that a caller can retry with a larger buffer.
    uint32_t len = 4;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvPaddingRemove(padded.data(), 16, KV_PAD_PKCS1_SIGN, 16, out.data(), &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(0u, KvMemCmpValue(out.data(), 0xEE, 8));
    // An output without its capacity cannot be written safely.
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvPaddingRemove(padded.data(), 16, KV_PAD_PKCS1_SIGN, 16, out.data(), nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPaddingRemove(nullptr, 16, 1, 16, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPaddingRemove(padded.data(), 0, 1, 16, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPaddingRemove(padded.data(), 16, 1, 0, nullptr, &len));
}

TEST(Padding, RoundTripsEveryLengthAndBlock) {
    for (uint32_t scheme : {KV_PAD_PKCS5, KV_PAD_ISO7816}) {
        for (uint32_t b : {8u, 16u}) {
            // Up to three blocks takes in the empty input and the exact multiples, where PKCS5
            // adds a whole block and ISO adds nothing except for empty data. The bytes run from
            // 0x11 to at most 0x40 (48 of them), so none is 0x80 or zero.
            for (uint32_t n = 0; n <= 3 * b; ++n) {
                SCOPED_TRACE(testing::Message() << scheme << "/" << b << "/" << n);
                // Data ending in 0x80 or zeros is ambiguous for the ISO scheme by design.
                Bytes data = Seq(n, 0x11);
                int32_t padLen = 0;
                // n + b is the longest result, reached when PKCS5 pads an exact multiple: 24 bytes
                // with block 8 become 32. Other lengths leave a tail unused, so removal below is
                // given padLen and not the vector's size.
                Bytes padded(n + b);
                ASSERT_EQ(KV_OK, KvPadding(data.data(), n, scheme, b, padded.data(), &padLen));
                uint32_t len = static_cast<uint32_t>(padded.size());
                Bytes back(padded.size());
                ASSERT_EQ(KV_OK,
                          KvPaddingRemove(padded.data(), padLen, scheme, b, back.data(), &len));
                back.resize(len);
                EXPECT_EQ(data, back);
            }
        }
    }
}

}  // namespace
