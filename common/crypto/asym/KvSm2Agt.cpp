// SM2 key agreement between a sponsor (A) and a responder (B).
#include <cstring>
#include <new>
#include <vector>

#include "crypto/asym/KvEcc.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/asym/KvSm2.h"

namespace {

// Derives a shared key between two SM2 parties from their long-term and ephemeral key pairs. The
// sponsor calls KvSm2AgtSponsorInit and sends its ephemeral point; the responder computes its key
// in one call and replies with its own point; the sponsor then calls KvSm2AgtSponsorGenSKey and
// finally KvSm2AgtSponsorFinal. Each side folds its two private numbers into one scalar t and
// multiplies it with a combination of the peer's two points. Both reach the same point, which is
// hashed with the two user hashes in sponsor-then-responder order. The sponsor's context carries
// its user hash and t between the calls.
void PointOf(const BlkAsymKeyTag* key, uint8_t* pt) {
    mrEccPointMerge(key->sm2.x, key->sm2.y, KV_SM2_KEY_LEN, pt);
}

// x-bar = 2^127 + (x mod 2^127) as a 32-byte scalar.
void XBar(const uint8_t* x, uint8_t* out) {
    // Only the low 16 bytes of x are used; the upper half of the scalar is zero.
    std::memset(out, 0, 16);
    std::memcpy(out + 16, x + 16, 16);
    // Setting the top bit of byte 16 does both the reduction and the addition, since bit 127 ends
    // up as 1 whatever it was: 35 becomes B5, and B5 stays B5.
    out[16] |= 0x80;
}

// t = (d + x-bar(R) r) mod n.
uint32_t mrSM2AgtCalcT(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* rx, const uint8_t* r,
                       uint8_t* t) {
    uint8_t xb[32];
    XBar(rx, xb);
    // The product is stored in t and then used as an operand of the addition, so t is meaningful
    // only when both steps succeed.
    uint32_t rc = EccScalarOp(ctx, EnEccScalarOp::kMul, xb, r, t);
    if (rc == KV_OK) {
        rc = EccScalarOp(ctx, EnEccScalarOp::kAdd, d, t, t);
    }
    return rc;
}

// K = KDF(x || y || Z_A || Z_B) of the shared point t (P + x-bar(R) R); the peer's points
// must lie on the curve and the shared point must not be at infinity.
uint32_t SharedKey(BlkEccCtxTag* ctx, const uint8_t* t, const uint8_t* peer,
                   const uint8_t* peerEphemeral, const uint8_t* za, const uint8_t* zb,
                   uint32_t keyLen, uint8_t* key) {
    // The peer's points come from outside, so both are checked before any multiplication uses
    // them.
    if (PointCheck(ctx, peer) != KV_OK || PointCheck(ctx, peerEphemeral) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    uint8_t xb[32], q[64], in[128];
    XBar(peerEphemeral, xb);
    // The steps build q = x-bar(R) R, then q = P + q, then t q, whose 64 bytes land at the start
    // of in.
    uint32_t rc = EccMul(ctx, xb, peerEphemeral, q);
    if (rc == KV_OK) {
        rc = EccPointAddBin(ctx, peer, q, q);
    }
    if (rc == KV_OK) {
        rc = EccMul(ctx, t, q, in);
    }
    if (rc != KV_OK) {
        return KV_ERR_INVALID_DATA;  // a sum or shared point at infinity
    }
    // The layout is 64 bytes of point, Z_A at 64 and Z_B at 96. Swapping the two on one side would
    // give the parties different keys.
    std::memcpy(in + 64, za, 32);
    std::memcpy(in + 96, zb, 32);
    rc = mrSm3_KDF(in, sizeof(in), 1, keyLen, key) == 0 ? KV_OK : 0xFFFFFFFF;
    // The buffer holds the shared point, from which the key can be derived again, so it is wiped
    // whether or not the derivation worked.
    KvMemSafeClear(in, sizeof(in));
    return rc;
}

// The two markers are written as the last step of KvSm2AgtSponsorInit and wiped by
// KvSm2AgtSponsorFinal, so they stand for a context whose za and ta are filled in.
bool ValidCtx(const BlkSm2AgtCtxTag* ctx) {
    return ctx != nullptr && ctx->head == KV_SM2_AGT_HEAD && ctx->tail == KV_SM2_AGT_TAIL;
}

// A fresh SM2 key pair in a cleared record.
uint32_t FreshEphemeral(BlkAsymKeyTag* key) {
    // Whatever the record held before is lost. The algorithm and length are set so that the record
    // can be passed on as an SM2 key.
    std::memset(key, 0, sizeof(*key));
    key->algorithm = KV_ASYM_SM2;
    key->keyLen = KV_SM2_KEY_LEN;
    return KvSm2GenKey(key->sm2.d, key->sm2.x, key->sm2.y);
}

}  // namespace

uint32_t KvSm2AgtSponsorInit(const char* sponsorId, const BlkAsymKeyTag* sponsorKey,
                             BlkAsymKeyTag* ephemeral, BlkSm2AgtCtxTag** ctx) {
    if (sponsorKey == nullptr || ephemeral == nullptr || ctx == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (!KvAsymIsSm2(sponsorKey)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t rc = KV_OK;
    // A record with a non-zero algorithm is taken as the caller's own ephemeral pair and must be
    // an SM2 key with its private part present.
    if (ephemeral->algorithm == 0) {
        rc = FreshEphemeral(ephemeral);
    } else if (!KvAsymIsSm2(ephemeral)) {
        rc = KV_ERR_INVALID_PARAM;
    }
    if (rc != KV_OK) {
        return rc;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    BlkSm2AgtCtxTag* a = new (std::nothrow) BlkSm2AgtCtxTag();
    if (a == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    uint8_t pa[64];
    PointOf(sponsorKey, pa);
    rc = mrSM2GetZa(c.Get(), sponsorId, pa, a->za);
    if (rc == KV_OK) {
        rc = mrSM2AgtCalcT(c.Get(), sponsorKey->sm2.d, ephemeral->sm2.x, ephemeral->sm2.d, a->ta);
    }
    // After t is computed the ephemeral private number is no longer needed. Because the algorithm
    // word stays set, a caller reusing the record for another run must reset it to 0 to get a new
    // pair.
    KvMemSafeClear(ephemeral->sm2.d, sizeof(ephemeral->sm2.d));
    if (rc != KV_OK) {
        // The context may already hold a partly computed t, so it is wiped before being freed, and
        // *ctx is left unchanged.
        KvMemSafeClear(a, sizeof(*a));
        delete a;
        return rc;
    }
    a->head = KV_SM2_AGT_HEAD;
    a->tail = KV_SM2_AGT_TAIL;
    *ctx = a;
    return KV_OK;
}

uint32_t KvSm2AgtSponsorGenSKey(const BlkSm2AgtCtxTag* ctx, const char* responderId,
                                const BlkAsymKeyTag* responderPub,
                                const BlkAsymKeyTag* responderEphemeral, uint32_t keyLen,
                                uint8_t* key) {
    // The context is only read, so it can serve further calls until it is released.
    if (!ValidCtx(ctx) || !KvAsymIsSm2(responderPub) || !KvAsymIsSm2(responderEphemeral) ||
        keyLen == 0 || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    uint8_t pb[64], rb[64], zb[32];
    PointOf(responderPub, pb);
    PointOf(responderEphemeral, rb);
    // Any failure here, such as a public key off the curve or an ID that is too long, is reported
    // as bad peer data.
    if (mrSM2GetZa(c.Get(), responderId, pb, zb) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    return SharedKey(c.Get(), ctx->ta, pb, rb, ctx->za, zb, keyLen, key);
}

uint32_t KvSm2AgtResponderGenSKey(const char* sponsorId, const BlkAsymKeyTag* sponsorPub,
                                  const BlkAsymKeyTag* sponsorEphemeral, const char* responderId,
                                  const BlkAsymKeyTag* responderKey, uint32_t keyLen,
                                  BlkAsymKeyTag* responderEphemeral, uint8_t* key) {
    if (!KvAsymIsSm2(sponsorPub) || !KvAsymIsSm2(sponsorEphemeral) || !KvAsymIsSm2(responderKey) ||
        responderEphemeral == nullptr || keyLen == 0 || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    uint8_t pa[64], ra[64], pb[64], za[32], zb[32], tb[32];
    PointOf(sponsorPub, pa);
    PointOf(sponsorEphemeral, ra);
    PointOf(responderKey, pb);
    // Both user hashes are computed before the ephemeral pair is made, so a failure here leaves
    // responderEphemeral untouched.
    if (mrSM2GetZa(c.Get(), sponsorId, pa, za) != KV_OK ||
        mrSM2GetZa(c.Get(), responderId, pb, zb) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    // The private part remains in the record on return, unlike on the sponsor's side, so the
    // caller decides when to clear it.
    uint32_t rc = FreshEphemeral(responderEphemeral);
    if (rc == KV_OK) {
        rc = mrSM2AgtCalcT(c.Get(), responderKey->sm2.d, responderEphemeral->sm2.x,
                           responderEphemeral->sm2.d, tb);
    }
    if (rc == KV_OK) {
        rc = SharedKey(c.Get(), tb, pa, ra, za, zb, keyLen, key);
    }
    // This is reached on success and on failure alike, so t does not stay on the stack.
    KvMemSafeClear(tb, sizeof(tb));
    return rc;
}

// Taking the address of the pointer lets it be set to null, so a repeated call does nothing and
// still returns KV_OK.
uint32_t KvSm2AgtSponsorFinal(BlkSm2AgtCtxTag** ctx) {
    if (ctx != nullptr && *ctx != nullptr) {
        KvMemSafeClear(*ctx, sizeof(**ctx));
        delete *ctx;
        *ctx = nullptr;
    }
    return KV_OK;
}
