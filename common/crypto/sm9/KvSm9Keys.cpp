// Master and user keys, hashing to [1, N - 1] and random scalars.
#include <cstring>
#include <vector>

#include "crypto/asym/KvBigNum.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandPool.h"
#include "crypto/sm9/KvSm9Core.h"
#include "crypto/sm9/KvSm9Sm3.h"

namespace kvsm9 {

namespace {

// The modulus is N - 1 and not N: remainders run from 0 to N - 2, and adding 1 moves them to 1 to
// N - 1, so a hash is never zero.
const uint8_t kNMinus1[32] = {0xb6, 0x40, 0x00, 0x00, 0x02, 0xa3, 0xa6, 0xf1, 0xd6, 0x03, 0xab,
                              0x4f, 0xf5, 0x8e, 0xc7, 0x44, 0x49, 0xf2, 0x93, 0x4b, 0x18, 0xea,
                              0x8b, 0xee, 0xe5, 0x6e, 0xe1, 0x9c, 0xd6, 0x9e, 0xcf, 0x24};
// ceil(5 bits(N) / 32) bytes of KDF output for a 256-bit N.
constexpr int32_t kHashLen = 40;

// Ties the big-number instance to a scope, so that each return frees it. inst can be null after
// construction and must be tested before use.
struct KitInstance {
    MpkInst* inst = MpkInstNew(64);
    ~KitInstance() { MpkInstFree(&inst); }
};

// The prefix is the first byte of the KDF input and separates H1 from H2, which otherwise run the
// same steps. With len = 0 z is not read and may be null.
uint32_t HashToRange(uint8_t prefix, const uint8_t* z, int32_t len, uint8_t h[kScalarBytes]) {
    std::vector<uint8_t> in(static_cast<size_t>(len) + 1);
    in[0] = prefix;
    if (len > 0) {
        std::memcpy(in.data() + 1, z, static_cast<size_t>(len));
    }
    // 320 bits are reduced by a 256-bit modulus. The 64 extra bits keep the remainders very close
    // to evenly spread.
    uint8_t ha[kHashLen];
    SM3_KDF(in.data(), static_cast<int32_t>(in.size()), kHashLen, ha);
    KitInstance kit;
    if (kit.inst == nullptr ||
        mrBnMod(kit.inst, ha, kHashLen, kNMinus1, sizeof kNMinus1, h) != KV_OK) {
        return KV_SM9_ERR_MEMORY;
    }
    // h = (Ha mod (N - 1)) + 1 < N: no carry leaves the top byte.
    for (int i = kScalarBytes - 1; i >= 0 && ++h[i] == 0; --i) {
    }
    return KV_SM9_OK;
}

// Works out the scalar that UserKey multiplies the generator by. With N = 11, k = 3 and h1 = 4,
// the sum is 7, its inverse is 8, and t2 = 8 * 3 mod 11 = 2; as a check, 2 * 7 mod 11 gives k = 3
// again.
uint32_t UserKeyScalar(int hid, const uint8_t k[kScalarBytes], const char* id,
                       uint8_t t2[kScalarBytes]) {
    if (k == nullptr || id == nullptr || !ScalarInRange(k)) {
        return (k == nullptr || id == nullptr) ? KV_SM9_ERR_PARAM : KV_SM9_ERR_BAD_KEY;
    }
    uint8_t h1[kScalarBytes];
    const uint32_t rc = IdentityHash(id, static_cast<uint8_t>(hid), h1);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    // t2 = k / (h1 + k) mod N; an identity with h1 + k = 0 mod N has no key.
    Fp kk, t1;
    FnFromBytes(kk, k);
    FnFromBytes(t1, h1);
    kvfp::Add(kFn, t1, t1, kk);
    // Tested before the inversion, because zero has no inverse. With N = 11 and k = 3 this is the
    // identity whose hash is 8.
    if (FpIsZero(t1)) {
        return KV_SM9_ERR_ID_KEY;
    }
    KvMontInv(&kFn, &t1, &t1);
    kvfp::Mul(kFn, t1, t1, kk);
    FnToBytes(t2, t1);
    // kk is the master private key, and t1 now holds the user's secret scalar.
    KvMemSafeClear(&kk, sizeof kk);
    KvMemSafeClear(&t1, sizeof t1);
    return KV_SM9_OK;
}

// The Encode and MulBase overloads pick the group from the point type, so that UserKey can be
// written once for both kinds of key.
inline void Encode(uint8_t* out, const G1& p) {
    G1ToBytes(out, p);
}
inline void Encode(uint8_t* out, const G2& p) {
    G2ToBytes(out, p);
}
inline void MulBase(G1& r, const uint8_t* k) {
    MulP1(r, k);
}
inline void MulBase(G2& r, const uint8_t* k) {
    MulP2(r, k);
}

// [k / (H1(ID || hid) + k) mod N] times the generator: ds_A (P = G1) or de_B (P = G2).
template <typename P>
uint32_t UserKey(int hid, const uint8_t* k, const char* id, uint8_t* out) {
    uint8_t t2[kScalarBytes];
    // out is tested before any secret is computed. The other arguments are checked in
    // UserKeyScalar.
    const uint32_t rc = out == nullptr ? KV_SM9_ERR_PARAM : UserKeyScalar(hid, k, id, t2);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    P d;
    MulBase(d, t2);
    Encode(out, d);
    // t2 and d both amount to the user's private key. Only the encoded copy in out is meant to
    // remain.
    KvMemSafeClear(t2, sizeof t2);
    KvMemSafeClear(&d, sizeof d);
    return KV_SM9_OK;
}

}  // namespace

uint32_t SM9_H1(const uint8_t* z, int32_t len, uint8_t h[kScalarBytes]) {
    return HashToRange(0x01, z, len, h);
}

uint32_t SM9_H2(const uint8_t* z, int32_t len, uint8_t h[kScalarBytes]) {
    return HashToRange(0x02, z, len, h);
}

uint32_t IdentityHash(const char* id, uint8_t hid, uint8_t h1[kScalarBytes]) {
    // id must be a non-null, zero-terminated string. The terminator is not hashed; hid takes the
    // place right after the last character.
    const size_t n = std::strlen(id);
    std::vector<uint8_t> z(n + 1);
    std::memcpy(z.data(), id, n);
    z[n] = hid;
    return SM9_H1(z.data(), static_cast<int32_t>(z.size()), h1);
}

uint32_t IdentityPoint(const char* id, uint8_t hid, const G1& pub, G1& q) {
    uint8_t h1[kScalarBytes];
    const uint32_t rc = IdentityHash(id, hid, h1);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    // [h1]P1 + Ppub-e equals [h1 + ke]P1, computed without knowing the master key ke.
    MulP1(q, h1);
    PointAdd(q, q, pub);
    return KV_SM9_OK;
}

// Accepts 1 to N - 1. Both zero and N itself are refused.
bool ScalarInRange(const uint8_t k[kScalarBytes]) {
    Fp v;
    kvfp::FromBytes(v, k);
    return kvfp::Less(v, kFn.m) && !FpIsZero(v);
}

// ORs all bytes together instead of stopping at the first non-zero one, so the number of steps
// does not depend on the key. With n = 0 the result is true.
bool BytesAllZero(const uint8_t* k, int32_t n) {
    uint8_t acc = 0;
    for (int32_t i = 0; i < n; ++i) {
        acc |= k[i];
    }
    return acc == 0;
}

uint32_t RandomScalar(uint8_t r[kScalarBytes]) {
    // Rejection sampling: about 71% of 256-bit strings lie in [1, N - 1].
    do {
        // A failing random source ends the loop with an error, and r must then not be used.
        // Otherwise about 1.4 draws are needed on average.
        if (tinyRandBytes(r, kScalarBytes) != KV_OK) {
            return KV_SM9_ERR_RANDOM;
        }
    } while (!ScalarInRange(r));
    return KV_SM9_OK;
}

// The caller must clear the buffer to ask for a new scalar: any non-zero content counts as a given
// key, which is kept if in range and refused if not.
uint32_t ScalarOrDraw(uint8_t k[kScalarBytes]) {
    if (BytesAllZero(k, kScalarBytes)) {
        return RandomScalar(k);
    }
    return ScalarInRange(k) ? KV_SM9_OK : KV_SM9_ERR_BAD_KEY;
}

}  // namespace kvsm9

using namespace kvsm9;

// ks is input and output: a given key is kept, and all zeros are replaced by a drawn one. The
// public key lies in G2 because the users' signing keys lie in G1.
uint32_t KvSM9GenMasterSignKey(uint8_t ks[32], uint8_t ppubs[128]) {
    return Sm9Guard([&] {
        if (ks == nullptr || ppubs == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        const uint32_t rc = ScalarOrDraw(ks);
        if (rc != KV_SM9_OK) {
            return rc;
        }
        G2 pub;
        MulP2(pub, ks);
        G2ToBytes(ppubs, pub);
        return KV_SM9_OK;
    });
}

// The groups are swapped compared with signing: the public key lies in G1 and the users' keys in
// G2.
uint32_t KvSM9GenMasterEncKey(uint8_t ke[32], uint8_t ppube[64]) {
    return Sm9Guard([&] {
        if (ke == nullptr || ppube == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        const uint32_t rc = ScalarOrDraw(ke);
        if (rc != KV_SM9_OK) {
            return rc;
        }
        G1 pub;
        MulP1(pub, ke);
        G1ToBytes(ppube, pub);
        return KV_SM9_OK;
    });
}

// Only the low byte of hid enters the hash. Verification must use the same hid and id, or it
// arrives at a different point P.
uint32_t KvSM9GenUserSignKey(int hid, const uint8_t ks[32], const char* id, uint8_t dsA[64]) {
    return Sm9Guard([&] { return UserKey<G1>(hid, ks, id, dsA); });
}

uint32_t KvSM9GenUserEncKey(int hid, const uint8_t ke[32], const char* id, uint8_t deB[128]) {
    return Sm9Guard([&] { return UserKey<G2>(hid, ke, id, deB); });
}
