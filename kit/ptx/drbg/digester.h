// One OpenSSL digest, fetched once and reused for many short messages, each given as pieces.
//
// The DRBG hashes one 55-byte message (one block) per 32 bytes it outputs. For such messages
// EVP's bookkeeping costs about a third as much as the hash itself, so on the provider road the
// digester calls the digest's own functions in the provider that EVP fetched it from (the
// provider interface, OSSL_PROVIDER_query_operation), and goes through EVP when it cannot find
// them there. Finding them costs more than a few digests: the road is for long-lived digesters.
#pragma once

#include <openssl/core_dispatch.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace ptx {

struct ByteSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

class Digester {
public:
    enum class Road { kProvider, kEvp };

    // name: an OpenSSL digest name ("SM3", "SHA256"). ok() tells whether it could be fetched.
    explicit Digester(const char* name, Road road = Road::kEvp);
    ~Digester();
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    bool ok() const { return md_ != nullptr && (direct_ != nullptr || ctx_ != nullptr); }
    size_t size() const { return size_; }
    Road road() const { return direct_ != nullptr ? Road::kProvider : Road::kEvp; }

    // out receives size() bytes: the digest of the pieces one after the other.
    bool Digest(std::initializer_list<ByteSpan> pieces, uint8_t* out);
    // The same in steps, for a message whose pieces are not known at one place.
    bool Begin();
    bool Update(ByteSpan piece);
    bool Final(uint8_t* out);
    // Drops the hash state, so that nothing of the last message stays in memory.
    bool Reset();

private:
    struct Direct {
        OSSL_FUNC_digest_newctx_fn* newctx = nullptr;
        OSSL_FUNC_digest_freectx_fn* freectx = nullptr;
        OSSL_FUNC_digest_init_fn* init = nullptr;
        OSSL_FUNC_digest_update_fn* update = nullptr;
        OSSL_FUNC_digest_final_fn* final = nullptr;
        void* providerCtx = nullptr;
        void* ctx = nullptr;
    };
    void FindDirect();

    struct MdFree {
        void operator()(EVP_MD* md) const { EVP_MD_free(md); }
    };
    struct CtxFree {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD, MdFree> md_;
    std::unique_ptr<Direct> direct_;
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
    size_t size_ = 0;
};

}  // namespace ptx
