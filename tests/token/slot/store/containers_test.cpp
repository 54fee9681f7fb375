// Containers through the stubs: created, found, listed by handle and by name, deleted by side
// and whole; certificates made by the openssl command written and read back byte for byte; the
// container information of a provisioned token checked against the certificate's issuer.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "EncTestUtil.h"
#include "StoreFixture.h"

namespace KvSlotTest {
namespace {

// Drives the container calls on app_, the application handle the fixture supplies, and on an
// application the daemon provisions. Create turns a name into a container handle, and that handle
// is what the certificate, information and delete calls take. Names and ReadCert fetch data of
// unknown size in two calls: a null buffer asks for the length, then a buffer of that size is
// filled. The helpers record a failure without stopping the test, so tests assert on a handle
// before building on it. Certs holds one pair of generated certificates.
class SlotContainersTest : public CStoreAppTest {
protected:
    uint32_t Create(const std::string& name) {
        // Starts at 0 so that a create that fails without touching it still returns 0, which the
        // callers' ASSERT_NE turns into a stop.
        uint32_t cnt = 0;
        EXPECT_EQ(SlotCall_CntCreate(app_, name.c_str(), &cnt), 0u) << name;
        return cnt;
    }
    std::vector<std::string> Names() {
        uint32_t length = 0;
        EXPECT_EQ(SlotCall_CntListName(app_, nullptr, &length), 0u);
        // The spare byte keeps data() non-null when the list is empty; a null pointer would make
        // the second call another length query.
        std::vector<char> list(length + 1);
        EXPECT_EQ(SlotCall_CntListName(app_, list.data(), &length), 0u);
        return SplitNames(list.data(), length);
    }
    Bytes ReadCert(uint32_t cnt, uint32_t keySpec) {
        uint32_t length = 0;
        EXPECT_EQ(SlotCall_CntReadCert(cnt, keySpec, nullptr, &length), 0u);
        Bytes cert(length);
        EXPECT_EQ(SlotCall_CntReadCert(cnt, keySpec, cert.data(), &length), 0u);
        // The second call rewrites length, so the buffer is cut to what was delivered before it is
        // compared byte for byte.
        cert.resize(length);
        return cert;
    }
};

// Certificates for both sides, made once for the test program.
const OpensslDir& Certs() {
    // The static is set up on the first call and the pointer is not deleted, so the returned
    // reference stays valid until the program ends. EXPECT is used because ASSERT does not compile
    // in a lambda that returns a value.
    static OpensslDir* dir = [] {
        auto* d = new OpensslDir();
        EXPECT_TRUE(
            d->Run("req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=sign "
                   "-days 30 -outform DER -out sign.der"));
        // An EC certificate for the exchange side against an RSA one for signing: the two differ
        // in content, so mixing up the sides would show.
        EXPECT_TRUE(
            d->Run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                   "-keyout ec.key -subj /CN=exchange -days 30 -outform DER -out exch.der"));
        return d;
    }();
    return *dir;
}

TEST_F(SlotContainersTest, CreatedContainersAreFoundAndListed) {
    const uint32_t first = Create("first");
    // A 64-character name is accepted here, while ArgumentChecks has 65 refused, so the two tests
    // together fix the limit.
    const uint32_t second = Create(std::string(64, 'L'));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // For example, container id 0x8001 under application handle 0x0301 gives 0x80010301. Comparing
    // with the whole of app_ also requires app_ to fit in 16 bits.
    EXPECT_EQ(first & 0xFFFF, app_) << "the application handle in the low half";
    EXPECT_NE(first >> 16, 0u) << "the container id in the high half";
    EXPECT_NE(first, second);

    uint32_t found = 0;
    ASSERT_EQ(SlotCall_CntFind(app_, "first", &found), 0u);
    EXPECT_EQ(found, first);
    uint32_t again = 0;
    EXPECT_EQ(SlotCall_CntCreate(app_, "first", &again), 0u);
    EXPECT_EQ(again, first) << "creating a known name gives its container";

    uint32_t count = 0;
    ASSERT_EQ(SlotCall_CntList(app_, nullptr, &count), 0u);
    ASSERT_EQ(count, 2u);
    uint32_t handles[2] = {};
    // The count is capacity on the way in and the number needed on the way out: 1 goes in, the
    // call refuses, and 2 comes back although the array has room for both.
    uint32_t one = 1;
    EXPECT_EQ(SlotCall_CntList(app_, handles, &one), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(one, 2u);
    ASSERT_EQ(SlotCall_CntList(app_, handles, &count), 0u);
    std::vector<uint32_t> listed(handles, handles + 2);
    // Both sides are sorted so that the test does not depend on the order in which the token lists
    // containers.
    std::sort(listed.begin(), listed.end());
    std::vector<uint32_t> expected = {first, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    // After sorting, the long name comes first because 'L' (0x4C) is below 'f' (0x66).
    EXPECT_EQ(names, (std::vector<std::string>{std::string(64, 'L'), "first"}));

    SlotCntInfo info{};
    ASSERT_EQ(SlotCall_CntGetInfo(first, &info), 0u);
    // The record is packed: its fields are read by value.
    const uint32_t nameLen = info.nameLen;
    const uint32_t signFlags = info.sign.keyFlags;
    const uint32_t exchFlags = info.exch.keyFlags;
    EXPECT_STREQ(info.name, "first");
    EXPECT_EQ(nameLen, 5u);
    EXPECT_EQ(signFlags, 0u);
    EXPECT_EQ(exchFlags, 0u);
}

TEST_F(SlotContainersTest, EmptyApplicationListsNothing) {
    // Starts at 9 so that the 0 checked below must have been written by the call.
    uint32_t count = 9;
    EXPECT_EQ(SlotCall_CntList(app_, nullptr, &count), 0u);
    EXPECT_EQ(count, 0u);
    uint32_t length = 9;
    EXPECT_EQ(SlotCall_CntListName(app_, nullptr, &length), 0u);
    EXPECT_EQ(length, 0u);
}

TEST_F(SlotContainersTest, WholeDeleteRemovesTheContainer) {
    const uint32_t cnt = Create("doomed");
    ASSERT_NE(cnt, 0u);
    // The refused masks must leave the container in place, because the whole delete after them has
    // to succeed on the same handle.
    EXPECT_EQ(SlotCall_CntDelete(cnt, 0x1003), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntDelete(cnt, 0x40), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntDelete(cnt, 0), KV_ERR_SLOT_BAD_ARG);
    ASSERT_EQ(SlotCall_CntDelete(cnt, KV_SLOT_CNT_DELETE_ALL), 0u);
    // A non-zero start makes the clearing by the failed find visible.
    uint32_t found = 0x55;
    EXPECT_NE(SlotCall_CntFind(app_, "doomed", &found), 0u);
    EXPECT_EQ(found, 0u) << "a failed find leaves 0";
    EXPECT_TRUE(Names().empty());
}

TEST_F(SlotContainersTest, CertificatesReadBackByteForByte) {
    const Bytes sign = Certs().Read("sign.der");
    const Bytes exch = Certs().Read("exch.der");
    ASSERT_FALSE(sign.empty());
    ASSERT_FALSE(exch.empty());
    const uint32_t cnt = Create("certs");
    ASSERT_NE(cnt, 0u);

    uint32_t length = 0;
    // A missing certificate is an error even for a length query, not a length of 0.
    EXPECT_EQ(SlotCall_CntReadCert(cnt, kSigning, nullptr, &length), KV_ERR_SLOT_NO_CERT);
    ASSERT_EQ(SlotCall_CntWriteCert(cnt, kSigning, sign.data(), uint32_t(sign.size())), 0u);
    ASSERT_EQ(SlotCall_CntWriteCert(cnt, kExchange, exch.data(), uint32_t(exch.size())), 0u);

    EXPECT_EQ(ReadCert(cnt, kSigning), sign);
    EXPECT_EQ(ReadCert(cnt, kExchange), exch);

    // One byte too few: the call fails but still reports the full size, so a caller can allocate
    // and try again.
    Bytes buffer(sign.size() - 1);
    length = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(SlotCall_CntReadCert(cnt, kSigning, buffer.data(), &length),
              KV_ERR_SLOT_CERT_BUFFER_SMALL);
    EXPECT_EQ(length, sign.size());

    SlotCntInfo info{};
    ASSERT_EQ(SlotCall_CntGetInfo(cnt, &info), 0u);
    const SlotCntSideInfo* signSide = SlotCntInfoSide(info, kSigning);
    const SlotCntSideInfo* exchSide = SlotCntInfoSide(info, kExchange);
    ASSERT_NE(signSide, nullptr);
    ASSERT_NE(exchSide, nullptr);
    EXPECT_EQ(SlotCntInfoSide(info, 3), nullptr);
    const uint32_t signFlags = signSide->keyFlags;
    const uint32_t signLength = signSide->certLen;
    const uint32_t exchLength = exchSide->certLen;
    // Equality, not a bit test: writing a certificate must not make the side claim a public or
    // private key.
    EXPECT_EQ(signFlags, KV_SLOT_CNT_HAS_CERT);
    EXPECT_EQ(signLength, sign.size());
    EXPECT_EQ(exchLength, exch.size());

    // Clearing the signing certificate leaves the exchange side as it was.
    ASSERT_EQ(SlotCall_CntDelete(cnt, 0x12), 0u);
    EXPECT_EQ(SlotCall_CntReadCert(cnt, kSigning, nullptr, &length), KV_ERR_SLOT_NO_CERT);
    EXPECT_EQ(ReadCert(cnt, kExchange), exch);
}

TEST_F(SlotContainersTest, ArgumentChecks) {
    const uint32_t cnt = Create("args");
    ASSERT_NE(cnt, 0u);
    const std::string name65(65, 'N');
    const uint8_t byte = 0x30;
    uint32_t length = 1;
    uint32_t handle = 0x1234;
    struct Case {
        const char* what;
        KvSlotRc rc;
    };
    // The calls run while this array is initialised, in the order written; the loop below just
    // compares the stored codes. Apart from the argument named in the text, a case passes usable
    // values, so the refusal can be tied to it.
    const Case cases[] = {
        {"find, 65-character name", SlotCall_CntFind(app_, name65.c_str(), &handle)},
        {"find, empty name", SlotCall_CntFind(app_, "", &handle)},
        {"find, no handle", SlotCall_CntFind(app_, "args", nullptr)},
        {"create, null name", SlotCall_CntCreate(app_, nullptr, &handle)},
        {"list, no count", SlotCall_CntList(app_, nullptr, nullptr)},
        {"list names, no length", SlotCall_CntListName(app_, nullptr, nullptr)},
        {"write, key spec 0", SlotCall_CntWriteCert(cnt, 0, &byte, 1)},
        {"write, key spec 3", SlotCall_CntWriteCert(cnt, 3, &byte, 1)},
        {"write, no certificate", SlotCall_CntWriteCert(cnt, kSigning, nullptr, 1)},
        {"write, length 0", SlotCall_CntWriteCert(cnt, kSigning, &byte, 0)},
        {"read, key spec 3", SlotCall_CntReadCert(cnt, 3, nullptr, &length)},
        {"read, no length", SlotCall_CntReadCert(cnt, kSigning, nullptr, nullptr)},
        {"information, no record", SlotCall_CntGetInfo(cnt, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, KV_ERR_SLOT_BAD_ARG);
    }
    EXPECT_EQ(handle, 0u) << "a refused find or create clears the handle";
}

TEST_F(SlotContainersTest, ProvisionedContainerCarriesKeyPairsAndIssuedCertificates) {
    std::string reply;
    ASSERT_TRUE(daemon_.Ctl(std::string("provision ") + kPort + " app=PROV keys=rsa", &reply));
    std::string caPath;
    std::istringstream words(reply);
    for (std::string word; words >> word;) {
        // rfind with position 0 tests for a prefix. The prefix has 7 characters, so
        // "ca-rsa=/tmp/ca.pem" leaves "/tmp/ca.pem". The reply is split at white space, so a path
        // must not contain any.
        if (word.rfind("ca-rsa=", 0) == 0) {
            caPath = word.substr(7);
        }
    }
    ASSERT_FALSE(caPath.empty()) << reply;

    uint32_t app = 0;
    // PROV was made by the daemon, so it is opened by name here and app_ plays no part in the rest
    // of the test.
    ASSERT_EQ(SlotCall_AppOpen(slot_, "PROV", &app), 0u);
    uint32_t cnt = 0;
    ASSERT_EQ(SlotCall_CntFind(app, "rsa-1", &cnt), 0u);
    SlotCntInfo info{};
    ASSERT_EQ(SlotCall_CntGetInfo(cnt, &info), 0u);
    OpensslDir dir;
    for (uint32_t keySpec : {kSigning, kExchange}) {
        SCOPED_TRACE(keySpec);
        const SlotCntSideInfo* side = SlotCntInfoSide(info, keySpec);
        const uint32_t flags = side->keyFlags;
        const uint32_t algorithm = side->algorithm;
        const uint32_t bits = side->bits;
        const uint32_t certLen = side->certLen;
        EXPECT_EQ(flags, KV_SLOT_CNT_HAS_PUBLIC | KV_SLOT_CNT_HAS_PRIVATE | KV_SLOT_CNT_HAS_CERT);
        EXPECT_EQ(algorithm, 0u) << "RSA";
        EXPECT_EQ(bits, 2048u);
        const Bytes cert = ReadCert(cnt, keySpec);
        ASSERT_EQ(cert.size(), certLen);
        // The key spec goes into the file name because both passes write to the same directory.
        const std::string name = "side" + std::to_string(keySpec) + ".der";
        ASSERT_TRUE(dir.WriteFile(name, std::string(cert.begin(), cert.end())));
        ASSERT_TRUE(dir.Run("x509 -inform DER -in " + name + " -out " + name + ".pem"));
        // Checking against the CA named in the reply shows that the certificate was issued by it,
        // which a self-signed one would fail.
        EXPECT_TRUE(dir.Run("verify -CAfile " + caPath + " " + name + ".pem"));
    }
}

}  // namespace
}  // namespace KvSlotTest
