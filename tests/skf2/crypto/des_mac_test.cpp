// DES, triple DES and the secure-messaging MAC against OpenSSL.
#include <gtest/gtest.h>

#include "skf2/crypto/Skf2Des.h"
#include "skf2/crypto/Skf2Mac.h"
#include "Skf2Ossl.h"

using namespace Skf2Test;

namespace {

// The output starts as 0xEE in each byte, so a byte the driver leaves unwritten shows up in the
// result; EdgeCases depends on this for the tail of a 12-byte input. The status is checked with
// EXPECT because the ASSERT macros need a function that returns void.
Bytes Ours(const Bytes& in, const Bytes& key, bool encrypt) {
    Bytes out(in.size(), 0xEE);
    const int rc = (encrypt ? DesOpt : DeDesOpt)(in.data(), static_cast<int>(in.size()), out.data(),
                                                 key.data(), static_cast<int>(key.size()));
    EXPECT_EQ(0, rc);
    return out;
}

// The key length alone picks the algorithm: 8 bytes give single DES, 16 two-key triple DES and 24
// three-key triple DES.
TEST(Skf2Des, MatchesOpenSslForEveryKeyLength) {
    struct Case {
        size_t keyLen;
        const char* ossl;
    } const cases[] = {{8, "DES-ECB"}, {16, "DES-EDE-ECB"}, {24, "DES-EDE3-ECB"}};
    for (const Case& c : cases) {
        for (const size_t blocks : {1, 2, 5}) {
            SCOPED_TRACE(std::string(c.ossl) + " blocks " + std::to_string(blocks));
            const Bytes key = Random(c.keyLen);
            const Bytes plain = Random(8 * blocks);
            const Bytes cipher = OsslCipher(c.ossl, key, {}, plain, true);
            // A wrong size means that the reference itself failed, so the test stops before it
            // blames the driver.
            ASSERT_EQ(plain.size(), cipher.size()) << "OpenSSL refused " << c.ossl;
            EXPECT_EQ(cipher, Ours(plain, key, true));
            // Decryption starts from OpenSSL's ciphertext, not from ours, so two errors that
            // cancel each other out cannot pass.
            EXPECT_EQ(plain, Ours(cipher, key, false));
        }
    }
}

TEST(Skf2Des, SingleBlockFunctions) {
    for (int round = 0; round < 20; ++round) {
        const Bytes key = Random(8), in = Random(8);
        Bytes out(8), back(8);
        MURN_IFD_Des(in.data(), out.data(), key.data());
        EXPECT_EQ(OsslCipher("DES-ECB", key, {}, in, true), out);
        MURN_IFD_DeDes(out.data(), back.data(), key.data());
        EXPECT_EQ(in, back);
    }
    // Parity bits do not count.
    Bytes key = Hex("0123456789abcdef"), flipped = key;
    for (uint8_t& b : flipped) {
        // DES uses 56 of the 64 key bits and leaves out the low bit of each byte. The flip turns
        // 0x01 into 0x00 and 0x23 into 0x22, yet the ciphertext must stay the same.
        b ^= 1;
    }
    const Bytes in = Random(8);
    Bytes a(8), b(8);
    MURN_IFD_Des(in.data(), a.data(), key.data());
    MURN_IFD_Des(in.data(), b.data(), flipped.data());
    EXPECT_EQ(a, b);
}

TEST(Skf2Des, EdgeCases) {
    const Bytes k8 = Random(8);
    // Twelve bytes are one whole block and four bytes left over.
    const Bytes plain = Random(12);
    // Equal halves of a two-key key give single DES.
    EXPECT_EQ(Ours(Bytes(plain.begin(), plain.begin() + 8), k8, true),
              Ours(Bytes(plain.begin(), plain.begin() + 8), Cat(k8, k8), true));
    // A trailing partial block is neither enciphered nor written.
    const Bytes out = Ours(plain, k8, true);
    EXPECT_EQ(OsslCipher("DES-ECB", k8, {}, Bytes(plain.begin(), plain.begin() + 8), true),
              Bytes(out.begin(), out.begin() + 8));
    // Bytes 8 to 11 still hold the fill from Ours, although the call returned 0.
    EXPECT_EQ(Bytes(4, 0xEE), Bytes(out.begin() + 8, out.end()));

    uint8_t buf[8] = {};
    // These lengths lie around the accepted 8, 16 and 24. The key buffer has 32 bytes, so even the
    // longest length stays inside it.
    for (const int keyLen : {0, 7, 9, 15, 17, 32}) {
        SCOPED_TRACE(keyLen);
        const Bytes key(32, 1);
        EXPECT_EQ(-1, DesOpt(buf, 8, buf, key.data(), keyLen));
        EXPECT_EQ(-1, DeDesOpt(buf, 8, buf, key.data(), keyLen));
    }
    EXPECT_EQ(-1, DesOpt(nullptr, 8, buf, k8.data(), 8));
    EXPECT_EQ(-1, DesOpt(buf, 8, nullptr, k8.data(), 8));
    EXPECT_EQ(-1, DesOpt(buf, 8, buf, nullptr, 8));
}

// The reference MAC: DES-CBC under key bytes 0..7 with block 0 as the IV over the further
// blocks, then for a 16-byte key D(K2) and E(K1) on the last value.
Bytes ReferenceMac(const Bytes& data, const Bytes& key) {
    // Rounds down to whole blocks, 15 to 8 and 127 to 120, so a partial block at the end has no
    // effect on the MAC.
    const size_t whole = data.size() / 8 * 8;
    const Bytes k1(key.begin(), key.begin() + 8);
    // The data must have at least 8 bytes. With exactly one block and an 8-byte key no cipher
    // runs, and the result is the first four data bytes.
    Bytes value(data.begin(), data.begin() + 8);
    if (whole > 8) {
        const Bytes cbc =
            OsslCipher("DES-CBC", k1, value, Bytes(data.begin() + 8, data.begin() + whole), true);
        // The last CBC block depends on all the blocks before it, so it alone is carried on.
        value.assign(cbc.end() - 8, cbc.end());
    }
    // After CBC has ended with E(K1), these two steps make the last block a two-key triple DES. A
    // 24-byte key skips them and uses its first 8 bytes only.
    if (key.size() == 16) {
        value = OsslCipher("DES-ECB", Bytes(key.begin() + 8, key.end()), {}, value, false);
        value = OsslCipher("DES-ECB", k1, {}, value, true);
    }
    return Bytes(value.begin(), value.begin() + 4);
}

TEST(Skf2Mac, MatchesTheReference) {
    for (const size_t keyLen : {8, 16, 24}) {
        // Length 8 leaves nothing for CBC, 15 and 127 end in a partial block, and 128 is the
        // longest input accepted, since 129 is refused below.
        for (const size_t len : {8, 15, 16, 24, 40, 127, 128}) {
            SCOPED_TRACE("key " + std::to_string(keyLen) + " data " + std::to_string(len));
            const Bytes key = Random(keyLen), data = Random(len);
            Bytes mac(4);
            ASSERT_EQ(0, MacOpt(data.data(), static_cast<int>(len), mac.data(), key.data(),
                                static_cast<int>(keyLen)));
            EXPECT_EQ(ReferenceMac(data, key), mac);
        }
    }
}

// Checks the chaining without ReferenceMac: with block 0 as the IV, CBC over block 1 is one DES
// call on the XOR of the two blocks.
TEST(Skf2Mac, TwoBlocksUnderAnEightByteKey) {
    const Bytes key = Random(8), data = Random(16);
    Bytes x(8);
    for (int i = 0; i < 8; ++i) {
        x[i] = data[i] ^ data[8 + i];
    }
    const Bytes expected = OsslCipher("DES-ECB", key, {}, x, true);
    Bytes mac(4);
    ASSERT_EQ(0, MacOpt(data.data(), 16, mac.data(), key.data(), 8));
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 4), mac);
}

TEST(Skf2Mac, RefusesWhatItCannotMac) {
    const Bytes key = Random(16), data = Random(129);
    uint8_t mac[4];
    EXPECT_EQ(-1, MacOpt(data.data(), 129, mac, key.data(), 16));
    // Seven bytes hold no whole block to start the chain from.
    EXPECT_EQ(-1, MacOpt(data.data(), 7, mac, key.data(), 16));
    EXPECT_EQ(-1, MacOpt(data.data(), 16, mac, key.data(), 7));
    EXPECT_EQ(-1, MacOpt(nullptr, 16, mac, key.data(), 16));
    EXPECT_EQ(-1, MacOpt(data.data(), 16, nullptr, key.data(), 16));
    EXPECT_EQ(-1, MacOpt(data.data(), 16, mac, nullptr, 16));
}

}  // namespace
