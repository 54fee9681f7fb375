// The exported SM4 against OpenSSL's EVP: block modes without padding, and the padded forms
// (in memory and on files) at every padding edge, with their refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "gm/sm4/gm_sm4.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::FromHex;

const Bytes kKey = FromHex("0123456789abcdeffedcba9876543210");
const Bytes kIv = FromHex("a3b1c2d4e5f60718293a4b5c6d7e8f90");

// Repeatable filler: 3, 10, 17 and so on modulo 256.
Bytes Seq(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return b;
}

// OpenSSL's SM4: padding on is PKCS#7.
Bytes Evp(bool cbc, bool encrypt, bool padding, const Bytes& in, const Bytes& key = kKey) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                                   cbc ? kIv.data() : nullptr, encrypt ? 1 : 0));
    // OpenSSL pads by default, so padding has to be switched off for the raw block modes. Without
    // it, input that is not whole blocks makes the final call fail.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // Padding can add a whole block, as 16 bytes become 32, so the buffer has 16 bytes to spare
    // and is cut to the written length at the end.
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    // The final call writes behind the n bytes already produced. With padding off it adds nothing
    // and m stays 0.
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// There is no length argument for the output, so out must already have room for the padded size,
// the input rounded up to the next whole block beyond it.
uint32_t Encrypt(bool cbc, const Bytes& plain, uint8_t* out) {
    const uint32_t n = static_cast<uint32_t>(plain.size());
    return cbc ? PTX_Sm4CbcEncryptWithAutoPadding(plain.data(), n, kIv.data(), kKey.data(), out)
               : PTX_Sm4EncryptWithAutoPadding(plain.data(), n, kKey.data(), out);
}

// out may be null to ask for the plain length alone. The key is a parameter so that a test can
// decrypt with the wrong one.
uint32_t Decrypt(bool cbc, const Bytes& cipher, uint8_t* out, uint32_t* len,
                 const Bytes& key = kKey) {
    const uint32_t n = static_cast<uint32_t>(cipher.size());
    return cbc ? PTX_Sm4CbcDecryptWithAutoRemovePadding(cipher.data(), n, kIv.data(), key.data(),
                                                        out, len)
               : PTX_Sm4DecryptWithAutoRemovePadding(cipher.data(), n, key.data(), out, len);
}

uint32_t EncryptFile(bool cbc, const Bytes& plain, const std::string& path) {
    const uint32_t n = static_cast<uint32_t>(plain.size());
    return cbc ? PTX_CreateSm4CbcEncryptFileWithAutoPadding(plain.data(), n, kIv.data(),
                                                            kKey.data(), path.c_str())
               : PTX_CreateSm4EncryptFileWithAutoPadding(plain.data(), n, kKey.data(),
                                                         path.c_str());
}

uint32_t DecryptFile(bool cbc, const std::string& path, uint8_t* out, uint32_t* len) {
    return cbc ? PTX_Sm4CbcDecryptFileWithAutoRemovePadding(path.c_str(), kIv.data(), kKey.data(),
                                                            out, len)
               : PTX_Sm4DecryptFileWithAutoRemovePadding(path.c_str(), kKey.data(), out, len);
}

TEST(PtxSm4, PaddedModesMatchOpenSslAtEveryPaddingEdge) {
    ptx_test::TempDir dir;
    for (bool cbc : {false, true}) {
        // The lengths sit around block limits: 15 is padded to 16, while 16 gains a full block and
        // becomes 32. Length 0 still gives one block that is all padding.
        for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 255, 1000}) {
            SCOPED_TRACE(std::string(cbc ? "CBC " : "ECB ") + std::to_string(n));
            const Bytes plain = Seq(n);
            const Bytes expected = Evp(cbc, true, true, plain);
            // The function has ECB in its name, but the padded length is the same for CBC and the
            // test uses it for both.
            ASSERT_EQ(expected.size(), PTX_ComputeSm4EcbCipherLen(static_cast<uint32_t>(n)));
            Bytes cipher(expected.size());
            ASSERT_EQ(0u, Encrypt(cbc, plain, cipher.data()));
            EXPECT_EQ(expected, cipher);

            // An arbitrary value, so that a match with n proves the length query wrote it, also
            // for n = 0.
            uint32_t len = 12345;
            ASSERT_EQ(0u, Decrypt(cbc, cipher, nullptr, &len));
            EXPECT_EQ(n, len);
            // At least one byte is padding, so the text takes at most one byte less than the
            // cipher. For n = 15 this buffer is exactly full, and writing the padding out as well
            // would overrun it.
            Bytes back(cipher.size() - 1, 0xEE);
            ASSERT_EQ(0u, Decrypt(cbc, cipher, back.data(), &len));
            EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + len));

            // The same file is written again in each round, so earlier content must be replaced.
            // The change from ECB with 1008 bytes to CBC with 16 would expose a leftover tail.
            const std::string file = dir.File("cipher.bin");
            ASSERT_EQ(0u, EncryptFile(cbc, plain, file));
            EXPECT_EQ(expected, ptx_test::ReadFileBytes(file));
            Bytes fromFile(cipher.size() - 1);
            ASSERT_EQ(0u, DecryptFile(cbc, file, fromFile.data(), &len));
            EXPECT_EQ(plain, Bytes(fromFile.begin(), fromFile.begin() + len));
        }
    }
}

TEST(PtxSm4, BlockModesMatchOpenSsl) {
    // GB/T 32907 example: the key encrypts itself.
    Bytes block(16);
    ASSERT_EQ(0u, PTX_sm4_encrypt(kKey.data(), 16, kKey.data(), block.data()));
    EXPECT_EQ(FromHex("681edf34d206965e86b3e94f536e4246"), block);
    // A length of 0 is a whole number of blocks and succeeds with no output. 48 bytes cover the
    // chaining across three blocks.
    for (size_t n : {0, 16, 48}) {
        SCOPED_TRACE(n);
        const Bytes plain = Seq(n);
        Bytes ecb(n), cbc(n), back(n);
        ASSERT_EQ(0u,
                  PTX_sm4_encrypt(plain.data(), static_cast<uint32_t>(n), kKey.data(), ecb.data()));
        EXPECT_EQ(Evp(false, true, false, plain), ecb);
        ASSERT_EQ(0u,
                  PTX_sm4_decrypt(ecb.data(), static_cast<uint32_t>(n), kKey.data(), back.data()));
        EXPECT_EQ(plain, back);
        // A copy of the IV goes into both CBC calls and is compared with kIv at the end, so a call
        // that carried its chaining value back to the caller would be caught.
        const Bytes iv = kIv;
        ASSERT_EQ(0u, PTX_sm4_cbc_encrypt(plain.data(), static_cast<uint32_t>(n), iv.data(),
                                          kKey.data(), cbc.data()));
        EXPECT_EQ(Evp(true, true, false, plain), cbc);
        ASSERT_EQ(0u, PTX_sm4_cbc_decrypt(cbc.data(), static_cast<uint32_t>(n), iv.data(),
                                          kKey.data(), back.data()));
        EXPECT_EQ(plain, back);
        EXPECT_EQ(kIv, iv);
    }
    // CBC with an all-zero IV starts as ECB.
    const Bytes zeroIv(16, 0), plain = Seq(32);
    Bytes ecb(32), cbc(32);
    ASSERT_EQ(0u, PTX_sm4_encrypt(plain.data(), 32, kKey.data(), ecb.data()));
    ASSERT_EQ(0u, PTX_sm4_cbc_encrypt(plain.data(), 32, zeroIv.data(), kKey.data(), cbc.data()));
    EXPECT_EQ(Bytes(ecb.begin(), ecb.begin() + 16), Bytes(cbc.begin(), cbc.begin() + 16));
    // From the second block on CBC mixes in the previous cipher block, so the two modes have to
    // part here. Equality would mean that the chaining is missing.
    EXPECT_NE(Bytes(ecb.begin() + 16, ecb.end()), Bytes(cbc.begin() + 16, cbc.end()));
}

TEST(PtxSm4, LengthsThatAreNotWholeBlocks) {
    const Bytes data = Seq(17);
    Bytes out(32);
    uint32_t len = 99;
    EXPECT_EQ(24u, PTX_sm4_encrypt(data.data(), 17, kKey.data(), out.data()));
    EXPECT_EQ(24u, PTX_sm4_decrypt(data.data(), 17, kKey.data(), out.data()));
    EXPECT_EQ(24u, PTX_sm4_cbc_encrypt(data.data(), 17, kIv.data(), kKey.data(), out.data()));
    EXPECT_EQ(24u, PTX_sm4_cbc_decrypt(data.data(), 17, kIv.data(), kKey.data(), out.data()));
    EXPECT_EQ(24u, Decrypt(false, data, out.data(), &len));
    EXPECT_EQ(24u, Decrypt(true, data, out.data(), &len));
    // Both padded decryptions were refused above, and neither may touch the length on failure.
    EXPECT_EQ(99u, len);
    // Padding always adds something, so 0xFFFFFFF0 would become 2^32, which 32 bits cannot hold,
    // and 0 is returned. One byte less is the longest input with a valid size.
    EXPECT_EQ(0u, PTX_ComputeSm4EcbCipherLen(0xFFFFFFF0u));
    EXPECT_EQ(0xFFFFFFF0u, PTX_ComputeSm4EcbCipherLen(0xFFFFFFEFu));
}

TEST(PtxSm4, BadPaddingIsRefusedWithoutOutput) {
    // A pad byte must lie between 1 and 16 and be repeated that many times. The first two cases
    // miss the range on either side; the third ends in 04 but its last four bytes are 0c 04 03 04.
    const struct {
        const char* name;
        Bytes lastBlock;  // the decrypted last block
    } cases[] = {
        {"last byte 0", FromHex("000102030405060708090a0b0c0d0e00")},
        {"last byte 17", FromHex("000102030405060708090a0b0c0d0e11")},
        {"pad bytes differ", FromHex("000102030405060708090a0b0c040304")},
    };
    for (bool cbc : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(cbc ? "CBC " : "ECB ") + c.name);
            Bytes plain = Seq(32);
            std::copy(c.lastBlock.begin(), c.lastBlock.end(), plain.begin() + 16);
            // Encrypted with padding off, so the crafted block stays the last one and no valid
            // padding is added after it.
            const Bytes cipher = Evp(cbc, true, false, plain);
            Bytes out(31, 0xEE);
            uint32_t len = 99;
            EXPECT_EQ(58u, Decrypt(cbc, cipher, out.data(), &len));
            // Length and buffer both keep their old values, so the padding has to be checked
            // before anything is handed out.
            EXPECT_EQ(99u, len);
            EXPECT_EQ(Bytes(31, 0xEE), out);
        }
        SCOPED_TRACE(cbc ? "CBC" : "ECB");
        // A wrong key decrypts to noise whose last byte is no pad here.
        Bytes cipher(32);
        ASSERT_EQ(0u, Encrypt(cbc, Seq(20), cipher.data()));
        uint32_t len = 0;
        // The outcome is fixed by this key, IV and text. Other values could by chance decrypt to
        // valid padding, about once in 256, so changing any of them may break this check.
        EXPECT_EQ(58u,
                  Decrypt(cbc, cipher, nullptr, &len, FromHex("00112233445566778899aabbccddeeff")));
        // An empty input passes the whole-block rule but cannot hold any padding, hence 58 and not
        // 24.
        EXPECT_EQ(58u, Decrypt(cbc, Bytes{}, nullptr, &len));
    }
}

TEST(PtxSm4, FileFailures) {
    ptx_test::TempDir dir;
    const Bytes plain = Seq(10);
    uint32_t len = 0;
    Bytes out(64);
    for (bool cbc : {false, true}) {
        SCOPED_TRACE(cbc ? "CBC" : "ECB");
        // The directory none does not exist, so the file cannot be created.
        EXPECT_EQ(2u, EncryptFile(cbc, plain, dir.File("none/c.bin")));
        EXPECT_EQ(2u, DecryptFile(cbc, dir.File("missing.bin"), out.data(), &len));
        const std::string big = dir.File("big.bin");
        ptx_test::WriteFileBytes(big, {});
        // Sets the size to 2^28 + 1 bytes without writing any data. That is no multiple of 16
        // either, so the answer 2 instead of 24 shows that the size limit is checked first.
        ASSERT_EQ(0, truncate(big.c_str(), 268435457));
        EXPECT_EQ(2u, DecryptFile(cbc, big, out.data(), &len));
        const std::string empty = dir.File("empty.bin");
        ptx_test::WriteFileBytes(empty, {});
        // An empty file opens and reads without trouble and then fails as an empty cipher does in
        // memory, so 58 and not 2.
        EXPECT_EQ(58u, DecryptFile(cbc, empty, out.data(), &len));
        // The empty path could not be opened, which would give 2. The 1 shows that the null
        // arguments are refused before the file is tried.
        EXPECT_EQ(1u, DecryptFile(cbc, std::string(), nullptr, nullptr));
    }
    EXPECT_EQ(1u, PTX_Sm4DecryptFileWithAutoRemovePadding(nullptr, kKey.data(), out.data(), &len));
    EXPECT_EQ(1u,
              PTX_Sm4CbcEncryptWithAutoPadding(plain.data(), 10, nullptr, kKey.data(), out.data()));
}

}  // namespace
