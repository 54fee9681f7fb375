// Known answers for the card's cryptography: the simulation's tests build their PIN commands
// with the same functions, so these values pin them to the standards.

#include <gtest/gtest.h>

#include "KvSimCardCrypto.h"
#include "KvSimRecord.h"

namespace KvSim {
namespace {

Bytes FromHexText(const std::string& text) {
    Bytes out;
    EXPECT_TRUE(FromHex(text, &out));
    return out;
}

TEST(CardCryptoTest, Sm4MatchesTheStandardExample) {
    // GB/T 32907 example 1: key and plaintext 0123456789ABCDEFFEDCBA9876543210.
    const Bytes k = FromHexText("0123456789ABCDEFFEDCBA9876543210");
    Key16 key;
    std::copy(k.begin(), k.end(), key.begin());
    Bytes out(16);
    Sm4Ecb(key, true, k.data(), k.size(), out.data());
    EXPECT_EQ(ToHex(out), "681EDF34D206965E86B3E94F536E4246");
    Bytes back(16);
    Sm4Ecb(key, false, out.data(), out.size(), back.data());
    EXPECT_EQ(back, k);
}

TEST(CardCryptoTest, PinKeyIsTheHeadOfSha1) {
    // SHA-1("abc") = A9993E364706816ABA3E25717850C26C9CD0D89D.
    const Key16 key = PinKey(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(ToHex(key.data(), key.size()), "A9993E364706816ABA3E25717850C26C");
}

TEST(CardCryptoTest, MacPadsAndKeepsTheFirstFourBytesOfTheLastBlock) {
    const Bytes k = FromHexText("0123456789ABCDEFFEDCBA9876543210");
    Key16 key;
    std::copy(k.begin(), k.end(), key.begin());
    const uint8_t iv[16] = {};
    // A whole block still gets a padding block: the MAC is taken from the second block.
    Bytes padded = k;
    padded.push_back(0x80);
    padded.resize(32, 0);
    Bytes cbc(32);
    Bytes block(16);
    Sm4Ecb(key, true, padded.data(), 16, cbc.data());
    for (int i = 0; i < 16; ++i) {
        block[i] = cbc[i] ^ padded[16 + i];
    }
    Sm4Ecb(key, true, block.data(), 16, cbc.data() + 16);
    const Mac4 mac = Sm4Mac(key, iv, k.data(), k.size());
    EXPECT_EQ(Bytes(mac.begin(), mac.end()), Bytes(cbc.begin() + 16, cbc.begin() + 20));
    // Its first block with a zero IV is the standard example's cipher block.
    EXPECT_EQ(ToHex(cbc.data(), 16), "681EDF34D206965E86B3E94F536E4246");
}

}  // namespace
}  // namespace KvSim
