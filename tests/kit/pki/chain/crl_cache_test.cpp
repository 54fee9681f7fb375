// CRLs kept between checks: a second check in CRL mode asks the server nothing, an entry past
// its nextUpdate is downloaded again, a bundle with another key for the issuer's name downloads
// and checks afresh; and the cache's own bounds.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "KitLoopbackServer.h"
#include "base/drav_c_codes.h"
#include "pki/revocation/drav_c_crl_cache.h"
#include "pki/revocation/drav_c_verify_cert.h"
#include "pki_test_authority.h"

namespace {

using KitTest::CKitLoopbackServer;
using KitTest::HttpReply;
using KitTest::KitReplyScript;
using pki_test::Bytes;
using pki_test::Cert;
using pki_test::L;
using pki_test::Pkey;
using pki_test::U;

constexpr long kCachedSerial = 0x3003;
constexpr long kDay = 24 * 60 * 60;

// Eight days on: past the nextUpdate (seven days) of every CRL served here.
time_t EightDaysOn() {
    return time(nullptr) + 8 * kDay;
}

// A CRL server whose answer the test changes; it counts the requests.
class CCrlServer {
public:
    explicit CCrlServer(const Bytes& crl)
        : body_(std::make_shared<Body>(crl)),
          server_(KitReplyScript{{}, false, false, [body = body_](const std::string&) {
                                     const std::lock_guard<std::mutex> lock(body->mutex);
                                     return HttpReply(200, body->crl);
                                 }}) {}
    void Serve(const Bytes& crl) {
        const std::lock_guard<std::mutex> lock(body_->mutex);
        body_->crl = crl;
    }
    bool Ready() const { return server_.Ready(); }
    int Requests() const { return server_.Connections(); }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/kept.crl";
    }

private:
    struct Body {
        explicit Body(Bytes c) : crl(std::move(c)) {}
        std::mutex mutex;
        Bytes crl;
    };
    std::shared_ptr<Body> body_;
    CKitLoopbackServer server_;
};

// A root, the root's name with another key, and the leaves' key: made once, as keys are slow.
struct Authorities {
    Pkey rootKey = pki_test::RsaKey();
    Pkey otherKey = pki_test::RsaKey();
    Pkey leafKey = pki_test::Sm2Key();
    Cert root = pki_test::Issue(pki_test::CaSpec("Kept CRL Root", 1), rootKey.get(), nullptr,
                                rootKey.get());
    Cert impostor = pki_test::Issue(pki_test::CaSpec("Kept CRL Root", 2), otherKey.get(), nullptr,
                                    otherKey.get());
};

class CrlCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { authorities_ = new Authorities(); }
    static void TearDownTestSuite() {
        delete authorities_;
        authorities_ = nullptr;
    }
    void TearDown() override {
        CDravCrlCache::Process().SetClock(nullptr);
        CDravCrlCache::Process().Clear();
    }
    static Cert Leaf(X509* issuer, EVP_PKEY* issuerKey, const std::string& crlUrl) {
        pki_test::CertSpec spec;
        spec.name = "kept CRL leaf";
        spec.serial = kCachedSerial;
        spec.crlUrl = crlUrl;
        return pki_test::Issue(spec, authorities_->leafKey.get(), issuer, issuerKey);
    }
    static long Check(const Bytes& bundle, X509* leaf) {
        const Bytes cert = pki_test::Der(leaf);
        return DRAV_C_VerifyCertWithCertChain(U(bundle), L(bundle), U(cert), L(cert),
                                              DRAV_CHECK_CRL);
    }

    static Authorities* authorities_;
    EVP_PKEY* rootKey_ = authorities_->rootKey.get();
    EVP_PKEY* otherKey_ = authorities_->otherKey.get();
    X509* root_ = authorities_->root.get();
    X509* impostor_ = authorities_->impostor.get();
};
Authorities* CrlCacheTest::authorities_ = nullptr;

TEST_F(CrlCacheTest, KeptUntilNextUpdateThenDownloadedAgain) {
    CCrlServer server(pki_test::Crl(root_, rootKey_, {}, -1, 7));
    ASSERT_TRUE(server.Ready());
    const Cert leaf = Leaf(root_, rootKey_, server.Url());
    const Bytes bundle = pki_test::Bundle({root_});

    EXPECT_EQ(Check(bundle, leaf.get()), 0);
    EXPECT_EQ(server.Requests(), 1);
    // The server now lists the certificate: a check that used it would say so.
    server.Serve(pki_test::Crl(root_, rootKey_, {kCachedSerial}, -1, 7));
    EXPECT_EQ(Check(bundle, leaf.get()), 0);
    EXPECT_EQ(server.Requests(), 1);

    // Past the kept CRL's nextUpdate: downloaded again, and the new one decides.
    CDravCrlCache::Process().SetClock(EightDaysOn);
    EXPECT_EQ(Check(bundle, leaf.get()), long(DRAV_E_REVOKED));
    EXPECT_EQ(server.Requests(), 2);
    CDravCrlCache::Process().SetClock(nullptr);
    EXPECT_EQ(Check(bundle, leaf.get()), long(DRAV_E_REVOKED));
    EXPECT_EQ(server.Requests(), 2);
}

TEST_F(CrlCacheTest, FailedCrlsAreNotKept) {
    CCrlServer server(pki_test::Crl(root_, rootKey_, {}, -10, -1));  // stale
    ASSERT_TRUE(server.Ready());
    const Cert leaf = Leaf(root_, rootKey_, server.Url());
    const Bytes bundle = pki_test::Bundle({root_});
    EXPECT_EQ(Check(bundle, leaf.get()), long(DRAV_E_CRL));
    EXPECT_EQ(Check(bundle, leaf.get()), long(DRAV_E_CRL));
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_EQ(CDravCrlCache::Process().Size(), 0u);
}

TEST_F(CrlCacheTest, AnotherIssuerKeyChecksAfresh) {
    CCrlServer server(pki_test::Crl(root_, rootKey_, {}, -1, 7));
    ASSERT_TRUE(server.Ready());
    const Cert leaf = Leaf(root_, rootKey_, server.Url());
    EXPECT_EQ(Check(pki_test::Bundle({root_}), leaf.get()), 0);
    // A leaf of the same name's other key, pointing at the same CRL: the kept CRL is not its
    // issuer's, and the one downloaded fails its signature check.
    const Cert other = Leaf(impostor_, otherKey_, server.Url());
    EXPECT_EQ(Check(pki_test::Bundle({impostor_}), other.get()), long(DRAV_E_CRL));
    EXPECT_EQ(server.Requests(), 2);
}

TEST_F(CrlCacheTest, BoundedInEntriesAndBytes) {
    const Bytes der = pki_test::Crl(root_, rootKey_, {}, -1, 7);
    const unsigned char* p = U(der);
    const DravX509Crl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(crl);
    EVP_PKEY* key = X509_get0_pubkey(root_);

    CDravCrlCache cache(2, 3 * der.size());
    cache.Keep("http://a/", crl.get(), key, der.size());
    cache.Keep("http://b/", crl.get(), key, der.size());
    EXPECT_TRUE(cache.Find("http://a/", key));  // b is now the least recently used
    cache.Keep("http://c/", crl.get(), key, der.size());
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_FALSE(cache.Find("http://b/", key));
    EXPECT_TRUE(cache.Find("http://a/", key));
    EXPECT_TRUE(cache.Find("http://c/", key));
    // Only for the key that verified it.
    EXPECT_FALSE(cache.Find("http://a/", X509_get0_pubkey(impostor_)));
    EXPECT_FALSE(cache.Find("http://a/", nullptr));

    // Bytes: two of 1.5 the size fill it; a CRL larger than the bound is not kept.
    cache.Keep("http://d/", crl.get(), key, der.size() * 3 / 2);
    cache.Keep("http://e/", crl.get(), key, der.size() * 3 / 2);
    EXPECT_EQ(cache.Size(), 2u);
    cache.Keep("http://f/", crl.get(), key, der.size() * 2);
    EXPECT_EQ(cache.Size(), 1u);
    cache.Keep("http://g/", crl.get(), key, der.size() * 4);
    EXPECT_FALSE(cache.Find("http://g/", key));
    EXPECT_TRUE(cache.Find("http://f/", key));

    cache.SetClock(EightDaysOn);
    EXPECT_FALSE(cache.Find("http://f/", key));
    EXPECT_EQ(cache.Size(), 0u);
}

}  // namespace
