// The driver's digests against OpenSSL at the lengths around the padding boundaries, whole and
// fed in pieces, and the RFC 3174 interface of SHA-1.
#include <gtest/gtest.h>

#include <functional>

#include "skf2/crypto/Skf2Md5.h"
#include "Skf2Ossl.h"
#include "skf2/crypto/Skf2Sha1.h"
#include "skf2/crypto/Skf2Sha256.h"
#include "skf2/crypto/Skf2Sm3.h"

using namespace Skf2Test;

namespace {

// Feeds `data` in pieces of the given sizes (cycled), returns the digest.
using Streamed = std::function<Bytes(const Bytes& data, const std::vector<size_t>& pieces)>;

// Runs init, the updates and final on one context. Empty data causes no update call, so its digest
// comes from init and final alone. The list of pieces must not be empty, and at least one piece
// must be above zero, or the loop would not end.
template <class Ctx, class Init, class Update, class Final>
Bytes Feed(const Bytes& data, const std::vector<size_t>& pieces, Init init, Update update,
           Final final) {
    Ctx ctx;
    init(&ctx);
    size_t off = 0;
    for (size_t i = 0; off < data.size(); ++i) {
        // The last piece is cut to what is left. With pieces 1, 63, 64, 7, 130 and 1000 bytes,
        // three rounds take 795, the next four pieces 135, and the last 130 shrinks to 70.
        const size_t n = std::min(pieces[i % pieces.size()], data.size() - off);
        update(&ctx, data.data() + off, static_cast<unsigned int>(n));
        off += n;
    }
    return final(&ctx);
}

Bytes Sha1(const Bytes& data, const std::vector<size_t>& pieces) {
    return Feed<SHA1Context>(
        data, pieces, [](SHA1Context* c) { EXPECT_EQ(shaSuccess, SHA1Reset(c)); },
        [](SHA1Context* c, const uint8_t* p, unsigned n) {
            // The status is checked at each step, so a refused piece is reported here and not just
            // as a wrong digest.
            EXPECT_EQ(shaSuccess, SHA1Input(c, p, n));
        },
        [](SHA1Context* c) {
            Bytes d(20);
            EXPECT_EQ(shaSuccess, SHA1Result(c, d.data()));
            return d;
        });
}

Bytes Sha256(const Bytes& data, const std::vector<size_t>& pieces) {
    return Feed<SHA256_SOFT_TAG>(data, pieces, SHA256_Initial, SHA256_Update,
                                 [](SHA256_SOFT_TAG* c) {
                                     Bytes d(32);
                                     unsigned int len = 0;
                                     SHA256_Final(c, d.data(), &len);
                                     EXPECT_EQ(32u, len);
                                     return d;
                                 });
}

Bytes Sm3(const Bytes& data, const std::vector<size_t>& pieces) {
    return Feed<SM3_CONTEXT>(data, pieces, SM3_Init, SM3_Update, [](SM3_CONTEXT* c) {
        Bytes d(32);
        SM3_Final(c, d.data());
        return d;
    });
}

// The pieces are ignored because MDString takes the whole message at once.
Bytes Md5(const Bytes& data, const std::vector<size_t>&) {
    Bytes d(16);
    MDString(data.data(), static_cast<int>(data.size()), d.data());
    return d;
}

struct DigestCase {
    const char* ossl;
    Streamed ours;
    bool streams;  // MD5 is one-shot only
};

// Padding adds one byte and an 8-byte length to 64-byte blocks. 55 bytes just fit (55 + 1 + 8 =
// 64) and 56 need another block; 119 and 120 are the same step one block later.
const size_t kLengths[] = {0,   1,   3,   55,  56,  57,  63,   64,  65,
                           111, 119, 120, 127, 128, 129, 1000, 4099};

TEST(Skf2Digest, MatchesOpenSslAtBoundaryLengths) {
    const DigestCase cases[] = {
        {"MD5", Md5, false}, {"SHA1", Sha1, true}, {"SHA256", Sha256, true}, {"SM3", Sm3, true}};
    for (const DigestCase& c : cases) {
        for (const size_t len : kLengths) {
            SCOPED_TRACE(std::string(c.ossl) + " length " + std::to_string(len));
            const Bytes data = Random(len);
            const Bytes expected = OsslDigest(c.ossl, data);
            ASSERT_FALSE(expected.empty());
            // One piece longer than the data passes the whole message in a single update.
            EXPECT_EQ(ToHex(expected), ToHex(c.ours(data, {len + 1})));
            if (c.streams) {
                // 1 and 63 fill a block exactly, 64 is a block by itself, and 7 leaves a partial
                // block that 130 completes, with 9 bytes over.
                EXPECT_EQ(ToHex(expected), ToHex(c.ours(data, {1, 63, 64, 7, 130})));
                // Each full piece is one byte more than a block, so the position within the block
                // moves on by one every time.
                EXPECT_EQ(ToHex(expected), ToHex(c.ours(data, {65})));
            }
        }
    }
}

// A fixed answer keeps SM3 checked independently of OpenSSL.
TEST(Skf2Digest, Sm3KnownAnswer) {
    // GB/T 32905 example 1.
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0",
              ToHex(Sm3(abc, {3})));
}

TEST(Skf2Digest, FinalWipesTheContext) {
    SM3_CONTEXT sm3;
    SM3_Init(&sm3);
    // Six bytes do not fill a block, so the context has to hold them until the final call.
    SM3_Update(&sm3, reinterpret_cast<const uint8_t*>("secret"), 6);
    uint8_t d[32];
    SM3_Final(&sm3, d);
    SHA256_SOFT_TAG sha;
    SHA256_Initial(&sha);
    SHA256_Update(&sha, reinterpret_cast<const uint8_t*>("secret"), 6);
    unsigned int len = 0;
    SHA256_Final(&sha, d, &len);
    const Bytes zeroSm3(sizeof(sm3), 0), zeroSha(sizeof(sha), 0);
    // The comparison covers the whole object, counters and any padding between members included,
    // so clearing the buffer alone would not pass.
    EXPECT_EQ(zeroSm3,
              Bytes(reinterpret_cast<uint8_t*>(&sm3), reinterpret_cast<uint8_t*>(&sm3 + 1)));
    EXPECT_EQ(zeroSha,
              Bytes(reinterpret_cast<uint8_t*>(&sha), reinterpret_cast<uint8_t*>(&sha + 1)));
}

TEST(Skf2Sha1, Rfc3174Interface) {
    const Bytes data = Random(100);
    SHA1Context ctx;
    ASSERT_EQ(shaSuccess, SHA1Reset(&ctx));
    ASSERT_EQ(shaSuccess, SHA1Input(&ctx, data.data(), 100));
    Bytes first(20), second(20);
    ASSERT_EQ(shaSuccess, SHA1Result(&ctx, first.data()));
    // The result may be asked again; more input is refused until a reset.
    ASSERT_EQ(shaSuccess, SHA1Result(&ctx, second.data()));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, OsslDigest("SHA1", data));
    // Input after a result is an error that sticks: the next SHA1Result returns the same code,
    // although it succeeded twice before. SHA1Reset clears it, and with no input the result is the
    // digest of the empty message.
    EXPECT_EQ(shaStateError, SHA1Input(&ctx, data.data(), 1));
    EXPECT_EQ(shaStateError, SHA1Result(&ctx, second.data()));
    ASSERT_EQ(shaSuccess, SHA1Reset(&ctx));
    EXPECT_EQ(shaSuccess, SHA1Result(&ctx, second.data()));
    EXPECT_EQ(OsslDigest("SHA1", {}), second);

    // A length of zero succeeds before the pointers are looked at, even with a null context. With
    // a length of 1, either null pointer gives shaNull.
    EXPECT_EQ(shaSuccess, SHA1Input(nullptr, nullptr, 0));
    EXPECT_EQ(shaNull, SHA1Input(nullptr, data.data(), 1));
    EXPECT_EQ(shaNull, SHA1Input(&ctx, nullptr, 1));
    EXPECT_EQ(shaNull, SHA1Reset(nullptr));
    EXPECT_EQ(shaNull, SHA1Result(&ctx, nullptr));
}

TEST(Skf2Sha1, CountOverflowCorrupts) {
    SHA1Context ctx;
    ASSERT_EQ(shaSuccess, SHA1Reset(&ctx));
    // The two fields form a 64-bit count of bits. One more byte adds 8 to 0xfffffff8, which
    // carries into the high word and wraps it to zero.
    ctx.Length_High = 0xffffffff;
    ctx.Length_Low = 0xfffffff8;  // one byte short of 2^64 bits
    const uint8_t two[2] = {1, 2};
    EXPECT_EQ(shaInputTooLong, SHA1Input(&ctx, two, 2));
    // The error stays in the context, so a shorter input and the result are refused with the same
    // code.
    EXPECT_EQ(shaInputTooLong, SHA1Input(&ctx, two, 1));
    uint8_t d[20];
    EXPECT_EQ(shaInputTooLong, SHA1Result(&ctx, d));
}

}  // namespace
