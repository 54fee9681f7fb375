// One digest, reused for many short messages, each given as pieces. SM3, the national
// algorithms' digest, runs on the common library's code (gm/core/gm_core_sm3.h: nothing fetched or
// allocated per message); any other digest (the generator's core is also checked with SHA-256)
// is fetched from OpenSSL once and run through EVP.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "base/drav_c_ossl.h"
#include "gm/core/gm_core_sm3.h"

namespace gm {

struct ByteSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

class Digester {
public:
    // name: an OpenSSL digest name ("SM3", "SHA256"). ok() tells whether it could be fetched.
    explicit Digester(const char* name);
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    bool ok() const { return sm3_.has_value() || (md_ != nullptr && ctx_ != nullptr); }
    size_t size() const { return size_; }

    // out receives size() bytes: the digest of the pieces one after the other.
    bool Digest(std::initializer_list<ByteSpan> pieces, uint8_t* out);
    // The same in steps, for a message whose pieces are not known at one place.
    bool Begin();
    bool Update(ByteSpan piece);
    bool Final(uint8_t* out);
    // Drops the hash state, so that nothing of the last message stays in memory.
    bool Reset();

private:
    std::optional<core::Sm3> sm3_;
    DravOssl<EVP_MD, EVP_MD_free> md_;
    DravOssl<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
    size_t size_ = 0;
};

}  // namespace gm
