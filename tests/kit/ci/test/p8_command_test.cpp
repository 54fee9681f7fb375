// Test command 1 through the command frame on the virtual token: the enveloped key blob of a
// key pair becomes a PKCS#8 file OpenSSL reads as that pair; every file is new and readable by
// its owner only, nothing of the private key is printed, and existing files are not replaced.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "KitPrinted.h"
#include "KitScratch.h"
#include "KitTokenContext.h"
#include "ci/frame/drav_ci.h"

namespace {

using KitTest::Bytes;

// DRAV_C_CI returns 0 for failed commands too, since the failing requests below also pass through
// here; success or failure is read from the code in the answer.
std::string Answer(const std::string& request) {
    std::vector<char> buffer(1 << 12);
    EXPECT_EQ(DRAV_C_CI(request.c_str(), buffer.data()), 0);
    return buffer.data();
}

Bytes FileBytes(const std::string& path) {
    const std::string text = KitTest::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

// Gives 0 when stat fails, which the end of the test uses as the sign that a file does not exist.
mode_t Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(TestCommandOne, EnvelopedKeyBlobBecomesPkcs8) {
    KitTest::CKitScratch scratch;
    const KitTest::Pkey wrapper = KitTest::Sm2Key();
    unsigned char* der = nullptr;
    const int derLen = i2d_PrivateKey(wrapper.get(), &der);
    ASSERT_TRUE(KitTest::WriteFile(scratch.Path("wrapper"),
                                   std::string(reinterpret_cast<char*>(der), size_t(derLen))));
    OPENSSL_free(der);
    KitTest::Pkey pair;
    const Bytes blob = KitTest::Sm2EnvelopedKeyPair(wrapper.get(), &pair);
    ASSERT_EQ(blob.size(), 388u);
    ASSERT_TRUE(KitTest::WriteFile(scratch.Path("blob"), std::string(blob.begin(), blob.end())));

    // The pin member carries the path of the wrapping key, and the same path is the stem of the
    // outputs: wrapper.prikey, wrapper.pubkey and wrapper.p8_data beside it.
    const std::string stem = scratch.Path("wrapper");
    const std::string request = R"({"type":1,"oid":")" + scratch.Path("blob") + R"(","pin":")" +
                                stem + R"(","keySN":")" + KitTest::TokenKeySn() + R"(","usage":0})";
    const KitTest::Printed printed =
        KitTest::WhilePrinting([&] { EXPECT_EQ(Answer(request), R"({"type":1,"code":0})"); });
    EXPECT_EQ(printed.out + printed.err, "");

    for (const char* suffix : {".prikey", ".pubkey", ".p8_data"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(Mode(stem + suffix), mode_t(0600));
    }
    EXPECT_EQ(FileBytes(stem + ".prikey").size(), 16u);
    const Bytes p8 = FileBytes(stem + ".p8_data");
    ASSERT_EQ(p8.size(), 138u);
    // d2i moves the pointer it is given past the parsed bytes, so it gets a copy and p8 stays
    // usable for the later comparison.
    const unsigned char* p = p8.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(p8.size()));
    ASSERT_NE(info, nullptr);
    const KitTest::Pkey read(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    ASSERT_TRUE(read);
    EXPECT_EQ(EVP_PKEY_is_a(read.get(), "SM2"), 1);
    EXPECT_EQ(EVP_PKEY_eq(read.get(), pair.get()), 1);
    // The BIGNUMs start as null so that OpenSSL allocates them; they then belong to the test,
    // which clears them as it frees them.
    BIGNUM* mine = nullptr;
    BIGNUM* theirs = nullptr;
    EVP_PKEY_get_bn_param(read.get(), "priv", &mine);
    EVP_PKEY_get_bn_param(pair.get(), "priv", &theirs);
    EXPECT_EQ(BN_cmp(mine, theirs), 0) << "the private key itself, not only the public point";
    BN_clear_free(mine);
    BN_clear_free(theirs);

    Bytes point(65);
    size_t pointLen = 0;
    EVP_PKEY_get_octet_string_param(pair.get(), "pub", point.data(), point.size(), &pointLen);
    // The uncompressed point is 65 bytes, a leading form byte and two coordinates of 32. Dropping
    // the first byte leaves 64, and the file is expected to hold these followed by 64 zero bytes,
    // 128 in all.
    Bytes expected(point.begin() + 1, point.end());
    expected.resize(128, 0);
    EXPECT_EQ(FileBytes(stem + ".pubkey"), expected);

    // Existing files are never replaced; unreadable inputs write nothing.
    EXPECT_EQ(Answer(request), R"({"type":1,"code":-2113404816})");
    // The contents must match the first run, since an error code alone would not show that the
    // file was left as it was.
    EXPECT_EQ(FileBytes(stem + ".p8_data"), p8);
    const std::string absent = R"({"type":1,"oid":")" + scratch.Path("none") + R"(","pin":")" +
                               scratch.Path("other") + R"(","keySN":")" + KitTest::TokenKeySn() +
                               R"("})";
    EXPECT_EQ(Answer(absent), R"({"type":1,"code":-2113404816})");
    EXPECT_EQ(Mode(scratch.Path("other.prikey")), mode_t(0));
}

}  // namespace
