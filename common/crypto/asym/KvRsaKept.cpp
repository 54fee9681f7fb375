#include "crypto/asym/KvRsaKept.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "crypto/asym/KvBigNum.h"
#include "crypto/rand/KvForkWiped.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"
#include "crypto/kit/KvMpKitExt.h"
#include "platform/base/KvResult.h"

// One key's entry. Its own lock guards the blinding pair; the rest is only read once made.
struct KvRsaKeptKey {
    std::mutex lock;
    bool hasPrivate = false;
    uint8_t digest[32] = {};      // of e and the CRT numbers, for private keys
    std::vector<uint8_t> nBytes;  // n as k bytes, for public keys
    BIGNUM* n = MpkNew();
    BIGNUM* e = MpkNew();
    BIGNUM* p = MpkNew();
    BIGNUM* q = MpkNew();
    BIGNUM* dp = MpkNew();
    BIGNUM* dq = MpkNew();
    BIGNUM* qinv = MpkNew();     // Montgomery form of p, for private keys
    BIGNUM* factor = MpkNew();   // r^e, Montgomery form of n
    BIGNUM* inverse = MpkNew();  // r^-1, Montgomery form of n
    MpkMont* montN = nullptr;
    MpkMont* montP = nullptr;
    MpkMont* montQ = nullptr;
    uint32_t uses = 0;  // of the blinding pair; 0: none drawn yet
    pid_t pid = 0;      // the process that drew the pair
    uint64_t lastUse = 0;

    ~KvRsaKeptKey() {
        for (MpkMont** m : {&montN, &montP, &montQ}) {
            MpkMontFree(m);
        }
        for (BIGNUM** b : {&n, &e, &p, &q, &dp, &dq, &qinv, &factor, &inverse}) {
            MpkFree(b);
        }
    }
    bool Allocated() const {
        for (const BIGNUM* b : {n, e, p, q, dp, dq, qinv, factor, inverse}) {
            if (b == nullptr) {
                return false;
            }
        }
        return true;
    }
};

namespace {

constexpr uint32_t kUsesPerFactor = 32;
constexpr size_t kKeys = 8;

using KeyPtr = std::shared_ptr<KvRsaKeptKey>;

// The keys seen last; the one used longest ago makes room for a new one. A key in use by an
// operation lives on until the operation ends.
class CKvKeptCache {
public:
    // The key for which same() holds, else the one make() gives (null when it fails), kept.
    template <class Same, class Make>
    KeyPtr Find(Same same, Make make) {
        std::lock_guard<std::mutex> guard(lock_);
        ++clock_;
        size_t oldest = 0;
        for (size_t i = 0; i < keys_.size(); ++i) {
            const KeyPtr& k = keys_[i];
            if (k && same(*k)) {
                k->lastUse = clock_;
                return k;
            }
            if (!k || (keys_[oldest] && k->lastUse < keys_[oldest]->lastUse)) {
                oldest = i;
            }
        }
        KeyPtr fresh = make();
        if (fresh) {
            fresh->lastUse = clock_;
            keys_[oldest] = fresh;
        }
        return fresh;
    }

    void Forget(const BIGNUM* n) {
        std::lock_guard<std::mutex> guard(lock_);
        for (KeyPtr& k : keys_) {
            if (k && MpkCompare(k->n, n) == 0) {
                k.reset();
            }
        }
    }

private:
    std::mutex lock_;
    uint64_t clock_ = 0;
    std::array<KeyPtr, kKeys> keys_;
};

CKvKeptCache& Cache() {
    // Destroyed with the library: a program that unloads it gets the kept keys' memory back,
    // which a pointer in the library's own data would lose.
    static CKvKeptCache cache;
    return cache;
}

// SHA-256 of e and the CRT numbers, with their lengths.
void PrivateDigest(uint32_t k, const uint8_t* e, uint32_t eLen, const uint8_t* const parts[5],
                   uint8_t digest[32]) {
    MpkSha256 h;
    mrSha256_Init(&h);
    const uint8_t lengths[8] = {static_cast<uint8_t>(eLen >> 24), static_cast<uint8_t>(eLen >> 16),
                                static_cast<uint8_t>(eLen >> 8),  static_cast<uint8_t>(eLen),
                                static_cast<uint8_t>(k >> 24),    static_cast<uint8_t>(k >> 16),
                                static_cast<uint8_t>(k >> 8),     static_cast<uint8_t>(k)};
    mrSha256_Update(&h, lengths, sizeof(lengths));
    mrSha256_Update(&h, e, eLen);
    for (int i = 0; i < 5; ++i) {
        mrSha256_Update(&h, parts[i], k / 2);
    }
    mrSha256_Final(&h, digest);
}

// A private key's entry: the numbers loaded, n = p q, and the three contexts.
uint32_t MakePrivate(MpkInst* inst, uint32_t k, const uint8_t* e, uint32_t eLen,
                     const uint8_t* const parts[5], const uint8_t digest[32], KeyPtr* out) {
    auto key = std::make_shared<KvRsaKeptKey>();
    const uint32_t half = k / 2;
    BIGNUM* nums[5] = {key->p, key->q, key->dp, key->dq, key->qinv};
    bool ok = key->Allocated() && MpkFromBytes(inst, e, eLen, key->e);
    for (int i = 0; i < 5 && ok; ++i) {
        ok = MpkFromBytes(inst, parts[i], half, nums[i]);
    }
    if (!ok) {
        return KV_ERR_NO_MEMORY;
    }
    if (MpkSign(key->p) == 0 || MpkSign(key->q) == 0 || MpkSign(key->e) == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (!MpkMul(inst, key->p, key->q, key->n)) {
        return KV_ERR_NO_MEMORY;
    }
    // Even primes are no key; the contexts refuse them.
    key->montN = MpkMontNew(inst, key->n);
    key->montP = MpkMontNew(inst, key->p);
    key->montQ = MpkMontNew(inst, key->q);
    if (key->montN == nullptr || key->montP == nullptr || key->montQ == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    if (!MpkMod(inst, key->qinv, key->p, key->qinv) ||
        !MpkToMont(inst, key->montP, key->qinv, key->qinv)) {
        return KV_ERR_NO_MEMORY;
    }
    key->hasPrivate = true;
    std::memcpy(key->digest, digest, sizeof(key->digest));
    *out = std::move(key);
    return KV_OK;
}

// A fresh blinding pair: r in [1, n) with an inverse.
uint32_t Draw(MpkInst* inst, KvRsaKeptKey* k) {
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
            return MpkModExpMont(inst, r, k->e, k->n, k->montN, k->factor) &&
                           MpkToMont(inst, k->montN, k->factor, k->factor) &&
                           MpkToMont(inst, k->montN, k->inverse, k->inverse)
                       ? KV_OK
                       : KV_ERR_INVALID_DATA;
        }
    }
    return KV_ERR_INVALID_DATA;
}

// The next blinding pair of the key into factor and inverse.
uint32_t NextPair(MpkInst* inst, KvRsaKeptKey& k, BIGNUM* factor, BIGNUM* inverse) {
    std::lock_guard<std::mutex> guard(k.lock);
    const pid_t pid = KvForkWipedPid();
    if (k.uses == 0 || k.uses >= kUsesPerFactor || k.pid != pid) {
        const uint32_t rc = Draw(inst, &k);
        k.uses = 0;
        if (rc != KV_OK) {
            return rc;
        }
        k.pid = pid;
    } else if (!MpkMontMul(inst, k.montN, k.factor, k.factor, k.factor) ||
               !MpkMontMul(inst, k.montN, k.inverse, k.inverse, k.inverse)) {
        k.uses = 0;
        return KV_ERR_INVALID_DATA;
    }
    ++k.uses;
    return MpkCopy(k.factor, factor) && MpkCopy(k.inverse, inverse) ? KV_OK : KV_ERR_NO_MEMORY;
}

}  // namespace

CKvRsaKept::CKvRsaKept() = default;

CKvRsaKept::~CKvRsaKept() {
    MpkFree(&factor_);
    MpkFree(&inverse_);
}

const BIGNUM* CKvRsaKept::N() const {
    return key_->n;
}
const BIGNUM* CKvRsaKept::E() const {
    return key_->e;
}
const MpkMont* CKvRsaKept::MontN() const {
    return key_->montN;
}

uint32_t CKvRsaKept::TakePublic(MpkInst* inst, const uint8_t* n, uint32_t k, const uint8_t* e,
                                uint32_t eLen) {
    CKvBigNums t(1);
    if (!t.Ok() || !MpkFromBytes(inst, e, eLen, t[0])) {
        return KV_ERR_NO_MEMORY;
    }
    if (k == 0 || (n[k - 1] & 1) == 0 || MpkSign(t[0]) == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t rc = KV_OK;
    key_ = Cache().Find(
        [&](const KvRsaKeptKey& key) {
            return key.nBytes.size() == k && std::memcmp(key.nBytes.data(), n, k) == 0 &&
                   MpkCompare(key.e, t[0]) == 0;
        },
        [&]() -> KeyPtr {
            auto key = std::make_shared<KvRsaKeptKey>();
            if (!key->Allocated() || !MpkFromBytes(inst, n, k, key->n) || !MpkCopy(t[0], key->e) ||
                (key->montN = MpkMontNew(inst, key->n)) == nullptr) {
                rc = KV_ERR_NO_MEMORY;
                return nullptr;
            }
            key->nBytes.assign(n, n + k);
            return key;
        });
    return key_ ? KV_OK : rc;
}

uint32_t CKvRsaKept::TakePrivate(MpkInst* inst, uint32_t k, const uint8_t* e, uint32_t eLen,
                                 const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                                 const uint8_t* dq, const uint8_t* qinv) {
    factor_ = MpkNew();
    inverse_ = MpkNew();
    if (factor_ == nullptr || inverse_ == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    const uint8_t* const parts[5] = {p, q, dp, dq, qinv};
    uint8_t digest[32];
    PrivateDigest(k, e, eLen, parts, digest);
    uint32_t rc = KV_OK;
    key_ = Cache().Find(
        [&](const KvRsaKeptKey& key) {
            return key.hasPrivate && KvMemEqualConst(key.digest, digest, sizeof(digest));
        },
        [&]() -> KeyPtr {
            KeyPtr key;
            rc = MakePrivate(inst, k, e, eLen, parts, digest, &key);
            return key;
        });
    if (!key_) {
        return rc;
    }
    return NextPair(inst, *key_, factor_, inverse_);
}

bool CKvRsaKept::Blind(MpkInst* inst, BIGNUM* c) const {
    return factor_ != nullptr && MpkMontMul(inst, key_->montN, c, factor_, c);
}

bool CKvRsaKept::Unblind(MpkInst* inst, BIGNUM* m) const {
    return inverse_ != nullptr && MpkMontMul(inst, key_->montN, m, inverse_, m);
}

bool CKvRsaKept::Exp(MpkInst* inst, const BIGNUM* c, BIGNUM* m) const {
    const KvRsaKeptKey& k = *key_;
    return k.hasPrivate && RsaCrtExp(inst, c, k.p, k.q, k.dp, k.dq, k.qinv, k.montP, k.montQ, m);
}

void KvRsaKeptRelease(const uint8_t* n, uint32_t k) {
    MpkInst* inst = MpkInstNew(k);
    CKvBigNums t(1);
    if (inst != nullptr && t.Ok() && MpkFromBytes(inst, n, k, t[0])) {
        Cache().Forget(t[0]);
    }
    MpkInstFree(&inst);
}

bool RsaCrtExp(MpkInst* inst, const BIGNUM* c, const BIGNUM* p, const BIGNUM* q, const BIGNUM* dp,
               const BIGNUM* dq, const BIGNUM* qinv, const MpkMont* montP, const MpkMont* montQ,
               BIGNUM* m) {
    CKvBigNums t(2);
    BIGNUM *m1 = t[0], *m2 = t[1];
    if (!t.Ok() || !MpkModExpSecret2(inst, c, dp, p, montP, m1, c, dq, q, montQ, m2) ||
        !MpkModSub(inst, m1, m2, p, m)) {
        return false;
    }
    const bool h =
        montP != nullptr ? MpkMontMul(inst, montP, m, qinv, m) : MpkModMul(inst, m, qinv, p, m);
    return h && MpkMul(inst, m, q, m) && MpkAdd(m, m2, m);
}
