// Test commands 2 and 3 through the command frame: the randomness suites on given bytes, and a
// software SM2 pair of which only the public blob is printed.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KitPrinted.h"
#include "ci/frame/drav_ci.h"
#include "softkey_openssl.h"

namespace {

using namespace softkey_test;

std::string Answer(const std::string& request) {
    std::vector<char> buffer(1 << 12);
    EXPECT_EQ(DRAV_C_CI(request.c_str(), buffer.data()), 0);
    return buffer.data();
}

// Bytes of a SHA-512 chain from a seed: the same for every run. The seeds below give streams
// that pass every test (the seed "seed" itself fails the rank test at 10^6 bits, P = 0.0094,
// as one good stream in a hundred does).
Bytes Stream(const char* seed, size_t length) {
    Bytes out;
    unsigned char block[64] = {};
    std::memcpy(block, seed, strlen(seed));
    while (out.size() < length) {
        EVP_Digest(block, sizeof block, block, nullptr, EVP_sha512(), nullptr);
        out.insert(out.end(), block, block + sizeof block);
    }
    out.resize(length);
    return out;
}

TEST(TestCommands, RandomnessOfGivenBytes) {
    const struct {
        const char* name;
        std::string request;
        std::string response;
    } cases[] = {
        {"quick, good bytes",
         R"({"type":3,"usage":1,"raw":")" + Base64(Stream("seed", 128)) + "\"}",
         R"({"type":3,"code":0})"},
        {"complete, good bytes",
         R"({"type":3,"usage":0,"raw":")" + Base64(Stream("seed2", 125000)) + "\"}",
         R"({"type":3,"code":0})"},
        {"quick, zero bytes", R"({"type":3,"usage":1,"raw":")" + Base64(Bytes(128, 0)) + "\"}",
         R"({"type":3,"code":33})"},
        {"no raw", R"({"type":3,"usage":1})", R"({"type":3,"code":2181562459})"},
        {"raw not base64", R"({"type":3,"usage":1,"raw":"*"})", R"({"type":3,"code":2181562405})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Answer(c.request), c.response);
    }
}

TEST(TestCommands, Sm2PairPrintsItsPublicBlobOnly) {
    const KitTest::Printed lines = KitTest::WhilePrinting(
        [] { EXPECT_EQ(Answer(R"({"type":2})"), R"({"type":2,"code":0})"); });
    EXPECT_EQ(lines.out, "");
    const std::string& printed = lines.err;
    // One line and nothing else: the public blob, never a private one beside it (base64 text
    // may hold any letters, so the check is on the lines, not on a word).
    const std::string prefix = "\npubkey_b64:";
    ASSERT_EQ(printed.compare(0, prefix.size(), prefix), 0) << printed;
    EXPECT_EQ(printed.find('\n', prefix.size()), printed.size() - 1) << printed;
    const Bytes blob = Unbase64(printed.substr(prefix.size(), printed.size() - prefix.size() - 1));
    ASSERT_EQ(blob.size(), 132u);
    EXPECT_EQ(blob[0], 0);
    EXPECT_EQ(blob[1], 1) << "BitLen 256, little-endian";
}

}  // namespace
