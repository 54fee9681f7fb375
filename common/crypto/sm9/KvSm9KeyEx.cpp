// The SM9 key exchange with confirmation in both directions, one call per protocol step; the
// library keeps no state between the steps.
#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/sm9/KvSm9Core.h"
#include "crypto/sm9/KvSm9Sm3.h"

namespace kvsm9 {

namespace {

// Each confirmation value is made by one side and recomputed by the other under the same prefix.
// The two directions hash the same transcript, so this byte is the only thing that keeps S_A and
// S_B different.
constexpr uint8_t kPrefixB = 0x82;  // S_B and S_1
constexpr uint8_t kPrefixA = 0x83;  // S_A and S_2

// Everything both sides hash: the identities, R_A, R_B and the three pairing values.
struct Transcript {
    // A is the initiator on both sides, so each side fills the fields in the same order whichever
    // role it plays. The four pointers are borrowed from the caller and must outlive the struct.
    const char* idA;
    const char* idB;
    const uint8_t* ra;
    const uint8_t* rb;
    // g1, g2 and g3 in that order, encoded, 384 bytes each. This is the struct's own copy.
    uint8_t g[3][kFp12Bytes];

    // Wipes the pairing values on each way out of a step, including the early return when a
    // confirmation value does not match.
    ~Transcript() { KvMemSafeClear(g, sizeof g); }
};

// KDF(ID_A || ID_B || R_A || R_B || g1 || g2 || g3, klen).
void SM9_KeyEx_KDF(const Transcript& t, int32_t klen, uint8_t* key) {
    // The identities go in without their terminating zero and without a length field, so both
    // sides must pass exactly the same strings.
    const size_t la = std::strlen(t.idA), lb = std::strlen(t.idB);
    std::vector<uint8_t> z(la + lb + 2 * kG1Bytes + sizeof t.g);
    uint8_t* p = z.data();
    std::memcpy(p, t.idA, la);
    // p is first moved past the field just written, then used as the target. With identities of 5
    // and 3 bytes, ID_B lands at offset 5, R_A at 8, R_B at 72 and the pairing values at 136,
    // which fills z's 1288 bytes exactly.
    std::memcpy(p += la, t.idB, lb);
    std::memcpy(p += lb, t.ra, kG1Bytes);
    std::memcpy(p += kG1Bytes, t.rb, kG1Bytes);
    std::memcpy(p += kG1Bytes, t.g, sizeof t.g);
    SM3_KDF(z.data(), static_cast<int32_t>(z.size()), klen, key);
    // z contains everything the session key is derived from, and a vector does not clear its
    // memory when it is freed.
    KvMemSafeClear(z.data(), static_cast<uint32_t>(z.size()));
}

// SM3(prefix || g1 || SM3(g2 || g3 || ID_A || ID_B || R_A || R_B)).
void SM9_KeyEx_Hash(uint8_t prefix, const Transcript& t, uint8_t out[kSm3Bytes]) {
    uint8_t inner[kSm3Bytes];
    Sm3Ctx ctx;
    SM3_init(&ctx);
    // The inner hash starts with g2 and g3. g1 is left for the outer hash, so the order here
    // differs from the one in the KDF input.
    SM3_process(&ctx, t.g[1], kFp12Bytes);
    SM3_process(&ctx, t.g[2], kFp12Bytes);
    SM3_process(&ctx, reinterpret_cast<const uint8_t*>(t.idA),
                static_cast<int32_t>(std::strlen(t.idA)));
    SM3_process(&ctx, reinterpret_cast<const uint8_t*>(t.idB),
                static_cast<int32_t>(std::strlen(t.idB)));
    SM3_process(&ctx, t.ra, kG1Bytes);
    SM3_process(&ctx, t.rb, kG1Bytes);
    SM3_done(&ctx, inner);
    // The same context is started again for the outer hash, which must come after inner has been
    // completed.
    SM3_init(&ctx);
    SM3_process(&ctx, &prefix, 1);
    SM3_process(&ctx, t.g[0], kFp12Bytes);
    SM3_process(&ctx, inner, kSm3Bytes);
    SM3_done(&ctx, out);
}

// The length is bounded before anything is derived, because the entry points write klen bytes to
// key only after this check.
bool KeyLenOk(int32_t klen, const uint8_t* key) {
    return klen > 0 && klen <= kKdfMaxBytes && key != nullptr;
}

// R = [r]Q_peer with Q_peer = [H1(ID_peer || hid)]P1 + Ppub-e; r drawn when zero.
uint32_t EphemeralPoint(int hid, const G1& pub, const char* peer, uint8_t r[kScalarBytes],
                        uint8_t R[kG1Bytes]) {
    // The peer's identity goes in, not the own one: R = [r(h + k)]P1 for master key k, and the
    // peer's key is [k / (h + k)]P2, so the peer's pairing cancels h + k and gives g^r.
    G1 q;
    // r is both input and output. A drawn value stays in the caller's buffer, which the initiator
    // needs again in its second step.
    uint32_t rc = ScalarOrDraw(r);
    if (rc == KV_SM9_OK) {
        rc = IdentityPoint(peer, static_cast<uint8_t>(hid), pub, q);
    }
    if (rc == KV_SM9_OK) {
        G1Mul(q, q, r);
        G1ToBytes(R, q);
    }
    return rc;
}

// e(R, de) for the peer's R and the own user key.
uint32_t PeerPairing(const uint8_t R[kG1Bytes], const G2& de, Fp12& out) {
    // R comes from the other side, so it has to decode as a curve point before it enters the
    // pairing. A failure gets its own code, apart from errors in the own keys.
    G1 rp;
    if (!G1FromBytes(rp, R)) {
        return KV_SM9_ERR_PEER_POINT;
    }
    return CheckedPairing(out, rp, de);
}

// The three pairing values from the own side's r, the master pairing g = e(Ppub-e, P2) and
// e = e(R_peer, de_own): the initiator has g1 = g^r, g2 = e, g3 = e^r; the responder
// g1 = e, g2 = g^r, g3 = e^r.
void SharedValues(bool initiator, const Fp12& g, const Fp12& e, const uint8_t r[kScalarBytes],
                  Transcript& t) {
    // e equals g^(r_peer), so e^r is g^(r_A r_B) on both sides. The flag only decides which of g1
    // and g2 is the own power, so that both transcripts end up equal.
    Fp12 gr, er;
    GtPowSecret(gr, g, r);
    GtPowSecret(er, e, r);
    Fp12ToBytes(t.g[0], initiator ? gr : e);
    Fp12ToBytes(t.g[1], initiator ? e : gr);
    Fp12ToBytes(t.g[2], er);
    // Both powers were made with the secret r. Their encodings live on in t until its destructor
    // runs.
    KvMemSafeClear(&gr, sizeof gr);
    KvMemSafeClear(&er, sizeof er);
}

// Ppub-e with its pairing and the own user key, both checked.
uint32_t OwnKeys(const uint8_t ppube[kG1Bytes], const uint8_t de[kG2Bytes], G1& pub, Fp12& g,
                 G2& d) {
    // The master key is checked first, and the user key is decoded only if that succeeds. The
    // master key's result may come from a cache, while the user key is checked on each call.
    const uint32_t rc = EncMasterKey(ppube, pub, g);
    return rc != KV_SM9_OK ? rc : UserG2Key(de, d);
}

}  // namespace

}  // namespace kvsm9

using namespace kvsm9;

// Initiator's first step. The caller sends RA to B and keeps rA and RA for KvSM9KeyExA2. An
// all-zero rA asks for a random one; any other value is used if it lies in [1, N - 1].
uint32_t KvSM9KeyExA1(int hid, const uint8_t ppube[64], const char* idB, uint8_t rA[32],
                      uint8_t RA[64]) {
    return Sm9Guard([&] {
        if (ppube == nullptr || idB == nullptr || rA == nullptr || RA == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        G1 pub;
        Fp12 g;
        // g is not used in this step, but computing it checks the master key and leaves the
        // pairing in the cache for a later step with the same key.
        const uint32_t rc = EncMasterKey(ppube, pub, g);
        return rc != KV_SM9_OK ? rc : EphemeralPoint(hid, pub, idB, rA, RA);
    });
}

// Responder's only step with pairings. It derives the key and SB at once, and hands out g1, g2 and
// g3 because KvSM9KeyExB2 needs them to check A's answer.
uint32_t KvSM9KeyExB1(int hid, const uint8_t ppube[64], const char* idA, const uint8_t RA[64],
                      const char* idB, const uint8_t deB[128], int32_t klen, uint8_t rB[32],
                      uint8_t RB[64], uint8_t SB[32], uint8_t g1[384], uint8_t g2[384],
                      uint8_t g3[384], uint8_t* skB) {
    return Sm9Guard([&] {
        if (ppube == nullptr || idA == nullptr || RA == nullptr || idB == nullptr ||
            deB == nullptr || rB == nullptr || RB == nullptr || SB == nullptr || g1 == nullptr ||
            g2 == nullptr || g3 == nullptr || !KeyLenOk(klen, skB)) {
            return KV_SM9_ERR_PARAM;
        }
        G1 pub;
        G2 de;
        Fp12 g, e;
        uint32_t rc = OwnKeys(ppube, deB, pub, g, de);
        if (rc == KV_SM9_OK) {
            // R_B is built for A's identity, since A will pair it with its own user key.
            rc = EphemeralPoint(hid, pub, idA, rB, RB);
        }
        if (rc == KV_SM9_OK) {
            rc = PeerPairing(RA, de, e);
        }
        // rB and RB may already be filled at this point, but SB, the three pairing values and skB
        // are still untouched when an error is returned.
        if (rc != KV_SM9_OK) {
            return rc;
        }
        // The empty braces zero g until SharedValues fills it.
        Transcript t{idA, idB, RA, RB, {}};
        SharedValues(false, g, e, rB, t);
        std::memcpy(g1, t.g[0], kFp12Bytes);
        std::memcpy(g2, t.g[1], kFp12Bytes);
        std::memcpy(g3, t.g[2], kFp12Bytes);
        SM9_KeyEx_KDF(t, klen, skB);
        SM9_KeyEx_Hash(kPrefixB, t, SB);
        return KV_SM9_OK;
    });
}

// Initiator's second step. It needs no hid, because deA already depends on it and no identity
// point is computed here.
uint32_t KvSM9KeyExA2(const uint8_t ppube[64], const char* idA, const uint8_t deA[128],
                      const uint8_t rA[32], const uint8_t RA[64], const char* idB,
                      const uint8_t RB[64], const uint8_t SB[32], int32_t klen, uint8_t* skA,
                      uint8_t SA[32]) {
    return Sm9Guard([&] {
        if (ppube == nullptr || idA == nullptr || deA == nullptr || rA == nullptr ||
            RA == nullptr || idB == nullptr || RB == nullptr || SB == nullptr || SA == nullptr ||
            !KeyLenOk(klen, skA)) {
            return KV_SM9_ERR_PARAM;
        }
        // Zero is refused here instead of being replaced by a random value: a new r would not
        // belong to the RA that B has already used.
        if (!ScalarInRange(rA)) {
            return KV_SM9_ERR_BAD_KEY;
        }
        G1 pub;
        G2 de;
        Fp12 g, e;
        uint32_t rc = OwnKeys(ppube, deA, pub, g, de);
        if (rc == KV_SM9_OK) {
            rc = PeerPairing(RB, de, e);
        }
        if (rc != KV_SM9_OK) {
            return rc;
        }
        Transcript t{idA, idB, RA, RB, {}};
        SharedValues(true, g, e, rA, t);
        uint8_t s1[kSm3Bytes];
        // B's value is recomputed and compared before the KDF runs, so skA and SA are written only
        // after B has proved that it holds the same transcript.
        SM9_KeyEx_Hash(kPrefixB, t, s1);
        if (!KvMemEqualConst(s1, SB, kSm3Bytes)) {
            return KV_SM9_ERR_SB;
        }
        SM9_KeyEx_KDF(t, klen, skA);
        SM9_KeyEx_Hash(kPrefixA, t, SA);
        return KV_SM9_OK;
    });
}

// Responder's last step. It needs no key and no pairing, only the values that KvSM9KeyExB1 gave
// out. skB was written in that step, so this result is what tells B that A reached the same
// transcript.
uint32_t KvSM9KeyExB2(const char* idA, const char* idB, const uint8_t g1[384],
                      const uint8_t g2[384], const uint8_t g3[384], const uint8_t RA[64],
                      const uint8_t RB[64], const uint8_t SA[32]) {
    return Sm9Guard([&] {
        if (idA == nullptr || idB == nullptr || g1 == nullptr || g2 == nullptr || g3 == nullptr ||
            RA == nullptr || RB == nullptr || SA == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        Transcript t{idA, idB, RA, RB, {}};
        // The order must match SharedValues: g1 goes to slot 0, which the outer hash reads, and g2
        // and g3 go to the slots of the inner hash.
        std::memcpy(t.g[0], g1, kFp12Bytes);
        std::memcpy(t.g[1], g2, kFp12Bytes);
        std::memcpy(t.g[2], g3, kFp12Bytes);
        uint8_t s2[kSm3Bytes];
        SM9_KeyEx_Hash(kPrefixA, t, s2);
        return KvMemEqualConst(s2, SA, kSm3Bytes) ? KV_SM9_OK : KV_SM9_ERR_SA;
    });
}
