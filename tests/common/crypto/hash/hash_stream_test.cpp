// Incremental feeding and agreement with OpenSSL's digests.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "HashTestUtil.h"
#include "crypto/hash/KvHash.h"

namespace {

using namespace hashtest;

// The digest must not depend on how the message is divided. The cuts run from 0 to the full
// length, so the first or the last piece may be empty.
TEST(HashStream, SplitAtEveryPointAroundTheBlock) {
    for (const HashName& h : HashingIds()) {
        SCOPED_TRACE(testing::Message() << std::hex << h.id);
        const uint32_t block = BlockSize(h.id);
        const Bytes msg = Pattern(2 * block + 3, h.id);
        const Bytes whole = Digest(h.id, msg);
        for (size_t cut = 0; cut <= msg.size(); ++cut) {
            ASSERT_EQ(whole, DigestPieces(h.id, msg, {cut})) << cut;
        }
        // Three pieces straddling the first block end in every way.
        for (size_t a = block - 2; a <= block + 2; ++a) {
            for (size_t b = a; b <= block + 4; ++b) {
                ASSERT_EQ(whole, DigestPieces(h.id, msg, {a, b})) << a << "," << b;
            }
        }
        // Cuts at 1, 2 and so on up to the length less one make every piece a single byte.
        std::vector<size_t> bytewise;
        for (size_t i = 1; i < msg.size(); ++i) {
            bytewise.push_back(i);
        }
        EXPECT_EQ(whole, DigestPieces(h.id, msg, bytewise));
    }
}

// With 64-byte blocks, 2 * block - 9 = 119 leaves 55 bytes in the last block, the most that fit
// with the 0x80 byte and the 8-byte length; 120 forces one more block. Messages are random on
// every run, and a failure prints the length and digests but not the message.
TEST(HashStream, AgreesWithOpenSslOnRandomLengths) {
    for (const HashName& h : HashingIds()) {
        if (h.evp == nullptr) {
            continue;
        }
        SCOPED_TRACE(h.evp);
        const uint32_t block = BlockSize(h.id);
        // Lengths at the padding edges (a block less one and two bytes, whole blocks), then
        // random ones.
        std::vector<size_t> lengths = {
            0, 1, block - 2, block - 1, block, block + 1, 2 * block - 9, 2 * block - 8, 2 * block};
        for (int i = 0; i < 40; ++i) {
            uint16_t r = 0;
            RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
            // The remainder gives lengths from 0 to 1000.
            lengths.push_back(r % 1001);
        }
        for (size_t n : lengths) {
            Bytes msg(n);
            RAND_bytes(msg.data(), static_cast<int>(n));
            ASSERT_EQ(Hex(EvpDigest(h.evp, msg)), Hex(Digest(h.id, msg))) << n;
        }
    }
}

}  // namespace
