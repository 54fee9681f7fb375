/*
 * Keeps CRLs in a list ordered by use, at most one entry per URL, with a running byte total beside
 * it. Find serves what an earlier Keep stored, as long as time and issuer key still fit. Each
 * entry owns one reference to its CRL and one to its key. Entries leave the list under mutex_ and
 * are released once it is unlocked.
 */
#include "pki/revocation/drav_c_crl_cache.h"

#include <openssl/crypto.h>

namespace {

time_t l_now() {
    return time(nullptr);
}

}  // namespace

// Zero entries becomes one, because the trimming loop in Keep would otherwise remove the entry
// just added.
CDravCrlCache::CDravCrlCache(size_t entries, size_t bytes)
    : maxEntries_(entries > 0 ? entries : 1), maxBytes_(bytes), clock_(l_now) {}

CDravCrlCache::~CDravCrlCache() {
    Clear();
}

CDravCrlCache& CDravCrlCache::Process() {
    // OpenSSL registers its clean-up at exit before this cache exists, so the cache, destroyed
    // in the reverse order, frees its CRLs while OpenSSL still stands.
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1;
    static CDravCrlCache cache;
    (void)started;
    return cache;
}

DravX509Crl CDravCrlCache::Find(const std::string& url, EVP_PKEY* issuerKey) {
    std::list<Entry> dropped;
    DravX509Crl found;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->url != url) {
                continue;
            }
            time_t now = clock_();
            // X509_cmp_time gives 0 for a time it cannot read, so such an entry is dropped like an
            // expired one. A mere key mismatch leaves the entry in place.
            if (X509_cmp_time(X509_CRL_get0_nextUpdate(it->crl), &now) <= 0) {
                DropLocked(it, &dropped);
            } else if (issuerKey != nullptr && EVP_PKEY_eq(it->issuerKey, issuerKey) == 1 &&
                       X509_CRL_up_ref(it->crl) == 1) {
                // Splicing within the list keeps the iterator valid, so it still names the entry
                // on the next line.
                entries_.splice(entries_.begin(), entries_, it);
                found.reset(it->crl);
            }
            break;
        }
    }
    for (Entry& entry : dropped) {
        Release(&entry);
    }
    return found;
}

void CDravCrlCache::Keep(const std::string& url, X509_CRL* crl, EVP_PKEY* issuerKey,
                         size_t derSize) {
    if (derSize > maxBytes_ || X509_CRL_up_ref(crl) != 1) {
        return;
    }
    if (EVP_PKEY_up_ref(issuerKey) != 1) {
        X509_CRL_free(crl);
        return;
    }
    std::list<Entry> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->url == url) {
                DropLocked(it, &dropped);
                break;
            }
        }
        entries_.push_front(Entry{url, crl, issuerKey, derSize});
        bytes_ += derSize;
        // Trimming from the back stops at the new front entry at the latest, since derSize alone
        // fits maxBytes_.
        while (entries_.size() > maxEntries_ || bytes_ > maxBytes_) {
            DropLocked(std::prev(entries_.end()), &dropped);
        }
    }
    for (Entry& entry : dropped) {
        Release(&entry);
    }
}

void CDravCrlCache::SetClock(Clock clock) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clock_ = clock != nullptr ? clock : l_now;
}

void CDravCrlCache::Clear() {
    std::list<Entry> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(entries_);
        bytes_ = 0;
    }
    for (Entry& entry : dropped) {
        Release(&entry);
    }
}

size_t CDravCrlCache::Size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

// Freed outside the lock.
void CDravCrlCache::Release(Entry* entry) {
    X509_CRL_free(entry->crl);
    EVP_PKEY_free(entry->issuerKey);
}

// The caller holds mutex_ and must not advance the iterator afterwards: it then belongs to the
// dropped list.
void CDravCrlCache::DropLocked(std::list<Entry>::iterator it, std::list<Entry>* dropped) {
    bytes_ -= it->size;
    dropped->splice(dropped->end(), entries_, it);
}
