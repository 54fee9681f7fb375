// SM9 signatures: (h, S) with h = H2(M || g^r) and S = [r - h]ds_A; verification recomputes
// g^r as e(S, P) g^h with P = [H1(ID || hid)]P2 + Ppub-s.
#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/sm9/KvSm9Core.h"

namespace kvsm9 {

namespace {

// H2(M || w) with w in its 384-byte encoding.
uint32_t MessageHash(const uint8_t* msg, int32_t len, const Fp12& w, uint8_t h[kScalarBytes]) {
    // len must be zero or more, which MessageOk ensures in the entry points. A 10-byte message
    // gives a buffer of 394 bytes.
    std::vector<uint8_t> buf(static_cast<size_t>(len) + kFp12Bytes);
    if (len > 0) {
        std::memcpy(buf.data(), msg, static_cast<size_t>(len));
    }
    Fp12ToBytes(buf.data() + len, w);
    return SM9_H2(buf.data(), static_cast<int32_t>(buf.size()), h);
}

// An empty message is allowed, and only then may msg be null.
bool MessageOk(const uint8_t* msg, int32_t len) {
    return len >= 0 && (len == 0 || msg != nullptr);
}

uint32_t VerifyPoint(int hid, const G2& pub, const char* id, G2& p) {
    uint8_t h1[kScalarBytes];
    const uint32_t rc = IdentityHash(id, static_cast<uint8_t>(hid), h1);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    // P = [h1 + ks]P2 and ds_A = [ks / (h1 + ks)]P1, so e(ds_A, P) = e(P1, P2)^ks = g. This is why
    // a signature made with ds_A can be checked from public values.
    MulP2(p, h1);
    PointAdd(p, p, pub);
    return KV_SM9_OK;
}

// The checks of the signature itself, made before any pairing.
uint32_t SignatureChecks(const uint8_t h[kScalarBytes], const uint8_t s[kG1Bytes], G1& sp) {
    // h = 0 or h >= N cannot come from H2, so such a signature is refused with its own code before
    // the point is decoded.
    if (!ScalarInRange(h)) {
        return KV_SM9_ERR_H_RANGE;
    }
    return G1FromBytes(sp, s) ? KV_SM9_OK : KV_SM9_ERR_S_POINT;
}

// Steps of verification after the signature's checks and with P known.
uint32_t VerifyWith(const uint8_t ppubs[kG2Bytes], const G2& p, const G1& sp, const uint8_t* msg,
                    int32_t len, const uint8_t h[kScalarBytes]) {
    G2 pub;
    Fp12 g, t, u;
    // Holding this pointer keeps the table valid until the power is done, even if another thread
    // replaces the cache entry.
    std::shared_ptr<const GtComb> comb;
    uint32_t rc = SignMasterKey(ppubs, pub, g, &comb);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    // t = g^h, from the table of powers of g. h is public here, unlike the exponent in SM9_Sign.
    GtCombPow(t, *comb, h);
    rc = CheckedPairing(u, sp, p);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    // u was e(S, P) = g^(r - h); times g^h this gives back the signer's g^r, so hashing it with
    // the same message must yield h.
    Fp12Mul(u, u, t);
    uint8_t h2[kScalarBytes];
    rc = MessageHash(msg, len, u, h2);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    return std::memcmp(h2, h, kScalarBytes) == 0 ? KV_SM9_OK : KV_SM9_ERR_VERIFY;
}

}  // namespace

// Signs with an r chosen by the caller. h and s are written only on success, so a failed attempt
// leaves them unchanged.
uint32_t SM9_Sign(const uint8_t ppubs[kG2Bytes], const uint8_t dsA[kG1Bytes], const uint8_t* msg,
                  int32_t len, const uint8_t r[kScalarBytes], uint8_t h[kScalarBytes],
                  uint8_t s[kG1Bytes]) {
    // r must be secret and fresh for each signature: whoever knows it can compute r - h, invert it
    // mod N and get ds_A back from S.
    if (!ScalarInRange(r)) {
        return KV_SM9_ERR_PARAM;
    }
    G2 pub;
    G1 d;
    Fp12 g;
    uint32_t rc = SignMasterKey(ppubs, pub, g);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    if (!G1FromBytes(d, dsA)) {
        return KV_SM9_ERR_BAD_KEY;
    }
    Fp12 w;
    GtPowSecret(w, g, r);
    uint8_t hv[kScalarBytes];
    rc = MessageHash(msg, len, w, hv);
    // Placed before the test of rc, so that w is wiped on failure too.
    KvMemSafeClear(&w, sizeof w);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    // l = (r - h) mod N
    Fp rr, hh;
    FnFromBytes(rr, r);
    FnFromBytes(hh, hv);
    // With N = 11, r = 3 and h = 8 the result is 3 - 8 = -5 = 6 mod 11, and a verifier's 6 + 8 =
    // 14 leads back to r = 3.
    kvfp::Sub(kFn, rr, rr, hh);
    // l = 0 would make S the point at infinity, whatever the key. The separate code lets KvSM9Sign
    // try again with another r.
    if (FpIsZero(rr)) {
        return KV_SM9_ERR_L_ZERO;
    }
    uint8_t l[kScalarBytes];
    FnToBytes(l, rr);
    G1 sp;
    G1Mul(sp, d, l);
    std::memcpy(h, hv, kScalarBytes);
    G1ToBytes(s, sp);
    // l together with the public S would give away ds_A, so it is wiped like the key itself.
    KvMemSafeClear(l, sizeof l);
    KvMemSafeClear(&rr, sizeof rr);
    KvMemSafeClear(&d, sizeof d);
    return KV_SM9_OK;
}

}  // namespace kvsm9

using namespace kvsm9;

uint32_t KvSM9Sign(const uint8_t ppubs[128], const uint8_t dsA[64], const uint8_t* msg, int32_t len,
                   uint8_t h[32], uint8_t s[64]) {
    return Sm9Guard([&] {
        if (ppubs == nullptr || dsA == nullptr || !MessageOk(msg, len) || h == nullptr ||
            s == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        // A fresh r whenever l = 0, which happens with probability 1/N.
        uint32_t rc;
        uint8_t r[kScalarBytes];
        do {
            // If the random source fails, rc holds that error, signing is skipped and the loop
            // ends. Only KV_SM9_ERR_L_ZERO repeats it.
            rc = RandomScalar(r);
            if (rc == KV_SM9_OK) {
                rc = SM9_Sign(ppubs, dsA, msg, len, r, h, s);
            }
        } while (rc == KV_SM9_ERR_L_ZERO);
        KvMemSafeClear(r, sizeof r);
        return rc;
    });
}

// Computes P once for a given ppubs, id and hid, so that KvSM9Verify2 can check many signatures of
// one signer without hashing the identity again. No pairing is needed here.
uint32_t KvSM9VerifyPre(int hid, const uint8_t ppubs[128], const char* id, uint8_t p[128]) {
    return Sm9Guard([&] {
        if (ppubs == nullptr || id == nullptr || p == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        G2 pub, pt;
        uint32_t rc = UserG2Key(ppubs, pub);
        if (rc == KV_SM9_OK) {
            rc = VerifyPoint(hid, pub, id, pt);
        }
        if (rc == KV_SM9_OK) {
            G2ToBytes(p, pt);
        }
        return rc;
    });
}

// p must come from KvSM9VerifyPre with the same ppubs; a valid point made for another key or
// identity leads to a different hash and KV_SM9_ERR_VERIFY.
uint32_t KvSM9Verify2(const uint8_t ppubs[128], const uint8_t p[128], const uint8_t* msg,
                      int32_t len, const uint8_t h[32], const uint8_t s[64]) {
    return Sm9Guard([&] {
        if (ppubs == nullptr || p == nullptr || !MessageOk(msg, len) || h == nullptr ||
            s == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        G1 sp;
        G2 pt;
        uint32_t rc = SignatureChecks(h, s, sp);
        if (rc == KV_SM9_OK) {
            // p arrives as bytes from the caller, so it must be shown to lie in G2. Points seen
            // recently are answered from the cache.
            rc = CheckedVerifyPoint(p, pt);
        }
        return rc != KV_SM9_OK ? rc : VerifyWith(ppubs, pt, sp, msg, len, h);
    });
}

// Verification in one call. P is computed here from a checked master key and a multiple of P2, so
// it lies in G2 and needs no subgroup test of its own.
uint32_t KvSM9Verify(int hid, const uint8_t ppubs[128], const char* id, const uint8_t* msg,
                     int32_t len, const uint8_t h[32], const uint8_t s[64]) {
    return Sm9Guard([&] {
        if (ppubs == nullptr || id == nullptr || !MessageOk(msg, len) || h == nullptr ||
            s == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        G1 sp;
        G2 pub, pt;
        Fp12 g;
        uint32_t rc = SignatureChecks(h, s, sp);
        if (rc == KV_SM9_OK) {
            // Only pub is used from this call. It also fills the cache, so the second lookup in
            // VerifyWith normally finds g and its table ready.
            rc = SignMasterKey(ppubs, pub, g);
        }
        if (rc == KV_SM9_OK) {
            rc = VerifyPoint(hid, pub, id, pt);
        }
        return rc != KV_SM9_OK ? rc : VerifyWith(ppubs, pt, sp, msg, len, h);
    });
}
