#include "crypto/asym/KvSm2Kept.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "crypto/rand/KvForkWiped.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"
#include "crypto/asym/KvSm2.h"

namespace {

constexpr int kSlots = 8;
constexpr uint32_t kLen = 32;
constexpr uint32_t kBatch = KV_EC_FAST_MAX_BATCH;
// Nonces given up for one signature before it fails; with a good key the chance of even one
// is about 3 / n.
constexpr int kSignAttempts = 64;

struct Fresh {
    uint8_t k[kLen];
    uint8_t point[2 * kLen];  // k G
};

// One key's state. Every byte of a free slot (stamp 0) is zero.
struct KeptSlot {
    uint64_t stamp;  // the arena's clock at the slot's last use; 0 when free
    uint8_t d[kLen];
    KvFe256 inv;      // (1 + d)^-1 mod n, Montgomery form
    uint32_t hasPub;  // pub holds d G
    uint32_t hasZ;    // z holds Z of zPub
    uint8_t pub[2 * kLen];
    uint8_t zPub[2 * kLen];
    uint8_t z[kLen];
};

struct Arena {
    uint64_t clock;
    pid_t owner;         // compared only where the kernel does not wipe the arena in a child
    uint32_t fresh;      // fresh[0 .. fresh - 1] are ready
    uint32_t nextBatch;  // 0 before the first batch
    Fresh ready[kBatch];
    KeptSlot slot[kSlots];
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
Arena* g_arena = nullptr;  // null when no memory could be mapped: nothing is kept then
bool g_wiped = false;

void PrepareFork() {
    pthread_mutex_lock(&g_lock);
}
void ParentAfterFork() {
    pthread_mutex_unlock(&g_lock);
}
// The child starts with nothing kept, and with a fresh lock: the parent's thread held this one.
void ChildAfterFork() {
    if (g_arena != nullptr) {
        KvMemSafeClear(g_arena, sizeof(*g_arena));
    }
    pthread_mutex_init(&g_lock, nullptr);
}

void SetUp() {
    g_arena = static_cast<Arena*>(KvForkWipedAlloc(sizeof(Arena), &g_wiped));
    pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
}

// The arena under its lock, cleared first when it belongs to another process.
class CKvKeptLock {
public:
    CKvKeptLock() {
        pthread_once(&g_once, SetUp);
        pthread_mutex_lock(&g_lock);
        if (g_arena != nullptr && !g_wiped && g_arena->owner != getpid()) {
            KvMemSafeClear(g_arena, sizeof(*g_arena));
            g_arena->owner = getpid();
        }
    }
    ~CKvKeptLock() { pthread_mutex_unlock(&g_lock); }
    CKvKeptLock(const CKvKeptLock&) = delete;
    CKvKeptLock& operator=(const CKvKeptLock&) = delete;
    Arena* Get() const { return g_arena; }
};

// count fresh scalars with their points.
uint32_t MakeFresh(BlkEccCtxTag* ctx, Fresh* out, uint32_t count) {
    uint8_t k[kBatch * kLen], points[kBatch * 2 * kLen];
    uint32_t rc = EccRandScalars(ctx, k, count);
    if (rc == KV_OK && !KvEcFastMulGBatch(ctx->fast, k, count, points)) {
        rc = KV_ERR_INVALID_DATA;
    }
    for (uint32_t i = 0; i < count && rc == KV_OK; ++i) {
        std::memcpy(out[i].k, k + i * kLen, kLen);
        std::memcpy(out[i].point, points + i * 2 * kLen, 2 * kLen);
    }
    KvMemSafeClear(k, sizeof(k));
    KvMemSafeClear(points, sizeof(points));
    return rc;
}

// Whether two keys are the same, every word compared whatever the others gave.
bool SameKey(const uint8_t* a, const uint8_t* b) {
    uint64_t diff = 0;
    for (uint32_t i = 0; i < kLen; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        diff |= x ^ y;
    }
    return diff == 0;
}

// The slot of d, or null. Every slot in use is compared in full, whatever the others gave.
KeptSlot* Find(Arena& a, const uint8_t* d) {
    KeptSlot* found = nullptr;
    for (KeptSlot& s : a.slot) {
        const bool same = SameKey(s.d, d);
        if (same && s.stamp != 0) {
            found = &s;
        }
    }
    return found;
}

// (1 + d)^-1 mod n in Montgomery form.
void OnePlusInverse(const KvMont256& f, const uint8_t* d, KvFe256& inv) {
    KvFe256 v;
    kvfp::FromBytes(v, d);
    kvfp::ToMont(f, v, v);
    kvfp::Add(f, v, v, f.one);
    KvMontInv(&f, &inv, &v);
    KvMemSafeClear(&v, sizeof(v));
}

// The slot of d, made in a free slot or the one used longest ago when d has none.
KeptSlot& Claim(const BlkEccCtxTag* ctx, Arena& a, const uint8_t* d) {
    KeptSlot* s = Find(a, d);
    if (s == nullptr) {
        s = &a.slot[0];
        for (KeptSlot& t : a.slot) {
            if (t.stamp < s->stamp) {
                s = &t;
            }
        }
        KvMemSafeClear(s, sizeof(*s));
        std::memcpy(s->d, d, kLen);
        OnePlusInverse(ctx->orderMont, d, s->inv);
    }
    s->stamp = ++a.clock;
    return *s;
}

// (1 + d)^-1 for d's signature, kept after its first one.
void KeptInverse(const BlkEccCtxTag* ctx, const uint8_t* d, KvFe256* inv) {
    CKvKeptLock lock;
    if (lock.Get() == nullptr) {
        OnePlusInverse(ctx->orderMont, d, *inv);
    } else {
        *inv = Claim(ctx, *lock.Get(), d).inv;
    }
}

// r = (e + x1) mod n and s = (1 + d)^-1 (k + r) - r mod n, which is (1 + d)^-1 (k - r d);
// false when the nonce must be given up (r = 0, r + k = n or s = 0).
bool SignWith(const KvMont256& f, const KvFe256& inv, const uint8_t* e, const Fresh& nonce,
              uint8_t* sig) {
    KvFe256 ev, xv, kv, r, t, s;
    // e and x1 may lie above n: bringing them into Montgomery form reduces them.
    kvfp::FromBytes(ev, e);
    kvfp::FromBytes(xv, nonce.point);
    kvfp::FromBytes(kv, nonce.k);
    kvfp::ToMont(f, ev, ev);
    kvfp::ToMont(f, xv, xv);
    kvfp::ToMont(f, kv, kv);
    kvfp::Add(f, r, ev, xv);
    kvfp::Add(f, t, r, kv);
    kvfp::Mul(f, s, inv, t);
    kvfp::Sub(f, s, s, r);
    const uint64_t unusable = kvfp::IsZeroMask(r) | kvfp::IsZeroMask(t) | kvfp::IsZeroMask(s);
    kvfp::FromMont(f, r, r);
    kvfp::FromMont(f, s, s);
    kvfp::ToBytes(sig, r);
    kvfp::ToBytes(sig + kLen, s);
    KvMemSafeClear(&kv, sizeof(kv));
    KvMemSafeClear(&t, sizeof(t));
    KvMemSafeClear(&s, sizeof(s));
    return unusable == 0;
}

// Z of pub for d's signatures.
uint32_t KeptZa(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* pub, uint8_t* z) {
    if (!EccGoodPrivateKey(ctx, d)) {  // nothing is kept of an unusable key
        return mrSM2GetZa(ctx, nullptr, pub, z);
    }
    CKvKeptLock lock;
    if (lock.Get() == nullptr) {
        return mrSM2GetZa(ctx, nullptr, pub, z);
    }
    KeptSlot& s = Claim(ctx, *lock.Get(), d);
    if (s.hasZ == 0 || std::memcmp(s.zPub, pub, sizeof(s.zPub)) != 0) {
        s.hasZ = 0;
        const uint32_t rc = mrSM2GetZa(ctx, nullptr, pub, s.z);
        if (rc != KV_OK) {
            return rc;
        }
        std::memcpy(s.zPub, pub, sizeof(s.zPub));
        s.hasZ = 1;
    }
    std::memcpy(z, s.z, kLen);
    return KV_OK;
}

}  // namespace

uint32_t KvSm2TakeFresh(BlkEccCtxTag* ctx, uint8_t* k, uint8_t* point) {
    uint32_t count = 1;
    {
        CKvKeptLock lock;
        Arena* a = lock.Get();
        if (a != nullptr && a->fresh > 0) {
            Fresh& f = a->ready[--a->fresh];
            std::memcpy(k, f.k, kLen);
            std::memcpy(point, f.point, sizeof(f.point));
            KvMemSafeClear(&f, sizeof(f));
            return KV_OK;
        }
        if (a != nullptr) {
            count = a->nextBatch == 0 ? 1 : a->nextBatch;
            a->nextBatch = count * 2 < kBatch ? count * 2 : kBatch;
        }
    }
    // Made outside the lock, so that other callers do not wait on the batch; its first
    // scalar is this caller's, the others are kept.
    Fresh batch[kBatch];
    const uint32_t rc = MakeFresh(ctx, batch, count);
    if (rc == KV_OK) {
        std::memcpy(k, batch[0].k, kLen);
        std::memcpy(point, batch[0].point, sizeof(batch[0].point));
    }
    if (rc == KV_OK && count > 1) {
        CKvKeptLock lock;
        Arena& a = *lock.Get();
        for (uint32_t i = 1; i < count && a.fresh < kBatch; ++i) {
            a.ready[a.fresh++] = batch[i];
        }
    }
    KvMemSafeClear(batch, sizeof(batch));
    return rc;
}

uint32_t KvSm2KeptSign(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* e, uint8_t* sig) {
    KvFe256 inv;
    KeptInverse(ctx, d, &inv);
    uint32_t rc = KV_ERR_INVALID_DATA;
    for (int attempt = 0; attempt < kSignAttempts; ++attempt) {
        Fresh nonce;
        rc = KvSm2TakeFresh(ctx, nonce.k, nonce.point);
        const bool usable = rc == KV_OK && SignWith(ctx->orderMont, inv, e, nonce, sig);
        KvMemSafeClear(&nonce, sizeof(nonce));
        if (rc != KV_OK || usable) {
            break;
        }
        rc = KV_ERR_INVALID_DATA;
    }
    KvMemSafeClear(&inv, sizeof(inv));
    return rc;
}

uint32_t KvSm2KeptPubKey(BlkEccCtxTag* ctx, const uint8_t* d, uint8_t* pub) {
    if (!EccGoodPrivateKey(ctx, d)) {
        return EccMulG(ctx, d, pub);
    }
    CKvKeptLock lock;
    if (lock.Get() == nullptr) {
        return EccMulG(ctx, d, pub);
    }
    KeptSlot& s = Claim(ctx, *lock.Get(), d);
    if (s.hasPub == 0) {
        const uint32_t rc = EccMulG(ctx, d, s.pub);
        if (rc != KV_OK) {
            return rc;
        }
        s.hasPub = 1;
    }
    std::memcpy(pub, s.pub, sizeof(s.pub));
    return KV_OK;
}

uint32_t KvSm2KeptDigest(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* pub,
                         const uint8_t* msg, uint32_t len, uint8_t* e) {
    uint8_t z[kLen];
    const uint32_t rc = KeptZa(ctx, d, pub, z);
    if (rc == KV_OK) {
        BlkSm3CtxTag h;
        mrSm3_Init(&h);
        mrSm3_Update(&h, z, kLen);
        mrSm3_Update(&h, msg, len);
        mrSm3_Final(&h, e);
    }
    return rc;
}

uint32_t KvSm2KeptSm3Hash(const BlkAsymKeyTag* key, const uint8_t* msg, int32_t len, uint8_t* out) {
    if (msg == nullptr || len <= 0 || out == nullptr || !KvAsymIsSm2(key)) {
        return 0;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK || !KvSm2CanKeep(c.Get())) {
        return KvSm3Hash(1, key, msg, len, out);
    }
    uint8_t pub[2 * kLen];
    mrEccPointMerge(key->sm2.x, key->sm2.y, kLen, pub);
    return KvSm2KeptDigest(c.Get(), key->sm2.d, pub, msg, static_cast<uint32_t>(len), out) == KV_OK
               ? kLen
               : 0;
}

void KvSm2KeptRelease(const uint8_t* d) {
    CKvKeptLock lock;
    KeptSlot* s = lock.Get() != nullptr ? Find(*lock.Get(), d) : nullptr;
    if (s != nullptr) {
        KvMemSafeClear(s, sizeof(*s));
    }
}

int KvSm2KeptSlotForTest(const uint8_t* d) {
    CKvKeptLock lock;
    KeptSlot* s = lock.Get() != nullptr ? Find(*lock.Get(), d) : nullptr;
    return s != nullptr ? static_cast<int>(s - lock.Get()->slot) : -1;
}

bool KvSm2KeptSlotIsZeroForTest(int slot) {
    CKvKeptLock lock;
    return lock.Get() != nullptr && slot >= 0 && slot < kSlots &&
           KvMemCmpValue(&lock.Get()->slot[slot], 0, sizeof(KeptSlot)) == 0;
}

uint32_t KvSm2FreshReadyForTest() {
    CKvKeptLock lock;
    return lock.Get() != nullptr ? lock.Get()->fresh : 0;
}
