#include "ptx/drbg/digester.h"

#include <openssl/provider.h>

#include <string>

namespace ptx {
namespace {

// Whether one of the colon-separated names is a name of md.
bool NamesMd(const char* names, const EVP_MD* md) {
    const std::string all(names);
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        if (end > start && EVP_MD_is_a(md, all.substr(start, end - start).c_str()) == 1) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

Digester::Digester(const char* name, Road road) : md_(EVP_MD_fetch(nullptr, name, nullptr)) {
    if (md_ == nullptr) {
        return;
    }
    size_ = static_cast<size_t>(EVP_MD_get_size(md_.get()));
    if (road == Road::kProvider) {
        FindDirect();
    }
    if (direct_ == nullptr) {
        ctx_.reset(EVP_MD_CTX_new());
    }
}

Digester::~Digester() {
    if (direct_ != nullptr) {
        direct_->freectx(direct_->ctx);
    }
}

void Digester::FindDirect() {
    const OSSL_PROVIDER* provider = EVP_MD_get0_provider(md_.get());
    int noCache = 0;
    const OSSL_ALGORITHM* algorithms =
        provider != nullptr ? OSSL_PROVIDER_query_operation(provider, OSSL_OP_DIGEST, &noCache)
                            : nullptr;
    if (algorithms == nullptr) {
        return;
    }
    auto found = std::make_unique<Direct>();
    for (const OSSL_ALGORITHM* a = algorithms; a->algorithm_names != nullptr; ++a) {
        if (!NamesMd(a->algorithm_names, md_.get())) {
            continue;
        }
        for (const OSSL_DISPATCH* f = a->implementation; f->function_id != 0; ++f) {
            switch (f->function_id) {
                case OSSL_FUNC_DIGEST_NEWCTX:
                    found->newctx = OSSL_FUNC_digest_newctx(f);
                    break;
                case OSSL_FUNC_DIGEST_FREECTX:
                    found->freectx = OSSL_FUNC_digest_freectx(f);
                    break;
                case OSSL_FUNC_DIGEST_INIT:
                    found->init = OSSL_FUNC_digest_init(f);
                    break;
                case OSSL_FUNC_DIGEST_UPDATE:
                    found->update = OSSL_FUNC_digest_update(f);
                    break;
                case OSSL_FUNC_DIGEST_FINAL:
                    found->final = OSSL_FUNC_digest_final(f);
                    break;
                default:
                    break;
            }
        }
        break;
    }
    OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_DIGEST, algorithms);
    if (found->newctx == nullptr || found->freectx == nullptr || found->init == nullptr ||
        found->update == nullptr || found->final == nullptr) {
        return;
    }
    found->providerCtx = OSSL_PROVIDER_get0_provider_ctx(provider);
    found->ctx = found->newctx(found->providerCtx);
    if (found->ctx != nullptr) {
        direct_ = std::move(found);
    }
}

bool Digester::Begin() {
    if (direct_ != nullptr) {
        return direct_->init(direct_->ctx, nullptr) == 1;
    }
    return ok() && EVP_DigestInit_ex2(ctx_.get(), md_.get(), nullptr) == 1;
}

bool Digester::Update(ByteSpan piece) {
    if (piece.size == 0) {
        return true;
    }
    return direct_ != nullptr ? direct_->update(direct_->ctx, piece.data, piece.size) == 1
                              : EVP_DigestUpdate(ctx_.get(), piece.data, piece.size) == 1;
}

bool Digester::Final(uint8_t* out) {
    if (direct_ != nullptr) {
        size_t written = 0;
        return direct_->final(direct_->ctx, out, &written, size_) == 1 && written == size_;
    }
    return EVP_DigestFinal_ex(ctx_.get(), out, nullptr) == 1;
}

bool Digester::Reset() {
    if (direct_ != nullptr) {
        direct_->freectx(direct_->ctx);
        direct_->ctx = direct_->newctx(direct_->providerCtx);
        if (direct_->ctx == nullptr) {
            direct_.reset();
            ctx_.reset(EVP_MD_CTX_new());
        }
        return ok();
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

}  // namespace ptx
