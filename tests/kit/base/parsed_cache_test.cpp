// The cache of parsed certificates and keys: the same bytes give the same object, different
// bytes, kinds or passwords never do, the least recently used entry goes first, and threads
// share it safely.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KitTestCa.h"
#include "base/drav_c_parsed_cache.h"

namespace {

using Bytes = std::vector<unsigned char>;

DravPkey NewKey() {
    return DravPkey(KitTest::P256Key().release());
}

Bytes KeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(key, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// A self-signed certificate of key with that serial, as DER.
Bytes CertDer(EVP_PKEY* key, long serial) {
    const KitTest::CertSpec spec = KitTest::PlainSpec("cache", serial, 3600);
    return KitTest::CertDer(KitTest::Issue(spec, key, nullptr, key).get());
}

std::string EncryptedPem(EVP_PKEY* key, const char* password) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                             const_cast<char*>(password));
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

const unsigned char* Data(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

class ParsedCacheTest : public ::testing::Test {
protected:
    DravPkey key_ = NewKey();
    Bytes keyDer_ = KeyDer(key_.get());
    Bytes certDer_ = CertDer(key_.get(), 1);
};

TEST_F(ParsedCacheTest, SameBytesGiveTheSameObjectAndTheKindsStayApart) {
    CDravParsedCache cache(8);
    const DravX509 first = cache.Certificate(certDer_.data(), certDer_.size());
    const Bytes copy = certDer_;  // equal bytes elsewhere in memory
    size_t used = 0;
    const DravX509 second = cache.Certificate(copy.data(), copy.size(), &used);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(used, certDer_.size());
    EXPECT_EQ(X509_cmp(first.get(), second.get()), 0);

    const DravPkey key = cache.PrivateKey(keyDer_.data(), keyDer_.size());
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), key_.get()), 1);
    EXPECT_EQ(cache.PrivateKey(keyDer_.data(), keyDer_.size()).get(), key.get());
    // A key's bytes are no certificate, and a certificate's no key, whatever the cache holds.
    EXPECT_FALSE(cache.Certificate(keyDer_.data(), keyDer_.size()));
    EXPECT_FALSE(cache.PrivateKey(certDer_.data(), certDer_.size()));
    EXPECT_EQ(cache.Size(), 2u);
}

// Public objects are found by their bytes, which the entry keeps: a caller that reuses its buffer
// for other bytes of the same length finds the object of those bytes, never a stale one.
TEST_F(ParsedCacheTest, EntriesKeepTheBytesTheyWereFoundBy) {
    CDravParsedCache cache(8);
    Bytes buffer = certDer_;
    const DravX509 first = cache.Certificate(buffer.data(), buffer.size());
    // Another certificate of the same length (ECDSA signatures vary by a byte or two).
    Bytes other = CertDer(key_.get(), 2);
    for (int tries = 0; tries < 64 && other.size() != buffer.size(); ++tries) {
        other = CertDer(key_.get(), 2);
    }
    ASSERT_EQ(other.size(), buffer.size());
    std::copy(other.begin(), other.end(), buffer.begin());
    const DravX509 second = cache.Certificate(buffer.data(), buffer.size());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(first.get())), 1);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(second.get())), 2);
    EXPECT_EQ(cache.Certificate(certDer_.data(), certDer_.size()).get(), first.get());
    EXPECT_EQ(cache.Size(), 2u);
}

TEST_F(ParsedCacheTest, BadInputIsNeverKept) {
    CDravParsedCache cache(8);
    Bytes broken = certDer_;
    broken.resize(broken.size() / 2);
    EXPECT_FALSE(cache.Certificate(broken.data(), broken.size()));
    EXPECT_FALSE(cache.Certificate(nullptr, 10));
    EXPECT_FALSE(cache.Certificate(certDer_.data(), 0));
    EXPECT_EQ(cache.Size(), 0u);
    // Trailing bytes are reported, not hidden by an entry made from the certificate alone.
    ASSERT_TRUE(cache.Certificate(certDer_.data(), certDer_.size()));
    Bytes longer = certDer_;
    longer.push_back(0);
    size_t used = 0;
    ASSERT_TRUE(cache.Certificate(longer.data(), longer.size(), &used));
    EXPECT_EQ(used, certDer_.size());
}

TEST_F(ParsedCacheTest, PemKeysAreFoundOnlyWithTheirPassword) {
    CDravParsedCache cache(8);
    const std::string pem = EncryptedPem(key_.get(), "right one");
    struct Case {
        const char* password;
        bool opens;
    };
    // The right password first, so that every later wrong one has an entry it must not find.
    const Case cases[] = {{"right one", true}, {"wrong one", false}, {"right on", false},
                          {"", false},         {nullptr, false},     {"right one", true}};
    const DravPkey opened = cache.PemPrivateKey(Data(pem), pem.size(), "right one");
    ASSERT_TRUE(opened);
    EXPECT_EQ(EVP_PKEY_eq(opened.get(), key_.get()), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password != nullptr ? c.password : "(no password)");
        const DravPkey key = cache.PemPrivateKey(Data(pem), pem.size(), c.password);
        EXPECT_EQ(key.get() == opened.get(), c.opens);
        EXPECT_EQ(static_cast<bool>(key), c.opens);
    }
    EXPECT_EQ(cache.Size(), 1u);

    // A key in clear PEM needs no password.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const std::string clear(data, static_cast<size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    EXPECT_TRUE(cache.PemPrivateKey(Data(clear), clear.size(), nullptr));
}

TEST_F(ParsedCacheTest, LeastRecentlyUsedGoesFirstAndHeldObjectsOutliveEviction) {
    CDravParsedCache cache(3);
    std::vector<Bytes> certs;
    std::vector<DravX509> held;
    for (long serial = 1; serial <= 4; ++serial) {
        certs.push_back(CertDer(key_.get(), serial));
    }
    for (int i = 0; i < 3; ++i) {
        held.push_back(cache.Certificate(certs[i].data(), certs[i].size()));
    }
    cache.Certificate(certs[0].data(), certs[0].size());  // 0 used again: 1 is now the oldest
    held.push_back(cache.Certificate(certs[3].data(), certs[3].size()));
    EXPECT_EQ(cache.Size(), 3u);
    // Hits first (they evict nothing), then the evicted one, parsed anew. Held references keep
    // the evicted object alive, so the new parse cannot reuse its address.
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cache.Certificate(certs[i].data(), certs[i].size()).get(), held[i].get());
    }
    const DravX509 again = cache.Certificate(certs[1].data(), certs[1].size());
    ASSERT_TRUE(again);
    EXPECT_NE(again.get(), held[1].get());
    EXPECT_EQ(X509_cmp(again.get(), held[1].get()), 0);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    // Cleared entries' objects live on with their holders.
    EXPECT_EQ(X509_cmp(held[2].get(), cache.Certificate(certs[2].data(), certs[2].size()).get()),
              0);
}

TEST_F(ParsedCacheTest, ThreadsShareOneCache) {
    CDravParsedCache cache(4);  // fewer entries than inputs: eviction runs while others look up
    std::vector<Bytes> certs;
    for (long serial = 1; serial <= 6; ++serial) {
        certs.push_back(CertDer(key_.get(), serial));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                const Bytes& der = certs[(t + round) % certs.size()];
                const DravX509 cert = cache.Certificate(der.data(), der.size());
                const DravPkey key = cache.PrivateKey(keyDer_.data(), keyDer_.size());
                const long serial = cert ? ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())) : 0;
                if (serial != static_cast<long>((t + round) % certs.size()) + 1 || !key ||
                    EVP_PKEY_eq(key.get(), key_.get()) != 1) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(cache.Size(), 4u);
}

TEST_F(ParsedCacheTest, TheProcessCacheIsOne) {
    CDravParsedCache& process = CDravParsedCache::Process();
    EXPECT_EQ(&process, &CDravParsedCache::Process());
    const DravPkey key = process.PrivateKey(keyDer_.data(), keyDer_.size());
    EXPECT_EQ(process.PrivateKey(keyDer_.data(), keyDer_.size()).get(), key.get());
}

}  // namespace
