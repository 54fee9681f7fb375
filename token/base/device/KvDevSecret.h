#pragma once
// The owner of a hash context of the secure channel's negotiation (its secrets are held in
// KvWiped.h's buffers).

#include <cstdint>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"

// A hash context of the common library, released on scope exit.
class CKvHashCtx {
public:
    explicit CKvHashCtx(KvHashAlgId id) { rc_ = KvHashInit(&ctx_, nullptr, id); }
    CKvHashCtx(const CKvHashCtx&) = delete;
    CKvHashCtx& operator=(const CKvHashCtx&) = delete;
    ~CKvHashCtx() {
        if (ctx_ != nullptr) {
            KvHashRelease(ctx_);
        }
    }
    // Failures stick: the first one is what Final reports.
    void Update(const void* data, uint32_t length) {
        if (rc_ == KV_OK && length != 0) {
            rc_ = KvHashUpdate(ctx_, data, length);
        }
    }
    uint32_t Final(uint8_t* digest) { return rc_ == KV_OK ? KvHashFinal(ctx_, digest) : rc_; }

private:
    BlkHashCtxTag* ctx_ = nullptr;
    uint32_t rc_ = KV_OK;
};
