/*
 * Looks up parsed OpenSSL objects by their source bytes or a digest of them, and parses on a miss.
 * The typed getters pass a table of functions for their kind to Find, which builds a probe, tries
 * the list under the mutex, and otherwise parses and stores. The list and the caller each own a
 * separate reference, so eviction leaves objects in use alone. Hits and new entries go to the
 * front of the list and eviction takes from the back, which makes the order the usage record.
 */
#include "base/drav_c_parsed_cache.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <utility>

namespace {

void* l_parseCertificate(const unsigned char* der, size_t length, const char*, size_t* used) {
    // d2i_X509 moves p past what it decoded, so the distance from der is the certificate's own
    // length and bytes after it are not counted.
    const unsigned char* p = der;
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(length));
    *used = static_cast<size_t>(p - der);
    return certificate;
}

// Raises the reference count instead of copying, so the result must be given back through
// l_releaseCertificate; null means no reference was taken.
void* l_shareCertificate(void* object) {
    X509* certificate = static_cast<X509*>(object);
    return X509_up_ref(certificate) == 1 ? certificate : nullptr;
}

void l_releaseCertificate(void* object) {
    X509_free(static_cast<X509*>(object));
}

void* l_parsePrivateKey(const unsigned char* der, size_t length, const char*, size_t* used) {
    const unsigned char* p = der;
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(length));
    *used = static_cast<size_t>(p - der);
    return key;
}

// The password given, never a prompt: without one, an encrypted key does not decode.
int l_password(char* buffer, int size, int, void* password) {
    if (password == nullptr) {
        // A negative result makes the PEM reader fail.
        return -1;
    }
    const size_t length = strlen(static_cast<const char*>(password));
    // A password longer than OpenSSL's buffer is refused, not cut short, since a truncated one
    // would be a different password.
    if (length > static_cast<size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, password, length);
    return static_cast<int>(length);
}

void* l_parsePemPrivateKey(const unsigned char* pem, size_t length, const char* password,
                           size_t* used) {
    // The BIO reads the caller's bytes in place, so pem has to stay valid until BIO_free. The int
    // cast holds because Find refuses lengths above INT_MAX.
    BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, l_password,
                                                             const_cast<char*>(password))
                                   : nullptr;
    BIO_free(bio);
    *used = length;
    return key;
}

void* l_shareKey(void* object) {
    EVP_PKEY* key = static_cast<EVP_PKEY*>(object);
    return EVP_PKEY_up_ref(key) == 1 ? key : nullptr;
}

void l_releaseKey(void* object) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(object));
}

// The last field marks certificates as public, so they are matched by their bytes; the two key
// kinds leave it false and are matched by digest.
const DravParsedKind kCertificate = {"certificate", l_parseCertificate, l_shareCertificate,
                                     l_releaseCertificate, true};
const DravParsedKind kPrivateKey = {"private key", l_parsePrivateKey, l_shareKey, l_releaseKey};
const DravParsedKind kPemPrivateKey = {"PEM private key", l_parsePemPrivateKey, l_shareKey,
                                       l_releaseKey};

}  // namespace

// A capacity of 0 becomes 1, so the eviction loop in Keep cannot drop the entry it has just added.
CDravParsedCache::CDravParsedCache(size_t capacity)
    : capacity_(capacity > 0 ? capacity : 1),
      // Fetched once: the implicit fetch behind EVP_sha256() costs more than hashing a key.
      sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {}

CDravParsedCache::~CDravParsedCache() {
    Clear();
    EVP_MD_free(sha256_);
}

CDravParsedCache& CDravParsedCache::Process() {
    // OpenSSL registers its clean-up at exit before this cache exists, so the cache, destroyed
    // in the reverse order, frees its objects while OpenSSL still stands (at exit, or when the
    // kit is unloaded).
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1;
    static CDravParsedCache cache;
    (void)started;
    return cache;
}

// Takes over the reference Find returns, so the caller's pointer releases exactly that one.
DravX509 CDravParsedCache::Certificate(const unsigned char* der, size_t length, size_t* used) {
    size_t taken = 0;
    DravX509 certificate(static_cast<X509*>(Find(kCertificate, der, length, nullptr, &taken)));
    if (used != nullptr) {
        *used = taken;
    }
    return certificate;
}

DravPkey CDravParsedCache::PrivateKey(const unsigned char* der, size_t length) {
    size_t used = 0;
    return DravPkey(static_cast<EVP_PKEY*>(Find(kPrivateKey, der, length, nullptr, &used)));
}

DravPkey CDravParsedCache::PemPrivateKey(const unsigned char* pem, size_t length,
                                         const char* password) {
    size_t used = 0;
    return DravPkey(static_cast<EVP_PKEY*>(Find(kPemPrivateKey, pem, length, password, &used)));
}

void* CDravParsedCache::Find(const DravParsedKind& kind, const unsigned char* bytes, size_t length,
                             const char* password, size_t* used) {
    *used = 0;
    // The upper bound keeps the parsers' casts to long and int from changing the length.
    if (bytes == nullptr || length == 0 || length > INT_MAX) {
        return nullptr;
    }
    Probe probe{&kind, Id{}, bytes, length};
    // Public kinds skip the digest and leave the id zeroed, which is harmless because Finds
    // compares their bytes instead.
    if (!kind.publicBytes && !MakeId(kind, bytes, length, password, &probe.id)) {
        return kind.parse(bytes, length, password, used);  // parsed, just not kept
    }
    // A hit whose reference cannot be taken also comes back null, and is then parsed afresh like a
    // miss.
    if (void* hit = Hit(probe, used)) {
        return hit;
    }
    // Parsed outside the lock: two threads missing together both parse, one entry is kept.
    void* object = kind.parse(bytes, length, password, used);
    // The reference made by the parse goes to the caller; Keep takes another for the list, and if
    // it cannot, the caller still gets the object.
    if (object != nullptr) {
        Keep(probe, object, *used);
    }
    return object;
}

bool CDravParsedCache::Probe::Finds(const Entry& entry) const {
    // Kinds are compared by address and entries keep the pointer, so a kind must be a single
    // object that outlives its entries.
    if (entry.kind != kind) {
        return false;
    }
    return kind->publicBytes
               ? entry.bytes.size() == length && std::memcmp(entry.bytes.data(), bytes, length) == 0
               : entry.id == id;
}

// SHA-256 over the kind's name, whether a password was given and which, and the bytes, each
// part with its length so that no two inputs run together.
bool CDravParsedCache::MakeId(const DravParsedKind& kind, const unsigned char* bytes, size_t length,
                              const char* password, Id* id) const {
    const DravMdCtx ctx(EVP_MD_CTX_new());
    // If SHA-256 could not be fetched, no id can be made and private keys are parsed on every call
    // without being stored.
    if (!ctx || sha256_ == nullptr || EVP_DigestInit_ex(ctx.get(), sha256_, nullptr) != 1) {
        return false;
    }
    const auto part = [&ctx](const void* data, uint64_t size) {
        // Without the lengths, a password "ab" before bytes "c" would hash like "a" before "bc";
        // with them the inputs start with 2 and 1.
        return EVP_DigestUpdate(ctx.get(), &size, sizeof size) == 1 &&
               EVP_DigestUpdate(ctx.get(), data, size) == 1;
    };
    // Separates no password from an empty one: null hashes flag 0 and no password part, "" hashes
    // flag 1 and a part of length 0.
    const unsigned char hasPassword = password != nullptr ? 1 : 0;
    unsigned int size = 0;
    return part(kind.name, strlen(kind.name)) && part(&hasPassword, 1) &&
           (password == nullptr || part(password, strlen(password))) && part(bytes, length) &&
           EVP_DigestFinal_ex(ctx.get(), id->data(), &size) == 1 && size == id->size();
}

void* CDravParsedCache::Hit(const Probe& probe, size_t* used) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (probe.Finds(*it)) {
            // Splicing relinks the node without copying or allocating, so the iterator stays valid
            // for the two uses after it.
            entries_.splice(entries_.begin(), entries_, it);
            *used = it->used;
            // The reference is taken while the lock is held; otherwise another thread could evict
            // and release the object first.
            return probe.kind->share(it->object);
        }
    }
    return nullptr;
}

void CDravParsedCache::Keep(const Probe& probe, void* object, size_t used) {
    void* kept = probe.kind->share(object);
    if (kept == nullptr) {
        return;
    }
    // The entry, with its copy of public bytes, is built before locking to keep the locked section
    // short.
    Entry entry{probe.id, {}, probe.kind, kept, used};
    if (probe.kind->publicBytes) {
        entry.bytes.assign(probe.bytes, probe.bytes + probe.length);
    }
    // Collects the nodes leaving the list so that their objects can be released after the lock is
    // gone.
    std::list<Entry> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (probe.Finds(*it)) {
                dropped.splice(dropped.end(), entries_, it);  // another thread's parse, replaced
                // One match is all there can be, since each insertion first removes an equal
                // entry.
                break;
            }
        }
        entries_.push_front(std::move(entry));
        while (entries_.size() > capacity_) {
            dropped.splice(dropped.end(), entries_, std::prev(entries_.end()));
        }
    }
    for (const Entry& dead : dropped) {
        dead.kind->release(dead.object);  // freed outside the lock
    }
}

// Swapping empties the list in one step under the lock; objects that callers still hold survive
// through their own references.
void CDravParsedCache::Clear() {
    std::list<Entry> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(entries_);
    }
    for (const Entry& entry : dropped) {
        entry.kind->release(entry.object);
    }
}

size_t CDravParsedCache::Size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}
