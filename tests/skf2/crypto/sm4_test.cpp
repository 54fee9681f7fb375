// SM4 against OpenSSL: the block cipher, ECB and CBC with and without padding at the lengths
// around block boundaries, chaining across calls, and the padding rules.
#include <gtest/gtest.h>

#include "Skf2Ossl.h"
#include "skf2/crypto/Skf2Sm4.h"

using namespace Skf2Test;

namespace {

// One call of ours; `iv` is updated as the call updates it.
Bytes Sm4Run(bool cbc, bool encrypt, const Bytes& in, const Bytes& key, Bytes* iv, bool pad,
             int* rc = nullptr) {
    // Calls the driver twice: first with a null output to learn the size, then with a buffer of
    // that size. This works in CBC only because a size query leaves the IV alone; otherwise the
    // second call would start from the wrong one.
    int len = -1;
    const int pf = pad ? 1 : 0;
    const int n = static_cast<int>(in.size());
    int r = cbc ? (encrypt ? SM4Encrypt_CBC : SM4Decrypt_CBC)(in.data(), n, iv->data(), key.data(),
                                                              nullptr, &len, pf)
                : (encrypt ? SM4Encrypt_ECB : SM4Decrypt_ECB)(in.data(), n, key.data(), nullptr,
                                                              &len, pf);
    Bytes out(len > 0 ? static_cast<size_t>(len) : 0);
    if (r == 0) {
        // This call sets the length again. For padded decryption the first answer is the full
        // input size, and only now is the true length known, for example 29 of 32.
        r = cbc ? (encrypt ? SM4Encrypt_CBC : SM4Decrypt_CBC)(in.data(), n, iv->data(), key.data(),
                                                              out.data(), &len, pf)
                : (encrypt ? SM4Encrypt_ECB : SM4Decrypt_ECB)(in.data(), n, key.data(), out.data(),
                                                              &len, pf);
    }
    // A caller that passes rc judges the status itself; without it a failure is reported here.
    if (rc != nullptr) {
        *rc = r;
    } else {
        EXPECT_EQ(0, r);
    }
    out.resize(r == 0 ? static_cast<size_t>(len) : 0);
    return out;
}

TEST(Skf2Sm4, StandardExample) {
    // GB/T 32907 example 1: key and plaintext 0123456789abcdeffedcba9876543210.
    const Bytes k = Hex("0123456789abcdeffedcba9876543210");
    uint32_t rk[32];
    uint8_t out[16], back[16];
    // The last argument picks the order of the round keys, 0 for encryption and 1 for decryption.
    // SM4 runs the same rounds both ways with the keys reversed, so SMS4Crypt serves for both.
    SMS4KeyExt(k.data(), rk, 0);
    SMS4Crypt(k.data(), out, rk);
    EXPECT_EQ("681edf34d206965e86b3e94f536e4246", ToHex(Bytes(out, out + 16)));
    SMS4KeyExt(k.data(), rk, 1);
    SMS4Crypt(out, back, rk);
    EXPECT_EQ(k, Bytes(back, back + 16));
}

TEST(Skf2Sm4, MatchesOpenSslInBothModes) {
    for (const bool cbc : {false, true}) {
        for (const bool pad : {false, true}) {
            for (const size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 100, 256, 1000}) {
                // Without padding only whole blocks can be processed.
                if (!pad && len % 16 != 0) {
                    continue;
                }
                SCOPED_TRACE(std::string(cbc ? "CBC" : "ECB") + (pad ? " padded " : " ") +
                             std::to_string(len));
                const Bytes key = Random(16), ivStart = Random(16), plain = Random(len);
                const Bytes expected = OsslCipher(cbc ? "SM4-CBC" : "SM4-ECB", key,
                                                  cbc ? ivStart : Bytes(), plain, true, pad);
                Bytes iv = ivStart;
                const Bytes cipher = Sm4Run(cbc, true, plain, key, &iv, pad);
                EXPECT_EQ(ToHex(expected), ToHex(cipher));
                // CBC leaves the last ciphertext block in the IV for the next call. An empty
                // unpadded input has no such block.
                if (cbc && !cipher.empty()) {
                    EXPECT_EQ(Bytes(cipher.end() - 16, cipher.end()), iv);
                }
                // Encryption has moved the IV on, so decryption must start again from the saved
                // one.
                iv = ivStart;
                EXPECT_EQ(ToHex(plain), ToHex(Sm4Run(cbc, false, expected, key, &iv, pad)));
            }
        }
    }
}

// Encryption is split after 32 bytes and decryption after 48, and both must match one pass over
// 96. Padding stays off, since a padded first part would put an extra block in the middle.
TEST(Skf2Sm4, CbcCallsChainThroughTheIv) {
    const Bytes key = Random(16), ivStart = Random(16), plain = Random(96);
    const Bytes whole = OsslCipher("SM4-CBC", key, ivStart, plain, true);
    Bytes iv = ivStart;
    const Bytes first =
        Sm4Run(true, true, Bytes(plain.begin(), plain.begin() + 32), key, &iv, false);
    const Bytes second =
        Sm4Run(true, true, Bytes(plain.begin() + 32, plain.end()), key, &iv, false);
    EXPECT_EQ(whole, Cat(first, second));
    iv = ivStart;
    const Bytes back1 =
        Sm4Run(true, false, Bytes(whole.begin(), whole.begin() + 48), key, &iv, false);
    const Bytes back2 =
        Sm4Run(true, false, Bytes(whole.begin() + 48, whole.end()), key, &iv, false);
    EXPECT_EQ(plain, Cat(back1, back2));
}

TEST(Skf2Sm4, PaddingRules) {
    const Bytes key = Random(16);
    Bytes iv(16);
    // A whole block gains a block of sixteen 0x10 bytes; nothing gains exactly that block.
    const Bytes block = Random(16);
    const Bytes padded = Sm4Run(false, true, block, key, &iv, true);
    ASSERT_EQ(32u, padded.size());
    // ECB enciphers equal blocks to equal output, so the added block can be compared with sixteen
    // 0x10 bytes enciphered alone.
    EXPECT_EQ(Sm4Run(false, true, Bytes(16, 0x10), key, &iv, false),
              Bytes(padded.begin() + 16, padded.end()));
    EXPECT_EQ(Sm4Run(false, true, Bytes(16, 0x10), key, &iv, false),
              Sm4Run(false, true, Bytes(), key, &iv, true));

    // Decryption looks only at the last byte: above 16 fails, 0 drops nothing, other padding
    // bytes are not examined.
    struct Case {
        // The length left is 32 minus the last byte: 0x10 leaves 16, 0x03 leaves 29 and 0x00
        // leaves all 32.
        uint8_t last;
        int rc;
        size_t plainLen;
    } const cases[] = {{0x11, -1, 0}, {0xFF, -1, 0}, {0x00, 0, 32}, {0x10, 0, 16}, {0x03, 0, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.last));
        Bytes plain = Random(32);
        plain[31] = c.last;
        // Enciphered without padding, so the block ends in the chosen byte after random ones. With
        // 0x03, a check of the two bytes before it would almost surely fail.
        const Bytes cipher = Sm4Run(false, true, plain, key, &iv, false);
        int rc = 0;
        const Bytes out = Sm4Run(false, false, cipher, key, &iv, true, &rc);
        EXPECT_EQ(c.rc, rc);
        if (rc == 0) {
            EXPECT_EQ(Bytes(plain.begin(), plain.begin() + c.plainLen), out);
        }
    }
}

TEST(Skf2Sm4, SizeQueriesAndRefusals) {
    const Bytes key = Random(16), in = Random(40);
    uint8_t iv[16] = {};
    int len = 0;
    EXPECT_EQ(0, SM4Encrypt_ECB(in.data(), 40, key.data(), nullptr, &len, 1));
    // 40 rounds up to 48, and 32 gains a whole block and also gives 48.
    EXPECT_EQ(48, len);
    EXPECT_EQ(0, SM4Encrypt_CBC(in.data(), 32, iv, key.data(), nullptr, &len, 1));
    EXPECT_EQ(48, len);
    EXPECT_EQ(0, SM4Decrypt_ECB(in.data(), 32, key.data(), nullptr, &len, 1));
    // How much padding will go is unknown before deciphering, so the query returns the input size
    // as an upper limit.
    EXPECT_EQ(32, len);
    EXPECT_EQ(Bytes(16, 0), Bytes(iv, iv + 16)) << "a size query leaves the IV alone";

    uint8_t out[64];
    EXPECT_EQ(-1, SM4Encrypt_ECB(in.data(), 40, key.data(), out, &len, 0));
    EXPECT_EQ(-1, SM4Decrypt_ECB(in.data(), 40, key.data(), out, &len, 1));
    // A padded ciphertext has at least one block, so an empty one is refused.
    EXPECT_EQ(-1, SM4Decrypt_CBC(in.data(), 0, iv, key.data(), out, &len, 1));
    // -16 is a multiple of 16, so the check for whole blocks alone would let it through.
    EXPECT_EQ(-1, SM4Encrypt_ECB(in.data(), -16, key.data(), out, &len, 0));
    EXPECT_EQ(-1, SM4Encrypt_ECB(in.data(), 16, nullptr, out, &len, 0));
    EXPECT_EQ(-1, SM4Encrypt_CBC(in.data(), 16, nullptr, key.data(), out, &len, 0));
    EXPECT_EQ(-1, SM4Decrypt_CBC(in.data(), 16, nullptr, key.data(), out, &len, 0));
    EXPECT_EQ(-1, SM4Encrypt_ECB(nullptr, 16, key.data(), out, &len, 0));
}

TEST(Skf2Sm4, WorksInPlace) {
    const Bytes key = Random(16), ivStart = Random(16), plain = Random(64);
    Bytes buf = plain;
    // 64 bytes with padding become 80, so the buffer has to grow before the call writes into it.
    buf.resize(80);
    Bytes iv = ivStart;
    int len = 0;
    ASSERT_EQ(0, SM4Encrypt_CBC(buf.data(), 64, iv.data(), key.data(), buf.data(), &len, 1));
    ASSERT_EQ(80, len);
    EXPECT_EQ(OsslCipher("SM4-CBC", key, ivStart, plain, true, true), buf);
    iv = ivStart;
    // In place, each ciphertext block has to be kept before its plaintext overwrites it, because
    // the next block is XORed with it.
    ASSERT_EQ(0, SM4Decrypt_CBC(buf.data(), 80, iv.data(), key.data(), buf.data(), &len, 1));
    ASSERT_EQ(64, len);
    EXPECT_EQ(plain, Bytes(buf.begin(), buf.begin() + 64));
}

}  // namespace
