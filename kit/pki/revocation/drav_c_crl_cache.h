#pragma once
// Downloaded CRLs kept per address until their nextUpdate, so that checking certificates in CRL
// mode downloads a CRL once rather than on every check. Only a CRL whose issuer name, signature
// (with the issuer's key from the bundle) and currency were checked when it was downloaded is
// kept, with the key that verified it: it is found again only for that same key, so a bundle
// with another issuer key downloads and checks afresh. Bounded in entries and bytes (the least
// recently used goes first) and safe to use from any thread; CRLs handed out are shared, used
// and never modified.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <list>
#include <mutex>
#include <string>

#include "base/drav_c_owners.h"

class CDravCrlCache {
public:
    using Clock = time_t (*)();
    static constexpr size_t kDefaultEntries = 16;
    static constexpr size_t kDefaultBytes = 32u << 20;

    explicit CDravCrlCache(size_t entries = kDefaultEntries, size_t bytes = kDefaultBytes);
    ~CDravCrlCache();
    CDravCrlCache(const CDravCrlCache&) = delete;
    CDravCrlCache& operator=(const CDravCrlCache&) = delete;

    // The cache of the process's checks.
    static CDravCrlCache& Process();

    // The CRL kept for the address when issuerKey is the key that verified it and its nextUpdate
    // is still ahead; null otherwise (an entry past its nextUpdate is dropped).
    DravX509Crl Find(const std::string& url, EVP_PKEY* issuerKey);
    // Keeps a checked CRL (of derSize bytes) for the address with the key that verified its
    // signature, in place of the address's entry; a CRL beyond the byte bound is not kept.
    void Keep(const std::string& url, X509_CRL* crl, EVP_PKEY* issuerKey, size_t derSize);

    // The clock entries expire by: time() unless a test moves it.
    void SetClock(Clock clock);
    void Clear();
    size_t Size() const;

private:
    struct Entry {
        std::string url;
        X509_CRL* crl;
        EVP_PKEY* issuerKey;
        size_t size;
    };
    static void Release(Entry* entry);
    void DropLocked(std::list<Entry>::iterator it, std::list<Entry>* dropped);

    const size_t maxEntries_;
    const size_t maxBytes_;
    mutable std::mutex mutex_;
    Clock clock_;
    size_t bytes_ = 0;
    std::list<Entry> entries_;  // most recently used first
};
