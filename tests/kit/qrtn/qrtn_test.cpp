// The kit's IDEA against published test vectors, and QRTN against an independent model of the
// cipher (idea_model.py, run by Debian's python3: OpenSSL 3 offers IDEA only in its legacy
// provider, so no OpenSSL-based oracle exists here).

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "DeliverChild.h"
#include "KitScratch.h"
#include "qrtn/idea.h"
#include "qrtn/qrtnCrypt.h"

namespace {

using Bytes = std::vector<unsigned char>;
using KitTest::Hex;
using KitTest::Unhex;

// B and S copy byte for byte, zero bytes included, because Hex and Unhex work on strings while the
// cipher calls take byte buffers.
Bytes B(const std::string& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}
std::string S(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes Random(size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// The model's answers to a batch of lines.
std::vector<std::string> Model(const std::vector<std::string>& lines) {
    KitTest::CKitScratch scratch;
    std::string input;
    // One question per line. The callers match answers to questions by position, so a line must
    // hold no newline of its own.
    for (const std::string& line : lines) {
        input += line + "\n";
    }
    const std::string path = scratch.Path("in.txt");
    KitTest::WriteFile(path, input);
    std::string output;
    // The shell is there for the redirection: the model reads its questions from standard input.
    const int rc = KvDeliver::RunTool(
        {"sh", "-c", std::string("/usr/bin/python3 ") + KIT_IDEA_MODEL + " < " + path}, {}, 120,
        &output);
    EXPECT_EQ(rc, 0) << output;
    std::vector<std::string> answers;
    size_t at = 0;
    // Only text closed by a newline counts as an answer: "ab\ncd" gives just "ab". An empty line
    // still counts, as an empty answer, which keeps the positions aligned. The callers check the
    // number of answers before they index.
    for (size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        answers.push_back(output.substr(at, end - at));
    }
    return answers;
}

// Published vectors: the cipher's authors, and NESSIE's verified set.
const struct {
    // Key of 16 bytes, then plaintext and ciphertext of one 8-byte block, all in hexadecimal. The
    // ciphertext is compared as text, so its digits must stay in lower case.
    const char* key;
    const char* plain;
    const char* cipher;
} kVectors[] = {
    {"00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"},
    {"80000000000000000000000000000000", "0000000000000000", "b1f5f7f87901370f"},
    {"00000000000000000000000000000001", "0000000000000000", "c57adbde27bc26cf"},
    {"00000000000000000000000000000000", "0000000000000001", "0013fff500120009"},
    {"ffffffffffffffffffffffffffffffff", "ffffffffffffffff", "cd1ab2c1211041fb"},
    {"000027ed8f5c3e8baf16560d14c90b43", "0000abbf94ff8b5f", "cbbb2e6c05ee8c89"},
    {"729a27ed8f5c3e8baf16560d14c90b43", "df8c6fc637e3dad1", "29358cc6c83828ae"},
};

// Each vector goes through the kit and through the model. The model's part matters beyond this
// test, since the QRTN comparison below takes the model's answers as the expected ones.
TEST(Idea, PublishedVectorsBothWaysAndInTheModel) {
    std::vector<std::string> lines;
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.key);
        const Bytes key = B(Unhex(v.key));
        const Bytes plain = B(Unhex(v.plain));
        Bytes out(8);
        ecb_encry_proc(key.data(), plain.data(), out.data(), 1);
        EXPECT_EQ(Hex(S(out)), v.cipher);
        // Input and output are the same buffer here, so this also checks that a block can be
        // decrypted in place.
        ecb_decry_proc(key.data(), out.data(), out.data(), 1);
        EXPECT_EQ(out, plain);
        lines.push_back(std::string("raw ") + v.key + " " + v.plain);
    }
    const std::vector<std::string> answers = Model(lines);
    ASSERT_EQ(answers.size(), std::size(kVectors));
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], kVectors[i].cipher);
    }
}

TEST(Idea, MultiplicationModuloAndInverse) {
    EXPECT_EQ(mul(0, 0), 1);  // 65536 x 65536 = 1 (mod 65537)
    EXPECT_EQ(mul(0, 2), 65535);
    EXPECT_EQ(mul(65535, 65535), 4);
    // The inverse is checked by its defining property, a product of 1, so no table of expected
    // inverses is needed.
    for (uint32_t x : {2u, 3u, 255u, 0x8000u, 65535u}) {
        EXPECT_EQ(mul(static_cast<uint16_t>(x), inv(static_cast<uint16_t>(x))), 1) << x;
    }
    // 0 stands for 65536, or -1, which is its own inverse because (-1) x (-1) = 1.
    EXPECT_EQ(inv(0), 0);
    EXPECT_EQ(inv(1), 1);
}

TEST(Qrtn, MessagesAgreeWithTheModelAndDecrypt) {
    // The sizes sit on both sides of the 8-byte block and of the 4096-byte chunk, with the empty
    // message and one of three chunks and a byte (12289 = 3 x 4096 + 1).
    const size_t sizes[] = {0, 1, 7, 8, 9, 10, 4095, 4096, 4097, 8191, 8192, 8193, 12289};
    std::vector<Bytes> keys;
    std::vector<Bytes> messages;
    std::vector<std::string> lines;
    for (size_t n : sizes) {
        keys.push_back(Random(16));
        messages.push_back(Random(n));
        // For the empty message the line ends right after the second space.
        lines.push_back("qrtn " + Hex(S(keys.back())) + " " + Hex(S(messages.back())));
    }
    const std::vector<std::string> answers = Model(lines);
    ASSERT_EQ(answers.size(), std::size(sizes));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        // Padding adds 1 to 8 bytes, so 8 spare bytes are enough for every size. The length goes
        // in as the capacity and comes back as the number of bytes written.
        Bytes cipher(sizes[i] + 8);
        uint32_t cipherLength = static_cast<uint32_t>(cipher.size());
        ASSERT_EQ(Crypt_Enc_Data_S(messages[i].data(), static_cast<uint32_t>(sizes[i]),
                                   cipher.data(), &cipherLength, keys[i].data()),
                  0);
        cipher.resize(cipherLength);
        // Rounded down to whole blocks, plus one block: 7 gives 8, 8 gives 16 and 4097 gives 4104.
        EXPECT_EQ(cipherLength, sizes[i] / 8 * 8 + 8);
        EXPECT_EQ(Hex(S(cipher)), answers[i]);
        // The spare byte keeps the buffer from being empty when the message is.
        Bytes plain(sizes[i] + 1);
        uint32_t plainLength = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(Crypt_Dec_Data_S(cipher.data(), cipherLength, plain.data(), &plainLength,
                                   keys[i].data()),
                  0);
        plain.resize(plainLength);
        EXPECT_EQ(plain, messages[i]);
    }
}

// The padding is a 01 byte followed by zeros up to the block's end. Of 10 bytes, 8 fill the first
// block and the other two start the last one: 77 77 01 and five zeros. A message of 8 bytes leaves
// no room for the marker, so a whole block of padding follows, as it does for the empty message.
TEST(Qrtn, PaddingBlocks) {
    const Bytes key = Random(16);
    const struct {
        size_t length;
        const char* lastBlock;  // the decrypted last block, in hexadecimal
    } cases[] = {{10, "7777010000000000"}, {8, "0100000000000000"}, {0, "0100000000000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes message(c.length, 0x77);
        Bytes cipher(c.length + 8);
        uint32_t cipherLength = static_cast<uint32_t>(cipher.size());
        ASSERT_EQ(CSP_QRTNEncrypt(cipher.data(), &cipherLength, message.data(),
                                  static_cast<uint32_t>(c.length), key.data(), 16),
                  0);
        ASSERT_EQ(cipherLength % 8, 0u);
        Bytes last(8);
        // The last block is decrypted on its own with the bare cipher, since CSP_QRTNDecrypt would
        // strip the padding that is to be seen.
        ecb_decry_proc(key.data(), cipher.data() + cipherLength - 8, last.data(), 1);
        EXPECT_EQ(Hex(S(last)), c.lastBlock);
    }
}

TEST(Qrtn, Refusals) {
    const Bytes key = Random(16);
    Bytes out(8300);
    uint32_t length = static_cast<uint32_t>(out.size());
    const Bytes message = Random(4096);
    // Key lengths just below and just above 16 are refused although buffer and message are fine.
    EXPECT_EQ(CSP_QRTNEncrypt(out.data(), &length, message.data(), 100, key.data(), 15), 1);
    EXPECT_EQ(CSP_QRTNEncrypt(out.data(), &length, message.data(), 100, key.data(), 17), 1);
    length = 104;  // 100 bytes need 104
    EXPECT_EQ(CSP_QRTNEncrypt(out.data(), &length, message.data(), 100, key.data(), 16), 0);
    length = 103;
    EXPECT_EQ(CSP_QRTNEncrypt(out.data(), &length, message.data(), 100, key.data(), 16), 1);

    // Decryption: no whole blocks, a last block without marker, a capacity below the plaintext.
    length = static_cast<uint32_t>(out.size());
    // 12 bytes are one block and a half. The length is reset above because the refused calls
    // before it had lowered the capacity to 103.
    EXPECT_EQ(CSP_QRTNDecrypt(out.data(), &length, message.data(), 12, key.data(), 16), 1);
    Bytes noMarker(8, 0x00);
    Bytes cipher(8);
    ecb_encry_proc(key.data(), noMarker.data(), cipher.data(), 1);
    EXPECT_EQ(CSP_QRTNDecrypt(out.data(), &length, cipher.data(), 8, key.data(), 16), 1);
    // 4096 bytes are already whole blocks, so the padding takes a further one: 4104.
    Bytes encrypted(4104);
    uint32_t cipherLength = 4104;
    ASSERT_EQ(
        CSP_QRTNEncrypt(encrypted.data(), &cipherLength, message.data(), 4096, key.data(), 16), 0);
    // The capacity is measured against the plaintext without its padding: 4095 is one too few,
    // while 4096 is enough although the decrypted blocks fill 4104 bytes.
    length = 4095;
    EXPECT_EQ(CSP_QRTNDecrypt(out.data(), &length, encrypted.data(), 4104, key.data(), 16), 1);
    length = 4096;
    EXPECT_EQ(CSP_QRTNDecrypt(out.data(), &length, encrypted.data(), 4104, key.data(), 16), 0);
    EXPECT_EQ(length, 4096u);
}

// The mode tells a chunk's place in the message, and the permitted size depends on it. 4104 and
// 4088 are both whole blocks, so those cases are refused for differing from 4096, not for a broken
// block. The cases expect distinct codes, so a refusal for another reason would fail the test.
TEST(Qrtn, ChunkResults) {
    const Bytes key = Random(16);
    // Large enough for the biggest size in the table, 4104.
    const Bytes data = Random(4200);
    Bytes out(4200);
    uint32_t length = 0;
    const struct {
        const char* name;
        bool encrypt;
        uint32_t mode;
        uint32_t size;
        int result;
    } cases[] = {
        {"first chunk not 4096", true, QRTN_FIRST, 100, QRTN_E_CHUNK_LENGTH},
        {"middle chunk not 4096", true, QRTN_MIDDLE, 4104, QRTN_E_CHUNK_LENGTH},
        {"last chunk over 4096", true, QRTN_LAST, 4097, QRTN_E_LAST_TOO_LONG},
        {"unknown mode", true, 9, 16, QRTN_E_MODE},
        {"cipher not whole blocks", false, QRTN_SINGLE, 12, QRTN_E_CIPHER_LENGTH},
        {"first cipher chunk not 4096", false, QRTN_FIRST, 4088, QRTN_E_CIPHER_LENGTH},
        {"last cipher chunk over 4096", false, QRTN_LAST, 4104, QRTN_E_LAST_TOO_LONG},
        {"unknown decryption mode", false, 0, 16, QRTN_E_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two calls order their arguments differently: encryption takes its input first,
        // decryption its output.
        const int rc =
            c.encrypt
                ? enc_message_qrtn(c.mode, data.data(), c.size, out.data(), &length, key.data())
                : dec_message_qrtn(c.mode, out.data(), &length, data.data(), c.size, key.data());
        EXPECT_EQ(rc, c.result);
    }
}

}  // namespace
