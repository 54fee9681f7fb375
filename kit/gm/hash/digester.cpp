/*
 * Feeds messages to one of two engines, the library's own SM3 or an OpenSSL digest, chosen by name
 * in the constructor and kept for the object's life. A message runs through Begin, Update and
 * Final, which Digest does in one call. Begin fails when the fetch or the context failed, so
 * Update and Final rely on a Begin that succeeded.
 */
#include "gm/hash/digester.h"

#include <strings.h>

namespace gm {

Digester::Digester(const char* name) {
    if (name != nullptr && strcasecmp(name, "SM3") == 0) {
        sm3_.emplace();
        size_ = core::kSm3Bytes;
        return;
    }
    md_.reset(EVP_MD_fetch(nullptr, name, nullptr));
    if (md_ != nullptr) {
        size_ = static_cast<size_t>(EVP_MD_get_size(md_.get()));
        ctx_.reset(EVP_MD_CTX_new());
    }
}

bool Digester::Begin() {
    if (sm3_.has_value()) {
        sm3_->Begin();
        return true;
    }
    return ok() && EVP_DigestInit_ex2(ctx_.get(), md_.get(), nullptr) == 1;
}

bool Digester::Update(ByteSpan piece) {
    // Empty pieces stop here, so optional inputs may be passed as a null pointer with size 0.
    if (piece.size == 0) {
        return true;
    }
    if (sm3_.has_value()) {
        sm3_->Update(piece.data, piece.size);
        return true;
    }
    return EVP_DigestUpdate(ctx_.get(), piece.data, piece.size) == 1;
}

bool Digester::Final(uint8_t* out) {
    if (sm3_.has_value()) {
        sm3_->Final(out);
        return true;
    }
    return EVP_DigestFinal_ex(ctx_.get(), out, nullptr) == 1;
}

bool Digester::Reset() {
    if (sm3_.has_value()) {
        sm3_->Begin();
        return true;
    }
    return ctx_ != nullptr && EVP_MD_CTX_reset(ctx_.get()) == 1;
}

bool Digester::Digest(std::initializer_list<ByteSpan> pieces, uint8_t* out) {
    if (!Begin()) {
        return false;
    }
    for (const ByteSpan& piece : pieces) {
        if (!Update(piece)) {
            return false;
        }
    }
    return Final(out);
}

}  // namespace gm
