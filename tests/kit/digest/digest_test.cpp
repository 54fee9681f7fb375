// Digests by the kit's codes against OpenSSL (its library and its dgst command), for the build
// the test is linked with (MD5 is code 128 in the first build, 32 in the second), and the RSA
// DigestInfo against the prefixes of RFC 8017.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "KitScratch.h"
#include "base/drav_c_codes.h"
#include "digest/drav_c_digest.h"
#include "drav_build_profile.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int32_t kMd5Code = DravBuildProfile::kThis.md5Code;
constexpr int32_t kNotACode = kMd5Code == 128 ? 32 : 128;  // MD5's code in the other build

// One digest as the kit numbers it, beside what OpenSSL calls it. The md member holds the
// function, not its result, and is called when a test needs the digest.
struct Algorithm {
    int32_t code;
    const EVP_MD* (*md)();
    uint32_t nid;
    const char* command;  // the openssl dgst option
};

// The nid values are written as numbers, so they pin what the kit returns without leaning on
// OpenSSL's constants. Each code is a single bit, which is why a sum such as 3 can serve as an
// unknown code below.
const Algorithm kAlgorithms[] = {
    {1, EVP_sm3, 1143, "-sm3"},       {2, EVP_sha1, 64, "-sha1"},
    {4, EVP_sha256, 672, "-sha256"},  {8, EVP_sha384, 673, "-sha384"},
    {16, EVP_sha512, 674, "-sha512"}, {kMd5Code, EVP_md5, 4, "-md5"},
};

// The reference digest: the buffer starts at the largest size OpenSSL can produce and is cut to
// the length reported, 32 bytes for SHA-256.
Bytes Openssl(const EVP_MD* md, const std::string& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

TEST(Digest, EveryCodeAgreesWithOpenssl) {
    const std::string data = "abc";
    for (const Algorithm& a : kAlgorithms) {
        SCOPED_TRACE(a.code);
        const Bytes expected = Openssl(a.md(), data);
        // The length goes in and out. With a null buffer the call only reports the size; with a
        // buffer it must hold the room available, so it is set again before each call.
        uint32_t length = 0;
        uint32_t nid = 0;
        ASSERT_EQ(drav_c_utils_digest(a.code, reinterpret_cast<const unsigned char*>(data.data()),
                                      3, nullptr, &length, &nid),
                  0u);
        EXPECT_EQ(length, expected.size());
        EXPECT_EQ(nid, a.nid);
        Bytes digest(length);
        length = static_cast<uint32_t>(digest.size() - 1);
        EXPECT_EQ(drav_c_utils_digest(a.code, reinterpret_cast<const unsigned char*>(data.data()),
                                      3, digest.data(), &length, &nid),
                  DRAV_E_BUFFER_TOO_SMALL);
        // A refusal leaves the length as given: for SHA-256 it stays 31 and does not become 32.
        // The size needed is learned from the query with a null buffer.
        EXPECT_EQ(length, digest.size() - 1);
        length = static_cast<uint32_t>(digest.size());
        ASSERT_EQ(drav_c_utils_digest(a.code, reinterpret_cast<const unsigned char*>(data.data()),
                                      3, digest.data(), &length, &nid),
                  0u);
        EXPECT_EQ(digest, expected);
    }
}

TEST(Digest, UnknownCodesAndEmptyData) {
    const unsigned char data[] = "abc";
    unsigned char digest[64];
    // A code must match as a whole. 3 is the sum of codes 1 and 2, and 0x10004 is code 4 with a
    // higher bit set; neither may pass for the digest whose bits it contains.
    for (int32_t code : {0, 64, 3, kNotACode, 0x10004}) {
        SCOPED_TRACE(code);
        uint32_t length = sizeof(digest);
        uint32_t nid = 0;
        EXPECT_EQ(drav_c_utils_digest(code, data, 3, digest, &length, &nid), DRAV_E_DIGEST);
    }
    uint32_t length = sizeof(digest);
    uint32_t nid = 0;
    // Code 4 is valid, so it is the length of 0 that is refused, although SHA-256 of no data is
    // defined.
    EXPECT_EQ(drav_c_utils_digest(4, data, 0, digest, &length, &nid), DRAV_E_DIGEST);
}

TEST(Digest, HostFileAgainstTheOpensslCommand) {
    KitTest::CKitScratch scratch;
    const std::string path = scratch.Path("data");
    // Past the 4 MiB piece, so that the pieces meet.
    std::string content(0x400000 + 3, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // i * 7 alone repeats every 256 bytes. The shift adds one more every 8192 bytes, so
        // neighbouring 8 KiB blocks differ, and swapping them or reading one twice changes the
        // digest.
        content[i] = static_cast<char>(i * 7 + (i >> 13));
    }
    ASSERT_TRUE(KitTest::WriteFile(path, content));
    for (const Algorithm& a : kAlgorithms) {
        SCOPED_TRACE(a.code);
        std::string output;
        ASSERT_EQ(KvDeliver::RunTool({"openssl", "dgst", a.command, "-r", path}, {}, 60, &output),
                  0)
            << output;
        uint32_t length = 0;
        uint32_t nid = 0;
        ASSERT_EQ(drav_c_utils_digestWithFilePath(path.c_str(), static_cast<uint32_t>(a.code),
                                                  nullptr, &length, &nid),
                  0u);
        Bytes digest(length);
        ASSERT_EQ(drav_c_utils_digestWithFilePath(path.c_str(), static_cast<uint32_t>(a.code),
                                                  digest.data(), &length, &nid),
                  0u);
        EXPECT_EQ(nid, a.nid);
        // With -r the command prints the hex digest first, then a space and the file name, so the
        // text up to the first space is compared.
        EXPECT_EQ(KitTest::Hex(std::string(digest.begin(), digest.end())),
                  output.substr(0, output.find(' ')));
    }
    uint32_t length = 64;
    uint32_t nid = 0;
    unsigned char digest[64];
    EXPECT_EQ(drav_c_utils_digestWithFilePath(nullptr, 4, digest, &length, &nid),
              DRAV_E_INVALID_ARGUMENT);
    // An unknown code gives DRAV_E_CRYPTO here, while the digest of data in memory answers
    // DRAV_E_DIGEST for the same 64.
    EXPECT_EQ(drav_c_utils_digestWithFilePath(path.c_str(), 64, digest, &length, &nid),
              DRAV_E_CRYPTO);
    EXPECT_EQ(
        drav_c_utils_digestWithFilePath(scratch.Path("none").c_str(), 4, digest, &length, &nid),
        DRAV_E_HOST_FILE_OPEN);
    // One byte short of a SHA-256 digest.
    length = 31;
    EXPECT_EQ(drav_c_utils_digestWithFilePath(path.c_str(), 4, digest, &length, &nid),
              DRAV_E_BUFFER_TOO_SMALL);
}

TEST(DigestInfo, PrefixesOfRfc8017) {
    const struct {
        int nid;
        size_t digest;
        const char* prefix;
    } cases[] = {
        {NID_md5, 16, "3020300c06082a864886f70d020505000410"},
        {NID_sha1, 20, "3021300906052b0e03021a05000414"},
        {NID_sha256, 32, "3031300d060960864801650304020105000420"},
        {NID_sha384, 48, "3041300d060960864801650304020205000430"},
        {NID_sha512, 64, "3051300d060960864801650304020305000440"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nid);
        // The padding works in place: the digest lies at the start of the buffer and is replaced
        // by prefix and digest together. The function is not told the buffer's size, so the caller
        // must leave room: 32 bytes of SHA-256 grow to 19 + 32 = 51.
        std::vector<unsigned char> buffer(1024, 0);
        for (size_t i = 0; i < c.digest; ++i) {
            // Counting bytes make a digest that was shifted or partly overwritten by the prefix
            // show up in the comparison.
            buffer[i] = static_cast<unsigned char>(i + 1);
        }
        // Copied before the call, which overwrites these bytes.
        const std::string digest(buffer.begin(), buffer.begin() + c.digest);
        uint64_t length = 0;
        ASSERT_EQ(
            drav_c_utils_RSAsignpad(buffer.data(), c.nid, static_cast<uint32_t>(c.digest), &length),
            0);
        EXPECT_EQ(KitTest::Hex(std::string(buffer.begin(), buffer.begin() + length)),
                  c.prefix + KitTest::Hex(digest));
    }
}

TEST(DigestInfo, Sm3AndRefusals) {
    std::vector<unsigned char> buffer(1024, 0x5A);
    uint64_t length = 0;
    ASSERT_EQ(drav_c_utils_RSAsignpad(buffer.data(), NID_sm3, 32, &length), 0);
    // d2i moves the pointer it is given past what it has read, so it gets a copy and not the
    // buffer's own.
    const unsigned char* p = buffer.data();
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(length));
    ASSERT_NE(sig, nullptr);
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* value = nullptr;
    // The algorithm and the value still belong to sig, so they are checked before it is freed.
    X509_SIG_get0(sig, &algorithm, &value);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    EXPECT_EQ(OBJ_obj2nid(oid), NID_sm3);
    EXPECT_EQ(ASN1_STRING_length(value), 32);
    X509_SIG_free(sig);

    // Both refusals are -1: a NID that is no known digest, and a digest length of 118 for SHA-512,
    // whose digests have 64 bytes.
    EXPECT_EQ(drav_c_utils_RSAsignpad(buffer.data(), 999999, 32, &length), -1);
    EXPECT_EQ(drav_c_utils_RSAsignpad(buffer.data(), NID_sha512, 118, &length), -1);
}

}  // namespace
