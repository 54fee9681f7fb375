#pragma once
// Owners for the secure channel's secrets and hash contexts: buffers that are wiped when they
// go, whatever the return path.

#include <cstdint>

#include "KvHash.h"
#include "KvMem.h"

template <uint32_t N>
struct CKvWipedBytes {
    uint8_t b[N] = {};
    CKvWipedBytes() = default;
    CKvWipedBytes(const CKvWipedBytes&) = delete;
    CKvWipedBytes& operator=(const CKvWipedBytes&) = delete;
    ~CKvWipedBytes() { KvMemSafeClear(b, N); }
    static constexpr uint32_t size() { return N; }
};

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
