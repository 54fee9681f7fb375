// The curve constants of GM/T 0044, start-up and release, and the checks and cached
// pairings of master public keys.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "crypto/sm9/KvSm9Core.h"

namespace kvsm9 {

namespace {

// P1 and P2 of the recommended curve (q, N, t, a = 0 and b = 5 live in the field and
// pairing code).
const uint8_t SM9_P1x[32] = {0x93, 0xDE, 0x05, 0x1D, 0x62, 0xBF, 0x71, 0x8F, 0xF5, 0xED, 0x07,
                             0x04, 0x48, 0x7D, 0x01, 0xD6, 0xE1, 0xE4, 0x08, 0x69, 0x09, 0xDC,
                             0x32, 0x80, 0xE8, 0xC4, 0xE4, 0x81, 0x7C, 0x66, 0xDD, 0xDD};
// KvSm9Init decodes both coordinates and checks that the point lies on the curve before the
// library becomes ready.
const uint8_t SM9_P1y[32] = {0x21, 0xFE, 0x8D, 0xDA, 0x4F, 0x21, 0xE6, 0x07, 0x63, 0x10, 0x65,
                             0x12, 0x5C, 0x39, 0x5B, 0xBC, 0x1C, 0x1C, 0x00, 0xCB, 0xFA, 0x60,
                             0x24, 0x35, 0x0C, 0x46, 0x4C, 0xD7, 0x0A, 0x3E, 0xA6, 0x16};
const uint8_t SM9_P2[128] = {
    0x85, 0xAE, 0xF3, 0xD0, 0x78, 0x64, 0x0C, 0x98, 0x59, 0x7B, 0x60, 0x27, 0xB4, 0x41, 0xA0, 0x1F,
    0xF1, 0xDD, 0x2C, 0x19, 0x0F, 0x5E, 0x93, 0xC4, 0x54, 0x80, 0x6C, 0x11, 0xD8, 0x80, 0x61, 0x41,
    0x37, 0x22, 0x75, 0x52, 0x92, 0x13, 0x0B, 0x08, 0xD2, 0xAA, 0xB9, 0x7F, 0xD3, 0x4E, 0xC1, 0x20,
    0xEE, 0x26, 0x59, 0x48, 0xD1, 0x9C, 0x17, 0xAB, 0xF9, 0xB7, 0x21, 0x3B, 0xAF, 0x82, 0xD6, 0x5B,
    0x17, 0x50, 0x9B, 0x09, 0x2E, 0x84, 0x5C, 0x12, 0x66, 0xBA, 0x0D, 0x26, 0x2C, 0xBE, 0xE6, 0xED,
    0x07, 0x36, 0xA9, 0x6F, 0xA3, 0x47, 0xC8, 0xBD, 0x85, 0x6D, 0xC7, 0x6B, 0x84, 0xEB, 0xEB, 0x96,
    0xA7, 0xCF, 0x28, 0xD5, 0x19, 0xBE, 0x3D, 0xA6, 0x5F, 0x31, 0x70, 0x15, 0x3D, 0x27, 0x8F, 0xF2,
    0x47, 0xEF, 0xBA, 0x98, 0xA7, 0x1A, 0x08, 0x11, 0x62, 0x15, 0xBB, 0xA5, 0xC9, 0x99, 0xA7, 0xC7};

// Set last in KvSm9Init and cleared first in KvSm9Release. The release store pairs with the
// acquire load in Sm9IsReady, so a thread that reads true also sees the generators and tables
// written before it.
std::atomic<bool> gReady{false};
G1 gP1;
G2 gP2;
// The tables exist only between KvSm9Init and KvSm9Release. They are read without a lock, so
// neither of those two may run while another thread is still computing.
std::unique_ptr<BaseTable<Fp>> gP1Table;
std::unique_ptr<BaseTable<Fp2>> gP2Table;

// The pairing of the last master public key seen, one entry per key kind.
template <size_t KeyBytes, typename P>
struct MasterCache {
    // Guards all fields below. Find and Store copy under the lock, so a caller's results stay
    // valid when another key replaces the entry.
    std::mutex lock;
    bool valid = false;
    uint8_t key[KeyBytes];
    P point;
    Fp12 g;
    // Shared ownership keeps a table alive for a verification still using it after the entry was
    // replaced or cleared.
    std::shared_ptr<const GtComb> comb;  // signing keys only

    // Only the full encoded key counts as a match. c may be null when the caller has no use for
    // the table.
    bool Find(const uint8_t* k, P& pt, Fp12& out, std::shared_ptr<const GtComb>* c) {
        std::lock_guard<std::mutex> hold(lock);
        if (!valid || std::memcmp(key, k, KeyBytes) != 0) {
            return false;
        }
        pt = point;
        out = g;
        if (c != nullptr) {
            *c = comb;
        }
        return true;
    }
    // Replaces the single entry, so two keys used in turn miss each time. Two threads that miss on
    // the same key both compute the pairing, and the later one stores an equal result.
    void Store(const uint8_t* k, const P& pt, const Fp12& value, std::shared_ptr<const GtComb> c) {
        std::lock_guard<std::mutex> hold(lock);
        std::memcpy(key, k, KeyBytes);
        point = pt;
        g = value;
        comb = std::move(c);
        valid = true;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock);
        valid = false;
        comb.reset();
    }
};

MasterCache<kG2Bytes, G2> gSignCache;
MasterCache<kG1Bytes, G1> gEncCache;

// Verification points that passed their checks, the one used longest ago making room.
class CheckedPoints {
public:
    // A hit also renews the entry's tick, which is what protects points in frequent use from being
    // replaced.
    bool Find(const uint8_t* in, G2& out) {
        std::lock_guard<std::mutex> hold(lock_);
        for (Entry& e : entries_) {
            if (e.lastUse != 0 && std::memcmp(e.bytes, in, kG2Bytes) == 0) {
                e.lastUse = ++clock_;
                out = e.point;
                return true;
            }
        }
        return false;
    }
    // Picks the smallest tick. Empty entries hold 0, so they are filled before a stored point is
    // dropped: among ticks 9, 3 and 0 the 0 goes first, and once all are in use the 3 does.
    void Store(const uint8_t* in, const G2& point) {
        std::lock_guard<std::mutex> hold(lock_);
        Entry* oldest = &entries_[0];
        for (Entry& e : entries_) {
            if (e.lastUse < oldest->lastUse) {
                oldest = &e;
            }
        }
        std::memcpy(oldest->bytes, in, kG2Bytes);
        oldest->point = point;
        oldest->lastUse = ++clock_;
    }
    // Zeroing the ticks is enough, as Find skips such entries. The clock runs on.
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        for (Entry& e : entries_) {
            e.lastUse = 0;
        }
    }

private:
    struct Entry {
        uint64_t lastUse = 0;  // 0: empty
        uint8_t bytes[kG2Bytes];
        G2 point;
    };
    std::mutex lock_;
    // Raised before each use, so the first tick given out is 1 and cannot be mistaken for the
    // empty mark.
    uint64_t clock_ = 0;
    Entry entries_[8];
};

CheckedPoints gVerifyPoints;

}  // namespace

bool Sm9IsReady() {
    return gReady.load(std::memory_order_acquire);
}
const G1& Sm9P1() {
    return gP1;
}
const G2& Sm9P2() {
    return gP2;
}

// Dereferences the table without a test, so the library must be ready. The same holds for MulP2.
void MulP1(G1& r, const uint8_t k[kScalarBytes]) {
    BaseTableMul(r, *gP1Table, k);
}

void MulP2(G2& r, const uint8_t k[kScalarBytes]) {
    BaseTableMul(r, *gP2Table, k);
}

// Sm9InGt looks at the result only when the pairing succeeded. The two error codes tell a zero
// Miller value from a result outside the group.
uint32_t CheckedPairing(Fp12& out, const G1& p, const G2& q) {
    if (!Sm9Pairing(out, p, q)) {
        return KV_SM9_ERR_PAIRING;
    }
    return Sm9InGt(out) ? KV_SM9_OK : KV_SM9_ERR_NOT_IN_GT;
}

// Decoding comes first, because the subgroup test needs a valid point. It cannot be left out as in
// G1: the twist also holds points of other orders.
uint32_t UserG2Key(const uint8_t in[kG2Bytes], G2& out) {
    if (!G2FromBytes(out, in) || !G2InSubgroup(out)) {
        return KV_SM9_ERR_BAD_KEY;
    }
    return KV_SM9_OK;
}

uint32_t CheckedVerifyPoint(const uint8_t in[kG2Bytes], G2& out) {
    // Only points that passed UserG2Key are ever stored, so a hit can skip the subgroup test and
    // its scalar multiplication.
    if (gVerifyPoints.Find(in, out)) {
        return KV_SM9_OK;
    }
    const uint32_t rc = UserG2Key(in, out);
    if (rc == KV_SM9_OK) {
        gVerifyPoints.Store(in, out);
    }
    return rc;
}

// Gives the decoded key and g = e(P1, Ppub-s), from the cache when possible. The outputs are
// meaningful only with KV_SM9_OK.
uint32_t SignMasterKey(const uint8_t ppubs[kG2Bytes], G2& pub, Fp12& g,
                       std::shared_ptr<const GtComb>* comb) {
    if (gSignCache.Find(ppubs, pub, g, comb)) {
        return KV_SM9_OK;
    }
    uint32_t rc = UserG2Key(ppubs, pub);
    if (rc == KV_SM9_OK) {
        rc = CheckedPairing(g, gP1, pub);
    }
    if (rc == KV_SM9_OK) {
        // The table is built even if this caller did not ask for it, because a later verification
        // that hits the cache relies on finding one.
        auto table = std::make_shared<GtComb>();
        GtCombBuild(*table, g);
        if (comb != nullptr) {
            *comb = table;
        }
        // The move empties table, so the caller's copy has to be taken before this line.
        gSignCache.Store(ppubs, pub, g, std::move(table));
    }
    return rc;
}

// Counterpart of SignMasterKey for encryption and key exchange, with g = e(Ppub-e, P2). No power
// table is built, so null is stored in its place.
uint32_t EncMasterKey(const uint8_t ppube[kG1Bytes], G1& pub, Fp12& g) {
    if (gEncCache.Find(ppube, pub, g, nullptr)) {
        return KV_SM9_OK;
    }
    // Every point of E(F_q) lies in G1 (the curve's order is N), so the curve equation is
    // the whole check.
    if (!G1FromBytes(pub, ppube)) {
        return KV_SM9_ERR_BAD_KEY;
    }
    const uint32_t rc = CheckedPairing(g, pub, gP2);
    if (rc == KV_SM9_OK) {
        gEncCache.Store(ppube, pub, g, nullptr);
    }
    return rc;
}

}  // namespace kvsm9

using namespace kvsm9;

// Must succeed before other calls can use the generators. It releases first, so a repeated call
// starts from the not-ready state and does not reuse old caches or tables.
uint32_t KvSm9Init() {
    KvSm9Release();
    Fp x, y;
    if (!FpFromBytes(x, SM9_P1x) || !FpFromBytes(y, SM9_P1y)) {
        return KV_SM9_ERR_P1;
    }
    gP1 = G1{x, y, Fp{}};
    // With z = 1 the coordinates x and y stand for the affine point itself.
    FpOne(gP1.z);
    if (!G1OnCurve(gP1)) {
        return KV_SM9_ERR_P1;
    }
    if (!G2FromBytes(gP2, SM9_P2)) {
        return KV_SM9_ERR_P2;
    }
    // The pairing and the subgroup test of G2 both read these constants, so they have to be in
    // place before the library is marked ready.
    Fp12SetFrobenius();
    try {
        gP1Table = std::make_unique<BaseTable<Fp>>();
        gP2Table = std::make_unique<BaseTable<Fp2>>();
    } catch (...) {
        // If the second allocation fails, the first table already exists; the release frees it.
        KvSm9Release();
        return KV_SM9_ERR_MEMORY;
    }
    BaseTableBuild(*gP1Table, gP1);
    BaseTableBuild(*gP2Table, gP2);
    // Must stay the last step, after both tables are built.
    gReady.store(true, std::memory_order_release);
    return KV_SM9_OK;
}

uint32_t KvSm9Release() {
    // Cleared before the caches and tables go, so that callers who test readiness from now on are
    // turned away. Calling the function again does no harm, since each step also works on an
    // already empty state.
    gReady.store(false, std::memory_order_release);
    gSignCache.Clear();
    gEncCache.Clear();
    gVerifyPoints.Clear();
    gP1Table.reset();
    gP2Table.reset();
    return KV_SM9_OK;
}
