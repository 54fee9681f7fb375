// Certificates of containers and named files of applications on the virtual token.

#include <gtest/gtest.h>

#include "KitTokenContext.h"
#include "base/drav_c_codes.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

using namespace KitTest;

// Each test begins with a fresh token, so files and certificates of one test cannot satisfy the
// checks of another.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(c.Fresh()); }

    // Reads in two calls, the way callers of the library are meant to: a null buffer asks for the
    // size, then a buffer of that size takes the content. Both calls must succeed, so this helper
    // is no use for files that are expected to be absent.
    Bytes Read(const char* name) {
        uint32_t size = 0;
        EXPECT_EQ(GM_SKF_CTX_GetFileFromCryptoDevice(c.ctx, name, nullptr, &size), 0);
        Bytes data(size);
        uint32_t length = size;
        EXPECT_EQ(GM_SKF_CTX_GetFileFromCryptoDevice(c.ctx, name, data.data(), &length), 0);
        data.resize(length);
        return data;
    }

    CTokenContext c;
};

TEST_F(StoreTest, CertificatesRoundTrip) {
    // Made before either container has a key pair, so it cannot hold their keys. The test thus
    // also shows that storing does not compare the certificate with the container's key.
    const Bytes certificate = SelfSignedCertificate();
    for (uint32_t usage : {DRAV_USAGE_RSA_SIGN, DRAV_USAGE_SM2_SIGN}) {
        SCOPED_TRACE(usage);
        ASSERT_NO_FATAL_FAILURE(c.Open(usage));
        Bytes key(1024);
        uint32_t keyLength = static_cast<uint32_t>(key.size());
        ASSERT_EQ(GM_SKF_CTX_GenKeyPair(c.ctx, 2, 1024, key.data(), &keyLength), 0);
        ASSERT_EQ(GM_SKF_CTX_SetCertificate(c.ctx, 2, certificate.data(),
                                            static_cast<uint32_t>(certificate.size())),
                  0);
        uint32_t size = 0;
        ASSERT_EQ(GM_SKF_CTX_GetCertificate(c.ctx, 2, nullptr, &size), 0);
        EXPECT_EQ(size, certificate.size());
        // Exactly the size reported, so the second call also proves that no spare room is needed.
        Bytes read(size);
        ASSERT_EQ(GM_SKF_CTX_GetCertificate(c.ctx, 2, read.data(), &size), 0);
        EXPECT_EQ(read, certificate);
        // The next round opens another usage on the same context, so this one is closed first.
        c.Close();
    }
    // The RSA signing certificate lives in the exchange slot (the library has the extended
    // key-pair generation): kind 1 reads the same certificate.
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_RSA_SIGN));
    uint32_t size = 0;
    EXPECT_EQ(GM_SKF_CTX_GetCertificate(c.ctx, 1, nullptr, &size), 0);
    // The certificate written in the loop is still there after other areas were opened and closed,
    // although this time nothing was written.
    EXPECT_EQ(size, certificate.size());
}

TEST_F(StoreTest, FilesAreReplacedAndReadWhole) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SEAL_PICTURE));
    const Bytes first = BytesOf("the first content, rather long");
    const Bytes second = BytesOf("shorter");
    ASSERT_EQ(GM_SKF_CTX_SetFileIntoCryptoDevice(c.ctx, "data", first.data(), 30), 0);
    EXPECT_EQ(Read("data"), first);
    // The new content has 7 bytes against 30 before. Writing over the old file in place would
    // leave 23 old bytes behind, which the comparison below would catch.
    ASSERT_EQ(GM_SKF_CTX_SetFileIntoCryptoDevice(c.ctx, "data", second.data(), 7), 0);
    EXPECT_EQ(Read("data"), second);
    // A short buffer gets the size, not a cut file.
    unsigned char small[4];
    uint32_t length = sizeof(small);
    EXPECT_EQ(
        static_cast<uint32_t>(GM_SKF_CTX_GetFileFromCryptoDevice(c.ctx, "data", small, &length)),
        DRAV_E_BUFFER_TOO_SMALL);
    // The length comes back as the size of the whole file, so the caller can allocate and read
    // again.
    EXPECT_EQ(length, 7u);
    // The token library makes no empty file: the failed write leaves the token without the old
    // one (a write deletes first).
    EXPECT_EQ(GM_SKF_CTX_SetFileIntoCryptoDevice(c.ctx, "data", nullptr, 0), 0x0A000006);
    // Preset to a value other than zero, so that the variable does not look like the size of an
    // empty file before the call. The test relies on the return code alone.
    uint32_t size = 99;
    EXPECT_NE(GM_SKF_CTX_GetFileFromCryptoDevice(c.ctx, "data", nullptr, &size), 0);
    EXPECT_NE(GM_SKF_CTX_GetFileFromCryptoDevice(c.ctx, "absent", nullptr, &size), 0);
    // A name longer than a name field is refused.
    const std::string longName(300, 'n');
    EXPECT_EQ(static_cast<uint32_t>(
                  GM_SKF_CTX_SetFileIntoCryptoDevice(c.ctx, longName.c_str(), first.data(), 1)),
              DRAV_E_INVALID_ARGUMENT);
}

TEST_F(StoreTest, SealAndRecordWrappersNameTheirFiles) {
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SEAL_PICTURE));
    struct Case {
        uint32_t kind;
        const char* file;
    };
    // Kind 7 has no file of its own and shares the one of kind 1. The content includes the kind,
    // so the last round finds "seal 7" only if it really replaced "seal 1".
    for (const Case& k :
         {Case{1, "Cert"}, Case{2, "Picture"}, Case{3, "CertChain"}, Case{7, "Cert"}}) {
        SCOPED_TRACE(k.kind);
        const Bytes data = BytesOf(std::string("seal ") + std::to_string(k.kind));
        ASSERT_EQ(
            GM_SKF_CTX_SetSealInfo(c.ctx, k.kind, data.data(), static_cast<uint32_t>(data.size())),
            0);
        // Reading under the plain file name proves where the wrapper stored the data. A round trip
        // through the wrappers alone would also pass with a wrong name used on both sides.
        EXPECT_EQ(Read(k.file), data);
        Bytes back(64);
        uint32_t length = static_cast<uint32_t>(back.size());
        ASSERT_EQ(GM_SKF_CTX_GetSealInfo(c.ctx, k.kind, back.data(), &length), 0);
        back.resize(length);
        EXPECT_EQ(back, data);
    }
    // The index is appended in decimal with its sign, so 3 leads to Picture3 and -1 to Picture-1.
    // A negative index is no error.
    for (int32_t index : {3, -1}) {
        SCOPED_TRACE(index);
        const Bytes data = BytesOf("picture " + std::to_string(index));
        ASSERT_EQ(
            GM_SKF_CTX_SetSealInfoEx(c.ctx, index, data.data(), static_cast<uint32_t>(data.size())),
            0);
        EXPECT_EQ(Read(("Picture" + std::to_string(index)).c_str()), data);
        Bytes back(64);
        uint32_t length = static_cast<uint32_t>(back.size());
        ASSERT_EQ(GM_SKF_CTX_GetSealInfoEx(c.ctx, index, back.data(), &length), 0);
        back.resize(length);
        EXPECT_EQ(back, data);
    }
    c.Close();
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_LICENCE));
    // The explicit count of 12 keeps both zero bytes. Built from the literal alone, the string
    // would end at the first one and hold only 5 characters.
    const Bytes records = BytesOf(std::string("GJJ:1\0SBJ:2\0", 12));
    ASSERT_EQ(GM_SKF_CTX_SetLicence(c.ctx, records.data(), 12), 0);
    // The whole record comes back, including the zero bytes, so the content is not treated as a C
    // string on the way.
    EXPECT_EQ(Read("Licence"), records);
}

// The device is connected but no area is open. The codes tell the operations apart: reading a
// certificate reports that there is none, and a seal that cannot be read gives the code of the
// file read underneath it.
TEST(StoreFrame, WithoutAreaThePresets) {
    CTokenContext c;
    ASSERT_EQ(c.rc, 0);
    unsigned char data[4] = {};
    uint32_t length = sizeof(data);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_GetCertificate(c.ctx, 2, data, &length)),
              DRAV_E_NO_CERTIFICATE);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_SetCertificate(c.ctx, 2, data, 4)),
              DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_SetFileIntoCryptoDevice(c.ctx, "f", data, 4)),
              DRAV_E_FILE_WRITE);
    EXPECT_EQ(static_cast<uint32_t>(GM_SKF_CTX_GetSealInfo(c.ctx, 2, data, &length)),
              DRAV_E_FILE_READ);
}

}  // namespace
