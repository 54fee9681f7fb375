#pragma once
// The process's cache of parsed OpenSSL objects: certificates, private keys and whatever else a
// module parses again and again from the same bytes. Decoding a certificate or an RSA private key
// costs far more than the operation the caller then asks for, and applications hand the kit the
// same few keys and certificates on every call.
//
// An entry is found by the SHA-256 of the bytes it was parsed from, of the kind of object, and of
// the password where one decrypted it: a wrong password never finds the entry the right one made,
// it goes to the parser and fails there. Public objects (certificates, bundles) are found by
// their bytes themselves instead, kept with the entry and compared whole: a lookup then hashes
// nothing, which for a certificate costs more than the comparison. Only successful parses are
// kept. The cache is bounded
// (the least recently used entry goes first), safe to use from any thread, and hands out owning
// references: an object stays alive while a caller holds it, even once evicted. Keys are freed by
// OpenSSL, which clears their secrets, when evicted and when the kit is unloaded.
//
// Objects handed out are shared: callers use them as they are and never modify them. (The one
// thing kept with a certificate is the chain check's note that its own signature verified, in
// the certificate's extra data under a lock of its own: pki/chain/drav_c_anchor.h.)

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "base/drav_c_owners.h"

// How one kind of object is parsed and shared. parse reads the object from bytes (password is
// null for kinds that take none) and sets *used to the bytes it took; share returns a new owning
// reference to a parsed object (null on failure); release drops one.
struct DravParsedKind {
    const char* name;  // tells kinds apart: the same bytes parsed as two kinds are two entries
    void* (*parse)(const unsigned char* bytes, size_t length, const char* password, size_t* used);
    void* (*share)(void* object);
    void (*release)(void* object);
    // The bytes are public and taken without a password: entries keep them and are found by
    // them (no kind whose bytes hold a secret sets this, so the cache keeps no copy of one).
    bool publicBytes = false;
};

class CDravParsedCache {
public:
    static constexpr size_t kDefaultCapacity = 48;

    explicit CDravParsedCache(size_t capacity = kDefaultCapacity);
    ~CDravParsedCache();
    CDravParsedCache(const CDravParsedCache&) = delete;
    CDravParsedCache& operator=(const CDravParsedCache&) = delete;

    // The cache every module of the kit shares.
    static CDravParsedCache& Process();

    // A DER certificate (d2i_X509 over at most length bytes); *used, when asked for, is the bytes
    // it took, so a caller that wants nothing after it can tell.
    DravX509 Certificate(const unsigned char* der, size_t length, size_t* used = nullptr);
    // A DER private key in any form d2i_AutoPrivateKey reads (an EC key on the SM2 curve comes
    // out as an SM2 key).
    DravPkey PrivateKey(const unsigned char* der, size_t length);
    // A PEM private key, encrypted with password or not (password may then be null).
    DravPkey PemPrivateKey(const unsigned char* pem, size_t length, const char* password);

    // An owning reference to the object of that kind parsed from bytes (and password), or null
    // when they do not parse. For kinds other modules define.
    void* Find(const DravParsedKind& kind, const unsigned char* bytes, size_t length,
               const char* password, size_t* used);

    // Every entry dropped (their objects freed once no caller holds them).
    void Clear();
    size_t Size() const;

private:
    using Id = std::array<unsigned char, 32>;
    struct Entry {
        Id id;                             // kinds without public bytes
        std::vector<unsigned char> bytes;  // kinds with them
        const DravParsedKind* kind;
        void* object;
        size_t used;
    };
    // What a lookup looks for: the id, or for public bytes the bytes.
    struct Probe {
        const DravParsedKind* kind;
        Id id;
        const unsigned char* bytes;
        size_t length;
        bool Finds(const Entry& entry) const;
    };

    bool MakeId(const DravParsedKind& kind, const unsigned char* bytes, size_t length,
                const char* password, Id* id) const;
    void* Hit(const Probe& probe, size_t* used);
    void Keep(const Probe& probe, void* object, size_t used);

    const size_t capacity_;
    EVP_MD* sha256_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
};
