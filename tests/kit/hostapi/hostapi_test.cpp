// The host utilities exported to applications, in the build the test is linked with.

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "KitLoopbackServer.h"
#include "KitScratch.h"
#include "drav_build_profile.h"
#include "hostapi/drav_hostapi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the host-side helpers against independent references: digests and Base64 against OpenSSL,
// files against the bytes written, HTTP against a scripted loopback server. OpenSslDigest supplies
// the expected value for the digest table. The digest, decode and file-read calls that fill a
// caller's buffer take the size as in and out, capacity going in and bytes coming out, and a null
// buffer asks for the size alone. The Base64 calls that allocate hand their buffer to the caller,
// who releases it with OPENSSL_free.
Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

TEST(HostApi, DigestsByAlgorithmCode) {
    const Bytes data = {'a', 'b', 'c', 0, 1, 2};
    // Codes may carry higher bits: 0x10004 has to give the same digest as 4, and 0x20010 the same
    // as 16 (0x10). The MD5 code is read from the build profile, so no number for it is fixed
    // here.
    const struct {
        uint32_t code;
        const EVP_MD* md;
    } cases[] = {{1, EVP_sm3()},          {2, EVP_sha1()},
                 {4, EVP_sha256()},       {0x10004, EVP_sha256()},
                 {8, EVP_sha384()},       {16, EVP_sha512()},
                 {0x20010, EVP_sha512()}, {DravBuildProfile::kThis.md5Code, EVP_md5()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        uint32_t size = 0;
        ASSERT_EQ(
            DRAV_C_HashDataWithAlgID(c.code, data.data(), uint32_t(data.size()), nullptr, &size),
            0);
        Bytes digest(size);
        ASSERT_EQ(DRAV_C_HashDataWithAlgID(c.code, data.data(), uint32_t(data.size()),
                                           digest.data(), &size),
                  0);
        EXPECT_EQ(digest, OpenSslDigest(c.md, data));
        // One byte short, for example 31 for the 32 bytes of SM3: the call must refuse instead of
        // cutting the digest.
        uint32_t shortSize = size - 1;
        EXPECT_EQ(DRAV_C_HashDataWithAlgID(c.code, data.data(), uint32_t(data.size()),
                                           digest.data(), &shortSize),
                  -2113404919);
    }
    // 64 bytes hold the longest digest in the table, SHA-512. The first refusal is then due to the
    // data length of 0 and the second to the code 64, not to a small buffer.
    unsigned char digest[64];
    uint32_t size = sizeof digest;
    EXPECT_EQ(DRAV_C_HashDataWithAlgID(4, data.data(), 0, digest, &size), -2113404914);
    EXPECT_EQ(DRAV_C_HashDataWithAlgID(64, data.data(), 3, digest, &size), -2113404914);
}

TEST(HostApi, Base64BothWays) {
    // Lengths 1, 2 and 3 give two, one and no padding characters. 100 bytes give 4 * (102 / 3) =
    // 136 characters, and 0xF0 has its top bit set, which would expose a sign extension.
    for (const Bytes& bytes : {Bytes{1}, Bytes{1, 2}, Bytes{1, 2, 3}, Bytes(100, 0xF0)}) {
        SCOPED_TRACE(bytes.size());
        std::string expected(4 * ((bytes.size() + 2) / 3), '\0');
        // EVP_EncodeBlock also writes a NUL after the characters; it lands on the string's own
        // terminator, so no extra room is reserved.
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&expected[0]), bytes.data(),
                        int(bytes.size()));

        char* text = nullptr;
        ASSERT_EQ(DRAV_C_Dohex2b64(bytes.data(), uint32_t(bytes.size()), &text), 0);
        EXPECT_EQ(std::string(text), expected);
        OPENSSL_free(text);

        // The extra '#' is a sentinel: a NUL written after the text would replace it and fail the
        // comparison below.
        std::string copied(expected.size() + 1, '#');
        ASSERT_EQ(DRAV_C_hex2b64(bytes.data(), uint32_t(bytes.size()), &copied[0]), 0);
        EXPECT_EQ(copied, expected + "#") << "the characters only, no NUL";

        unsigned char* decoded = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(DRAV_C_Dob64tohex(expected.c_str(), &decoded, &length), 0);
        EXPECT_EQ(Bytes(decoded, decoded + length), bytes);
        OPENSSL_free(decoded);

        uint32_t size = 0;
        ASSERT_EQ(DRAV_C_b64tohex(expected.c_str(), nullptr, &size), 0);
        // The size asked for is exact, with the padding already taken off: "AQ==" answers 1, not
        // the 3 that four characters could hold.
        EXPECT_EQ(size, bytes.size());
        Bytes buffer(size);
        uint32_t shortSize = size - 1;
        EXPECT_EQ(DRAV_C_b64tohex(expected.c_str(), buffer.data(), &shortSize), -2113404919);
        // A refused call still reports the size needed: for the one-byte case shortSize goes in as
        // 0 and comes back as 1.
        EXPECT_EQ(shortSize, size);
        ASSERT_EQ(DRAV_C_b64tohex(expected.c_str(), buffer.data(), &size), 0);
        EXPECT_EQ(buffer, bytes);
    }
}

TEST(HostApi, Base64Failures) {
    for (const char* text : {"", "***", "AQ===", "A"}) {
        SCOPED_TRACE(text);
        // Both outputs start with marker values, which shows that a failed decode sets the pointer
        // to null, so there is nothing to free, and leaves the length alone.
        unsigned char* decoded = reinterpret_cast<unsigned char*>(1);
        uint32_t length = 7;
        EXPECT_EQ(DRAV_C_Dob64tohex(text, &decoded, &length), -2113404891);
        EXPECT_EQ(decoded, nullptr);
        EXPECT_EQ(length, 7u);
        uint32_t size = 0;
        EXPECT_EQ(DRAV_C_b64tohex(text, nullptr, &size), -2113404891);
    }
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(DRAV_C_Dohex2b64(nullptr, 0, &text), -1);
    EXPECT_EQ(text, nullptr);
}

TEST(HostApi, HostFiles) {
    KitTest::CKitScratch scratch;
    const std::string path = scratch.Path("file.bin");
    const Bytes bytes = {0, 1, 2, 0xFF};
    ASSERT_EQ(DRAV_C_WriteFile(path.c_str(), bytes.data(), uint32_t(bytes.size())), 0);
    uint32_t size = 0;
    ASSERT_EQ(DRAV_C_ReadFile(path.c_str(), nullptr, &size), 0);
    EXPECT_EQ(size, 4u);
    Bytes read(size);
    ASSERT_EQ(DRAV_C_ReadFile(path.c_str(), read.data(), &size), 0);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(DRAV_C_ReadFile(scratch.Path("absent").c_str(), nullptr, &size), -1);
    // The parent directory "no" was not created in the scratch area, and the write does not create
    // it.
    EXPECT_EQ(DRAV_C_WriteFile(scratch.Path("no/dir").c_str(), bytes.data(), 4), -1);
}

TEST(HostApi, PostsToALoopbackServer) {
    KitTest::KitReplyScript script;
    script.pieces = {KitTest::HttpReply(200, "{\"ok\":1}")};
    KitTest::CKitLoopbackServer server(script);
    ASSERT_TRUE(server.Ready());
    char reply[64] = {};
    uint32_t length = sizeof reply;
    const std::string body = "{\"q\":2}";
    ASSERT_EQ(DRAV_C_HttpPost("127.0.0.1", uint32_t(server.Port()), "/api", body.c_str(),
                              uint32_t(body.size()), reply, &length),
              0);
    // Only the body is delivered, without status line or headers, and its end is given by length,
    // not by a NUL.
    EXPECT_EQ(std::string(reply, length), "{\"ok\":1}");
    EXPECT_NE(server.LastRequest().find("POST /api HTTP/1.0"), std::string::npos);
    EXPECT_NE(server.LastRequest().find(body), std::string::npos);

    // The first call left the 8 bytes of its reply in length, so the capacity has to be set again.
    length = sizeof reply;
    EXPECT_EQ(DRAV_C_HttpPost("127.0.0.1", uint32_t(KitTest::UnusedPort()), "/api", body.c_str(),
                              uint32_t(body.size()), reply, &length),
              long(0x8208003C));
    // 70000 is above 65535, the highest TCP port, so the argument itself is refused. The code is
    // written as a negative number here, while long(0x8208003C) above is positive where long has
    // 64 bits.
    EXPECT_EQ(DRAV_C_HttpsPost("127.0.0.1", 70000, "/api", body.c_str(), uint32_t(body.size()),
                               reply, &length),
              -2113404837);
}

}  // namespace
