// The kit's host utilities: base64 against RFC 4648, padding, SM4-ECB against OpenSSL (its
// library for buffers, its command for files), host files, ASN.1 times, code pages and the small
// helpers.

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "KitScratch.h"
#include "KvTestWait.h"
#include "base/drav_c_codes.h"
#include "util/drav_c_utils.h"

namespace {

using Bytes = std::vector<unsigned char>;
using KitTest::CKitScratch;
using KitTest::Hex;
using KitTest::Unhex;

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Random(size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// OpenSSL's SM4-ECB with its standard padding, or without.
Bytes OpensslSm4(bool encrypt, const Bytes& key, const Bytes& in, bool padding) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds at most one block of 16 bytes, so 32 spare bytes cover what the update and the
    // final step write.
    Bytes out(in.size() + 32);
    int n = 0;
    int last = 0;
    EVP_CipherInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + last));
    return out;
}

// Serves as key and, in the standard SM4 vector below, as plaintext too.
const Bytes kKey = B(Unhex("0123456789abcdeffedcba9876543210"));

TEST(Base64, RfcVectorsBothWays) {
    const struct {
        const char* plain;
        const char* text;
    } cases[] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    // The lengths 1 to 6 go twice through the three remainders by 3: "f" ends in two '=', "fo" in
    // one and "foo" in none. Both directions allocate their result, which the caller frees with
    // OPENSSL_free.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        char* text = nullptr;
        ASSERT_EQ(drav_c_utils_hex2b64(reinterpret_cast<const unsigned char*>(c.plain),
                                       static_cast<uint32_t>(strlen(c.plain)), &text),
                  0);
        EXPECT_STREQ(text, c.text);
        OPENSSL_free(text);
        unsigned char* data = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(drav_c_utils_b64tohex(c.text, &data, &length), 0);
        // The length comes back separately, so the string is built from it and not from a
        // terminator.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), c.plain);
        OPENSSL_free(data);
    }
}

TEST(Base64, MalformedAndEmptyTexts) {
    const struct {
        const char* text;
        int decoded;  // l_base64_decode's result
    } cases[] = {{"", 0}, {"QQ=", -1}, {"Q===", -1}, {"%%%%", -1}, {"QUJD\nRA==", -1}};
    // The cases are an empty text, a length that is no multiple of four, three padding signs,
    // characters outside the alphabet and a line break inside. The empty text is 0 for
    // l_base64_decode yet an error for the two functions built for callers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char* data = nullptr;
        EXPECT_EQ(l_base64_decode(c.text, &data), c.decoded);
        EXPECT_EQ(data, nullptr);
        uint32_t length = 0;
        EXPECT_EQ(drav_c_utils_b64tohex(c.text, &data, &length), -1);
        EXPECT_EQ(drav_c_utils_b64tohex2(c.text, nullptr, &length), DRAV_E_BASE64_DECODE);
    }
    // An invalid pointer as a starting value shows that the function itself sets the output to
    // null when it refuses; it must never be dereferenced.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(drav_c_utils_hex2b64(reinterpret_cast<const unsigned char*>("x"), 0, &text), -1);
    EXPECT_EQ(text, nullptr);
}

TEST(Base64, DecodeIntoCallersBufferByTheOutputRule) {
    // The rule in three steps: a null buffer asks for the length, a short buffer is refused with
    // the needed length and left untouched, and a large enough one is filled. "AQID" stands for
    // the three bytes 1, 2, 3.
    uint32_t length = 0;
    EXPECT_EQ(drav_c_utils_b64tohex2("AQID", nullptr, &length), 0u);
    EXPECT_EQ(length, 3u);
    unsigned char buffer[3] = {};
    length = 2;
    EXPECT_EQ(drav_c_utils_b64tohex2("AQID", buffer, &length), DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer[0], 0);
    length = 3;
    EXPECT_EQ(drav_c_utils_b64tohex2("AQID", buffer, &length), 0u);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
}

TEST(Hex, UpperCaseDigitsWithoutTerminator) {
    const unsigned char data[] = {0x00, 0xAB, 0xFF};
    char text[8];
    std::memset(text, '#', sizeof(text));
    // Three bytes need six digits, so 5 is one short. In the second call the count becomes 6, and
    // the seventh character is still the '#' filled in before, which shows that no terminator is
    // written.
    uint32_t capacity = 5;
    EXPECT_EQ(drav_c_utils_hex2ascii(data, 3, text, &capacity), DRAV_E_BUFFER_TOO_SMALL);
    capacity = sizeof(text);
    EXPECT_EQ(drav_c_utils_hex2ascii(data, 3, text, &capacity), 0u);
    EXPECT_EQ(capacity, 6u);
    EXPECT_EQ(std::string(text, 7), "00ABFF#");
}

TEST(Padding, AddedAndRemoved) {
    const struct {
        size_t length;
        uint32_t padded;
    } adds[] = {{0, 16}, {5, 16}, {15, 16}, {16, 32}, {17, 32}};
    for (const auto& c : adds) {
        SCOPED_TRACE(c.length);
        const Bytes data = Random(c.length);
        unsigned char* padded = nullptr;
        uint32_t paddedLength = 0;
        ASSERT_EQ(drav_c_utils_add_P5_padding(data.data(), static_cast<uint32_t>(data.size()),
                                              &padded, &paddedLength),
                  0u);
        ASSERT_EQ(paddedLength, c.padded);
        // Each padding byte holds the number of bytes added: a length of 5 gets 11 bytes of value
        // 11, and a whole block of 16 gets 16 more. At least one byte is added, so removal is
        // never ambiguous.
        const unsigned char pad = static_cast<unsigned char>(c.padded - c.length);
        for (uint32_t i = static_cast<uint32_t>(c.length); i < paddedLength; ++i) {
            EXPECT_EQ(padded[i], pad);
        }
        unsigned char* plain = nullptr;
        uint32_t plainLength = 0;
        ASSERT_EQ(drav_c_utils_del_P5_padding(padded, paddedLength, &plain, &plainLength), 0u);
        EXPECT_EQ(Bytes(plain, plain + plainLength), data);
        // This function works out the length without making a copy and must agree with the removal
        // above.
        EXPECT_EQ(drav_c_utils_getPlaintextLengthFromPadding(padded, paddedLength), c.length);
        OPENSSL_free(padded);
        OPENSSL_free(plain);
    }
}

TEST(Padding, MalformedPaddingRefused) {
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"pad 0x11", Bytes(16, 0x11)},
        {"pad 0", Bytes(16, 0x00)},
        {"pad longer than data", Bytes{5, 5, 5}},
        {"pad bytes differ", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 3, 2, 3}},
        {"empty", Bytes{}},
    };
    // A pad must be 1 to 16, no longer than the data, and repeated in all its bytes. So 17, 0, and
    // 5 in three bytes are refused, as is a last byte 3 whose neighbour is 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char* plain = nullptr;
        uint32_t plainLength = 0;
        EXPECT_EQ(drav_c_utils_del_P5_padding(c.block.data(), static_cast<uint32_t>(c.block.size()),
                                              &plain, &plainLength),
                  DRAV_E_PADDING);
        // No buffer is handed out on failure, so there is nothing for the caller to free.
        EXPECT_EQ(plain, nullptr);
    }
}

TEST(Sm4, StandardVectorAndOpensslAgree) {
    Bytes out(16);
    uint32_t outLength = 16;
    ASSERT_EQ(drav_c_utils_encryptNoPading(0x401, kKey.data(), 16, kKey.data(), 16, out.data(),
                                           &outLength),
              0u);
    EXPECT_EQ(Hex(std::string(out.begin(), out.end())), "681edf34d206965e86b3e94f536e4246");
    // The sizes lie on both sides of a block edge and well beyond it: 15 bytes encrypt to 16, 16
    // to 32 and 100 to 112.
    for (size_t n : {1, 15, 16, 17, 100, 4096}) {
        SCOPED_TRACE(n);
        const Bytes data = Random(n);
        const Bytes key = Random(16);
        Bytes cipher(n + 16);
        uint32_t cipherLength = static_cast<uint32_t>(cipher.size());
        ASSERT_EQ(drav_c_utils_encrypt(0x401, data.data(), static_cast<uint32_t>(n), key.data(), 16,
                                       cipher.data(), &cipherLength),
                  0u);
        cipher.resize(cipherLength);
        EXPECT_EQ(cipher, OpensslSm4(true, key, data, true));
        // The plaintext is shorter than the ciphertext, so a buffer of the ciphertext's size is
        // enough; the call reports the true length.
        Bytes plain(cipherLength);
        uint32_t plainLength = cipherLength;
        ASSERT_EQ(drav_c_utils_decrypt(0x401, cipher.data(), cipherLength, key.data(), 16,
                                       plain.data(), &plainLength),
                  0u);
        plain.resize(plainLength);
        EXPECT_EQ(plain, data);

        // The lengths told before anything is written, and both directions in place.
        uint32_t told = 0;
        ASSERT_EQ(drav_c_utils_encryptedLength(data.data(), static_cast<uint32_t>(n), key.data(),
                                               16, &told),
                  0u);
        EXPECT_EQ(told, cipher.size());
        ASSERT_EQ(drav_c_utils_decryptedLength(cipher.data(), cipherLength, key.data(), 16, &told),
                  0u);
        EXPECT_EQ(told, n);
        Bytes inPlace = data;
        // Enlarged to the ciphertext's size so that the padding has room behind the data, while n
        // is still passed as the input length.
        inPlace.resize(cipher.size());
        uint32_t inPlaceLength = static_cast<uint32_t>(inPlace.size());
        ASSERT_EQ(drav_c_utils_encrypt(0x401, inPlace.data(), static_cast<uint32_t>(n), key.data(),
                                       16, inPlace.data(), &inPlaceLength),
                  0u);
        EXPECT_EQ(inPlace, cipher);
        ASSERT_EQ(drav_c_utils_decrypt(0x401, inPlace.data(), inPlaceLength, key.data(), 16,
                                       inPlace.data(), &inPlaceLength),
                  0u);
        inPlace.resize(inPlaceLength);
        EXPECT_EQ(inPlace, data);
    }
}

TEST(Sm4, RefusedInputs) {
    Bytes out(64);
    const Bytes data = Random(32);
    const struct {
        const char* name;
        const unsigned char* input;
        uint32_t length;
        uint32_t keyLength;
        uint32_t capacity;
        uint32_t noPadding;  // drav_c_utils_encryptNoPading's result
    } cases[] = {
        {"null input", nullptr, 16, 16, 64, DRAV_E_INVALID_ARGUMENT},
        {"empty input", data.data(), 0, 16, 64, DRAV_E_INVALID_ARGUMENT},
        {"key of 15 bytes", data.data(), 16, 15, 64, DRAV_E_INVALID_ARGUMENT},
        {"partial block", data.data(), 17, 16, 64, DRAV_E_CRYPTO},
        {"short output", data.data(), 32, 16, 31, DRAV_E_BUFFER_TOO_SMALL},
    };
    // A partial block is an error of the cipher step, as nothing pads it here; the other cases are
    // refused for their arguments or the output size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t capacity = c.capacity;
        EXPECT_EQ(drav_c_utils_encryptNoPading(0x401, c.input, c.length, kKey.data(), c.keyLength,
                                               out.data(), &capacity),
                  c.noPadding);
    }
    // A whole-block plaintext whose last byte is no padding.
    Bytes block(16, 0x11);
    Bytes cipher(16);
    uint32_t cipherLength = 16;
    // Encrypting without padding gives a proper ciphertext whose plaintext ends in 0x11, that is
    // 17, more than a pad can be. Decryption therefore succeeds and the padding check is what
    // refuses it.
    ASSERT_EQ(drav_c_utils_encryptNoPading(0x401, block.data(), 16, kKey.data(), 16, cipher.data(),
                                           &cipherLength),
              0u);
    uint32_t capacity = 16;
    EXPECT_EQ(
        drav_c_utils_decrypt(0x401, cipher.data(), 16, kKey.data(), 16, out.data(), &capacity),
        DRAV_E_PADDING);
    capacity = 64;
    EXPECT_EQ(drav_c_utils_encrypt(0x401, data.data(), 32, kKey.data(), 16, out.data(), &capacity),
              0u);
    capacity = 31;
    // The 32 bytes encrypted above became 48 with padding and decrypt to 32 again, one more than
    // the capacity of 31.
    EXPECT_EQ(drav_c_utils_decrypt(0x401, out.data(), 48, kKey.data(), 16, out.data(), &capacity),
              DRAV_E_BUFFER_TOO_SMALL);
    uint32_t told = 0;
    EXPECT_EQ(drav_c_utils_decryptedLength(cipher.data(), 16, kKey.data(), 16, &told),
              DRAV_E_PADDING);
    // 47 bytes are no whole number of blocks, so this fails before any padding is looked at and
    // gives a different code from the case above.
    EXPECT_EQ(drav_c_utils_decryptedLength(out.data(), 47, kKey.data(), 16, &told), DRAV_E_CRYPTO);
    EXPECT_EQ(drav_c_utils_encryptedLength(data.data(), 0, kKey.data(), 16, &told),
              DRAV_E_INVALID_ARGUMENT);
}

class Sm4Files : public ::testing::Test {
protected:
    CKitScratch scratch_;
    // Built from scratch_, which therefore has to be declared first: members are initialised in
    // the order of their declaration.
    std::string plainPath_ = scratch_.Path("plain.bin");
};

TEST_F(Sm4Files, EncryptionMatchesTheOpensslCommandAndDecrypts) {
    // Over the 4 MiB piece size, so that the pieces meet.
    const Bytes data = Random(0x400000 + 5);
    // Five bytes go beyond the first piece of 0x400000, so the second piece holds just those and
    // the padding.
    ASSERT_TRUE(KitTest::WriteFile(plainPath_, std::string(data.begin(), data.end())));
    ASSERT_EQ(drav_c_utils_encryptWithFilePath(plainPath_.c_str(), "", 0x401, kKey.data(), 16), 0u);
    std::string output;
    // The openssl command pads by default in the same way, so the two files must be equal byte for
    // byte.
    ASSERT_EQ(KvDeliver::RunTool(
                  {"openssl", "enc", "-sm4-ecb", "-K", Hex(std::string(kKey.begin(), kKey.end())),
                   "-in", plainPath_, "-out", scratch_.Path("openssl.enc")},
                  {}, 60, &output),
              0)
        << output;
    EXPECT_EQ(KitTest::ReadFile(plainPath_ + ".enc"),
              KitTest::ReadFile(scratch_.Path("openssl.enc")));
    // The output names are formed by appending: ".enc" to the plaintext's path, then ".dec" to
    // that.
    const std::string encPath = plainPath_ + ".enc";
    ASSERT_EQ(drav_c_utils_decryptWithFilePath(encPath.c_str(), "", 0x401, kKey.data(), 16), 0u);
    EXPECT_EQ(KitTest::ReadFile(encPath + ".dec"), std::string(data.begin(), data.end()));
}

TEST_F(Sm4Files, NothingIsOverwrittenOrLeftHalfDone) {
    ASSERT_TRUE(KitTest::WriteFile(plainPath_, "some plaintext"));
    ASSERT_EQ(drav_c_utils_encryptWithFilePath(plainPath_.c_str(), "", 0, kKey.data(), 16), 0u);
    // The same call again finds the ".enc" of the first one and refuses to replace it.
    EXPECT_EQ(drav_c_utils_encryptWithFilePath(plainPath_.c_str(), "", 0, kKey.data(), 16),
              DRAV_E_HOST_FILE_OPEN);

    // A ciphertext whose last block holds no padding: the ".dec" made for it is removed.
    const std::string badPath = scratch_.Path("bad");
    Bytes block(16, 0x00);
    Bytes cipher(16);
    uint32_t cipherLength = 16;
    // A block of zeros ends in 0, which is no valid pad. The buffer function reports such a case
    // as DRAV_E_PADDING, the file function as DRAV_E_CRYPTO.
    ASSERT_EQ(drav_c_utils_encryptNoPading(0x401, block.data(), 16, kKey.data(), 16, cipher.data(),
                                           &cipherLength),
              0u);
    ASSERT_TRUE(KitTest::WriteFile(badPath, std::string(cipher.begin(), cipher.end())));
    EXPECT_EQ(drav_c_utils_decryptWithFilePath(badPath.c_str(), "", 0, kKey.data(), 16),
              DRAV_E_CRYPTO);
    struct stat st {};
    EXPECT_NE(stat((badPath + ".dec").c_str(), &st), 0);

    // An existing ".dec" is neither overwritten nor removed.
    ASSERT_TRUE(KitTest::WriteFile(badPath + ".dec", "mine"));
    // The same bad ciphertext now gives the open error, so the existing output is noticed before
    // the padding is judged.
    EXPECT_EQ(drav_c_utils_decryptWithFilePath(badPath.c_str(), "", 0, kKey.data(), 16),
              DRAV_E_HOST_FILE_OPEN);
    EXPECT_EQ(KitTest::ReadFile(badPath + ".dec"), "mine");

    const std::string missing = scratch_.Path("missing");
    EXPECT_EQ(drav_c_utils_encryptWithFilePath(missing.c_str(), "", 0, kKey.data(), 16),
              DRAV_E_HOST_FILE_OPEN);
    EXPECT_EQ(drav_c_utils_encryptWithFilePath(nullptr, "", 0, kKey.data(), 16),
              DRAV_E_INVALID_ARGUMENT);
    // The ".enc" of this path exists by now, yet the answer is the argument error, so the
    // arguments are checked before the output is opened.
    EXPECT_EQ(drav_c_utils_encryptWithFilePath(plainPath_.c_str(), "", 0, kKey.data(), 0),
              DRAV_E_INVALID_ARGUMENT);
}

TEST_F(Sm4Files, PieceAndBlockEdgesMatchTheOpensslCommand) {
    // The file cipher carries partial blocks between its 4 MiB pieces and, decrypting, keeps the
    // last whole block back for its padding: lengths at each of those edges.
    const size_t lengths[] = {0, 15, 16, 0x400000 - 1, 0x400000, 0x400000 + 16};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        // A name for each length keeps the outputs apart; with one shared name the second pass
        // would be refused, as existing outputs are not replaced.
        const std::string name = "plain" + std::to_string(length);
        const std::string path = scratch_.Path(name);
        const Bytes data = Random(length);
        ASSERT_TRUE(KitTest::WriteFile(path, std::string(data.begin(), data.end())));
        // A plaintext of 0 bytes still gives one block of padding, 0x400000 - 1 bytes fill one
        // piece exactly, and 0x400000 bytes put a whole padding block into the next piece.
        ASSERT_EQ(drav_c_utils_encryptWithFilePath(path.c_str(), "", 0x401, kKey.data(), 16), 0u);
        std::string output;
        const std::string peer = scratch_.Path(name + ".openssl");
        ASSERT_EQ(KvDeliver::RunTool(
                      {"openssl", "enc", "-sm4-ecb", "-K",
                       Hex(std::string(kKey.begin(), kKey.end())), "-in", path, "-out", peer},
                      {}, 60, &output),
                  0)
            << output;
        EXPECT_EQ(KitTest::ReadFile(path + ".enc"), KitTest::ReadFile(peer));
        const std::string encPath = path + ".enc";
        ASSERT_EQ(drav_c_utils_decryptWithFilePath(encPath.c_str(), "", 0x401, kKey.data(), 16),
                  0u);
        EXPECT_EQ(KitTest::ReadFile(encPath + ".dec"), std::string(data.begin(), data.end()));
    }
}

TEST(HostFiles, ReadWriteAndTheirFailures) {
    CKitScratch scratch;
    const std::string path = scratch.Path("f");
    const unsigned char data[] = "file content";
    ASSERT_EQ(drav_c_utils_writeFile(path.c_str(), data, 12), 0);
    uint32_t length = 0;
    // With a null buffer the call tells the size; that same length then serves as the capacity for
    // the read below.
    ASSERT_EQ(drav_c_utils_readFile(path.c_str(), nullptr, &length), 0u);
    EXPECT_EQ(length, 12u);
    unsigned char buffer[12];
    ASSERT_EQ(drav_c_utils_readFile(path.c_str(), buffer, &length), 0u);
    EXPECT_EQ(std::memcmp(buffer, data, 12), 0);
    // The file grew after the size was asked: it no longer fits and is not read.
    ASSERT_EQ(drav_c_utils_writeFile(path.c_str(), data, 13), 0);
    // The array has 13 bytes with its terminator, so the second write made the file one byte
    // longer than this capacity. Unlike the file cipher, drav_c_utils_writeFile replaces an
    // existing file.
    length = 12;
    EXPECT_EQ(drav_c_utils_readFile(path.c_str(), buffer, &length), 0xFFFFFFFFu);
    EXPECT_EQ(drav_c_utils_readFile(scratch.Path("none").c_str(), nullptr, &length), 0xFFFFFFFFu);
    // A directory cannot be opened for writing, and in the next line the parent directories do not
    // exist.
    EXPECT_EQ(drav_c_utils_writeFile(scratch.Dir().c_str(), data, 12), -1);
    EXPECT_EQ(drav_c_utils_writeFile(scratch.Path("no/such/dir").c_str(), data, 12), -1);
}

// An input is a regular file read as it was when opened; anything else is refused at once.
TEST(HostFiles, InputsAreRegularFilesReadToTheirSizeWhenOpened) {
    CKitScratch scratch;
    const std::string path = scratch.Path("growing");
    ASSERT_TRUE(KitTest::WriteFile(path, "first"));
    CDravInputFile input(path.c_str());
    ASSERT_TRUE(input.Opened());
    EXPECT_EQ(input.Size(), 5u);
    // Appends after the input was opened, so the file now holds 14 bytes while the input still
    // counts 5. The read must stop at 5, and the next one reports the end.
    FILE* more = fopen(path.c_str(), "ab");
    ASSERT_NE(more, nullptr);
    fputs(" and more", more);
    fclose(more);
    char buffer[64];
    EXPECT_EQ(input.Read(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    EXPECT_EQ(input.Read(buffer, sizeof(buffer)), 0);

    const std::string fifo = scratch.Path("fifo");
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test.
    // /dev/zero in the list below is the opposite case, an input without an end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& other :
         {fifo, std::string("/dev/zero"), scratch.Dir(), scratch.Path("none")}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(CDravInputFile(other.c_str()).Opened());
        uint32_t length = 0;
        EXPECT_EQ(drav_c_utils_readFile(other.c_str(), nullptr, &length), 0xFFFFFFFFu);
    }
}

// Fills the fields by hand, because OpenSSL's checking setters would refuse the malformed texts
// that the test needs. The caller frees the result.
ASN1_TIME* Time(int type, const char* text) {
    ASN1_TIME* time = ASN1_TIME_new();
    ASN1_STRING_set(time, text, static_cast<int>(strlen(text)));
    time->type = type;
    return time;
}

TEST(Times, LocalTextAtUtcPlusEight) {
    // In a POSIX TZ text the sign is reversed: "KIT-8" is a zone eight hours ahead of UTC. tzset
    // makes the C library take up the change.
    setenv("TZ", "KIT-8", 1);
    tzset();
    EXPECT_EQ(l_getLocalTimeZone(), 8);
    const struct {
        int type;
        const char* value;
        const char* text;
    } cases[] = {
        {V_ASN1_UTCTIME, "240101000000Z", "20240101080000"},
        {V_ASN1_UTCTIME, "2401010000Z", "20240101080000"},
        {V_ASN1_UTCTIME, "491231200000Z", "20500101040000"},
        {V_ASN1_GENERALIZEDTIME, "20231231200000Z", "20240101040000"},
        {V_ASN1_UTCTIME, "24x101000000Z", ""},
        {V_ASN1_GENERALIZEDTIME, "", ""},
    };
    // Two-digit years up to 49 belong to 20xx, so 491231200000Z is 20:00 on the last day of 2049,
    // and eight hours later it is 04:00 on 1 January 2050. Missing seconds become 00. A malformed
    // time is no error but gives an empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASN1_TIME* time = Time(c.type, c.value);
        // Fourteen digits and the terminator. On return the capacity holds the length without the
        // terminator.
        char text[15];
        uint32_t capacity = sizeof(text);
        EXPECT_EQ(drav_c_utils_getStandardTime(time, text, &capacity), 0u);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(capacity, strlen(c.text));
        capacity = sizeof(text);
        EXPECT_EQ(drav_c_utils_GMTgetStandardTime(time, text, &capacity), 0u);
        EXPECT_STREQ(text, c.text);
        // One byte short of the full form, which is refused even for the malformed times whose
        // text would be empty.
        capacity = 14;
        EXPECT_EQ(drav_c_utils_getStandardTime(time, text, &capacity), DRAV_E_BUFFER_TOO_SMALL);
        ASN1_TIME_free(time);
    }
    // Takes the zone out again so that tests running later in this process do not see it.
    unsetenv("TZ");
    tzset();
}

TEST(Charset, GbkToUtf8) {
    const struct {
        std::string gbk;  // the bytes given, `length` being their count
        const char* utf8;
    } converted[] = {
        {"\xb2\xe2\xca\xd4\xd5\xc2", "\u6d4b\u8bd5\u7ae0"},
        {"seal 1", "seal 1"},
        {"\x80", "\u20ac"},  // one byte in, three out: the bound the output is sized by
        {std::string("ab\0\xff", 4), "ab"},  // a record field ends at its NUL
        {"", ""},
    };
    for (const auto& c : converted) {
        SCOPED_TRACE(c.utf8);
        const uint32_t length = static_cast<uint32_t>(c.gbk.size());
        // One input byte can become three, as 0x80 does, plus the terminator. The 'x' filling
        // makes a missing terminator show up in the comparison.
        std::vector<char> out(3 * length + 1, 'x');
        ASSERT_EQ(drav_c_gbk2utf8(out.data(), c.gbk.data(), length), 0);
        EXPECT_STREQ(out.data(), c.utf8);
    }
    char out[16] = "stale";
    // 0xb2 opens a two-byte character, and the length of 1 leaves its second byte outside.
    EXPECT_EQ(drav_c_gbk2utf8(out, "\xb2\xe2", 1), -1);  // length cuts a character
    EXPECT_STREQ(out, "");
    // A first byte alone, a first byte followed by one that cannot be second, and a bad byte after
    // good text. The last shows that "ok" is not left in the output.
    for (const char* invalid : {"\xb2", "\x81\x20", "ok\xff"}) {
        SCOPED_TRACE(invalid);
        // Filled anew for each case, so the empty text afterwards must come from the failing call.
        std::strcpy(out, "stale");
        EXPECT_EQ(drav_c_gbk2utf8(out, invalid, static_cast<uint32_t>(std::strlen(invalid))), -1);
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(drav_c_gbk2utf8(out, nullptr, 3), -1);
    EXPECT_EQ(drav_c_gbk2utf8(nullptr, "abc", 3), -1);
}

TEST(Charset, ConversionsDropNothing) {
    std::string text;
    ASSERT_TRUE(drav_c_convertText("UTF-8", "GB2312", "\u6d4b\u8bd5 OU", &text));
    EXPECT_EQ(text, "\xb2\xe2\xca\xd4 OU");
    // On failure this function leaves the caller's string as it was, unlike drav_c_gbk2utf8, which
    // empties its output. The three failures are an unmappable character, invalid UTF-8 and an
    // unknown code page.
    text = "stale";
    EXPECT_FALSE(drav_c_convertText("UTF-8", "GB2312", "\u20ac", &text));  // not in GB2312
    EXPECT_FALSE(drav_c_convertText("UTF-8", "GB2312", "\xff", &text));
    EXPECT_FALSE(drav_c_convertText("UTF-8", "NO-SUCH-CODE-PAGE", "a", &text));
    EXPECT_EQ(text, "stale");
}

TEST(Helpers, MergeNamesAndThreads) {
    unsigned char* merged = nullptr;
    uint32_t mergedLength = 0;
    ASSERT_EQ(drav_c_utils_mergeBuffer(reinterpret_cast<const unsigned char*>("ab"), 2,
                                       reinterpret_cast<const unsigned char*>("cde"), 3, &merged,
                                       &mergedLength),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(merged), mergedLength), "abcde");
    OPENSSL_free(merged);

    const struct {
        int16_t code;
        const char* name;
    } names[] = {{3, "SHA1withRSA"},
                 {4, "SHA256withRSA"},
                 {5, "SHA384withRSA"},
                 {6, "SHA512withRSA"},
                 {7, "unknown signAlgoName"}};
    for (const auto& c : names) {
        // Exactly the longest name, "unknown signAlgoName" with 20 characters, and its terminator.
        // An unknown code still returns 0.
        char name[21];
        EXPECT_EQ(drav_getVeltoAlgName(c.code, name), 0);
        EXPECT_STREQ(name, c.name);
    }

    struct Signal {
        std::mutex lock;
        std::condition_variable cv;
        bool ran = false;
    };
    // Static because the thread function is a lambda without captures, which can reach no ordinary
    // local. It also stays alive if the wait gives up before the thread has run.
    static Signal signal;
    ASSERT_EQ(_beginthread(
                  [](void*) -> void* {
                      std::lock_guard<std::mutex> guard(signal.lock);
                      signal.ran = true;
                      signal.cv.notify_all();
                      return nullptr;
                  },
                  256 * 1024, nullptr),
              0);
    // The thread may have finished before this lock is taken. The flag it set under the same lock
    // is what the wait tests, so an early notification is not missed.
    std::unique_lock<std::mutex> guard(signal.lock);
    EXPECT_TRUE(kvtest::WaitCondition(signal.cv, guard, "the thread's run", 60000,
                                      [] { return signal.ran; }));
}

}  // namespace
