#include "KvRsaBlinding.h"

#include <unistd.h>

#include <array>
#include <mutex>

#include "KvBigNum.h"
#include "KvResult.h"

// One key's entry. Its own lock guards the pair; the context of n is only read once made.
struct KvRsaBlindingKey {
    std::mutex lock;
    BIGNUM* n = MpkNew();
    BIGNUM* e = MpkNew();
    MpkMont* mont = nullptr;
    BIGNUM* factor = MpkNew();
    BIGNUM* inverse = MpkNew();
    uint32_t uses = 0;  // 0: no pair drawn yet
    pid_t pid = 0;      // the process that drew the pair
    uint64_t lastUse = 0;

    ~KvRsaBlindingKey() {
        MpkMontFree(&mont);
        for (BIGNUM** b : {&n, &e, &factor, &inverse}) {
            MpkFree(b);
        }
    }
};

namespace {

constexpr uint32_t kUsesPerFactor = 32;
constexpr size_t kKeys = 8;

// The keys seen last; the one used longest ago makes room for a new one.
class CKvBlindingCache {
public:
    std::shared_ptr<KvRsaBlindingKey> Find(MpkInst* inst, const BIGNUM* n, const BIGNUM* e) {
        std::lock_guard<std::mutex> guard(lock_);
        ++clock_;
        size_t oldest = 0;
        for (size_t i = 0; i < keys_.size(); ++i) {
            const std::shared_ptr<KvRsaBlindingKey>& k = keys_[i];
            if (k && MpkCompare(k->n, n) == 0 && MpkCompare(k->e, e) == 0) {
                k->lastUse = clock_;
                return k;
            }
            if (!k || (keys_[oldest] && k->lastUse < keys_[oldest]->lastUse)) {
                oldest = i;
            }
        }
        auto fresh = std::make_shared<KvRsaBlindingKey>();
        if (fresh->n == nullptr || fresh->e == nullptr || fresh->factor == nullptr ||
            fresh->inverse == nullptr || !MpkCopy(n, fresh->n) || !MpkCopy(e, fresh->e) ||
            (fresh->mont = MpkMontNew(inst, n)) == nullptr) {
            return nullptr;
        }
        fresh->lastUse = clock_;
        keys_[oldest] = fresh;
        return fresh;
    }

private:
    std::mutex lock_;
    uint64_t clock_ = 0;
    std::array<std::shared_ptr<KvRsaBlindingKey>, kKeys> keys_;
};

CKvBlindingCache& Cache() {
    static CKvBlindingCache* cache = new CKvBlindingCache;  // lives until the process ends
    return *cache;
}

// A fresh pair: r in [1, n) with an inverse.
uint32_t Draw(MpkInst* inst, KvRsaBlindingKey* k) {
    CKvBigNums t(1);
    if (!t.Ok()) {
        return KV_ERR_NO_MEMORY;
    }
    BIGNUM* r = t[0];
    // A draw without an inverse means a factor of n was hit; more than a few cannot happen
    // with a real key.
    for (int tries = 0; tries < 8; ++tries) {
        const uint32_t rc = MpkRandBelow(k->n, r);
        if (rc != KV_OK) {
            return rc;
        }
        if (MpkSign(r) != 0 && MpkModInverse(inst, r, k->n, k->inverse)) {
            return MpkModExpMont(inst, r, k->e, k->n, k->mont, k->factor) ? KV_OK
                                                                          : KV_ERR_INVALID_DATA;
        }
    }
    return KV_ERR_INVALID_DATA;
}

}  // namespace

CKvRsaBlinding::CKvRsaBlinding() : factor_(MpkNew()), inverse_(MpkNew()) {}

CKvRsaBlinding::~CKvRsaBlinding() {
    MpkFree(&factor_);
    MpkFree(&inverse_);
}

const MpkMont* CKvRsaBlinding::Mont() const {
    return key_ ? key_->mont : nullptr;
}

uint32_t CKvRsaBlinding::Take(MpkInst* inst, const BIGNUM* n, const BIGNUM* e) {
    if (factor_ == nullptr || inverse_ == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    key_ = Cache().Find(inst, n, e);
    if (!key_) {
        return KV_ERR_NO_MEMORY;
    }
    KvRsaBlindingKey& k = *key_;
    std::lock_guard<std::mutex> guard(k.lock);
    const pid_t pid = getpid();
    if (k.uses == 0 || k.uses >= kUsesPerFactor || k.pid != pid) {
        const uint32_t rc = Draw(inst, &k);
        if (rc != KV_OK) {
            k.uses = 0;
            return rc;
        }
        k.uses = 0;
        k.pid = pid;
    } else if (!MpkModMul(inst, k.factor, k.factor, k.n, k.factor) ||
               !MpkModMul(inst, k.inverse, k.inverse, k.n, k.inverse)) {
        k.uses = 0;
        return KV_ERR_INVALID_DATA;
    }
    ++k.uses;
    return MpkCopy(k.factor, factor_) && MpkCopy(k.inverse, inverse_) ? KV_OK : KV_ERR_NO_MEMORY;
}
