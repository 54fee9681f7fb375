// Key pairs, ECDSA and SM2 signatures on a curve context.
#include <cstring>

#include "crypto/asym/KvBigNum.h"
#include "crypto/asym/KvEcc.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/asym/KvSm2Kept.h"

namespace {

constexpr uint32_t kMaxLen = KV_ECC_MAX_LEN;

bool IsZero(const uint8_t* a, uint32_t len) {
    return mrBnIsZero(a, static_cast<int32_t>(len)) == 1;
}

// 1 <= a < n, in time independent of a, which may be a private key: a memcmp would stop at
// the first byte where a and n differ.
bool InRange(const BlkEccCtxTag* ctx, const uint8_t* a, const uint8_t* n) {
    // The borrow of a - n, taken from the last byte to the first, is 1 exactly when a < n.
    uint32_t borrow = 0;
    for (uint32_t i = ctx->keyLen; i-- > 0;) {
        borrow = (static_cast<uint32_t>(a[i]) - n[i] - borrow) >> 31;
    }
    return (static_cast<uint32_t>(!IsZero(a, ctx->keyLen)) & borrow) != 0;
}

bool InRange(const BlkEccCtxTag* ctx, const uint8_t* a) {
    uint8_t n[kMaxLen];
    EccOrderBytes(ctx, n);
    return InRange(ctx, a, n);
}

// Draws for a signature give up after this many unusable nonces; with a good key the chance
// of even one is about 2 / n.
constexpr int kSignAttempts = 64;

}  // namespace

bool EccGoodPrivateKey(const BlkEccCtxTag* ctx, const uint8_t* d) {
    uint8_t n[kMaxLen], last[kMaxLen];
    EccOrderBytes(ctx, n);
    // n - 1
    uint32_t borrow = 1;
    for (uint32_t i = ctx->keyLen; i-- > 0;) {
        const uint32_t v = static_cast<uint32_t>(n[i]) - borrow;
        last[i] = static_cast<uint8_t>(v);
        borrow = v >> 31;
    }
    // Both checks run whatever the first says: d is secret.
    const bool inRange = InRange(ctx, d, n);
    const bool isLast = KvMemEqualConst(d, last, ctx->keyLen);
    return inRange && !isLast;
}

uint32_t mrEccSign(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* e, uint8_t* sig) {
    const uint32_t len = ctx->keyLen;
    const bool sm2 = ctx->id == KV_ASYM_SM2;
    uint8_t k[kMaxLen], pt[2 * kMaxLen], t[kMaxLen], u[kMaxLen], one[kMaxLen] = {0};
    uint8_t* r = sig;
    uint8_t* s = sig + len;
    one[len - 1] = 1;
    if (!EccGoodPrivateKey(ctx, d)) {
        return KV_ERR_INVALID_DATA;
    }
    if (KvSm2CanKeep(ctx)) {
        return KvSm2KeptSign(ctx, d, e, sig);
    }
    uint32_t rc = KV_ERR_INVALID_DATA;
    for (int attempt = 0; attempt < kSignAttempts; ++attempt) {
        rc = EccRandPair(ctx, k, pt);
        if (rc != KV_OK) {
            break;
        }
        if (sm2) {
            // r = (e + x1) mod n; s = (1 + d)^-1 (k - r d) mod n.
            EccScalarOp(ctx, EnEccScalarOp::kAdd, e, pt, r);
            EccScalarOp(ctx, EnEccScalarOp::kAdd, r, k, t);
            if (IsZero(r, len) || IsZero(t, len)) {
                rc = KV_ERR_INVALID_DATA;
                continue;
            }
            EccScalarOp(ctx, EnEccScalarOp::kAdd, one, d, t);
            rc = EccScalarInv(ctx, t, t);
            EccScalarOp(ctx, EnEccScalarOp::kMul, r, d, u);
            EccScalarOp(ctx, EnEccScalarOp::kSub, k, u, u);
            EccScalarOp(ctx, EnEccScalarOp::kMul, t, u, s);
        } else {
            // r = x1 mod n; s = k^-1 (e + r d) mod n.
            EccScalarReduce(ctx, pt, r);
            if (IsZero(r, len)) {
                rc = KV_ERR_INVALID_DATA;
                continue;
            }
            EccScalarOp(ctx, EnEccScalarOp::kMul, r, d, u);
            EccScalarOp(ctx, EnEccScalarOp::kAdd, e, u, u);
            rc = EccScalarInv(ctx, k, t);
            EccScalarOp(ctx, EnEccScalarOp::kMul, t, u, s);
        }
        if (rc != KV_OK || !IsZero(s, len)) {
            break;
        }
        rc = KV_ERR_INVALID_DATA;
    }
    KvMemSafeClear(k, sizeof(k));
    KvMemSafeClear(t, sizeof(t));
    KvMemSafeClear(u, sizeof(u));
    // A pool without entropy is reported as such, not as a bad key.
    return rc == KV_OK || rc == KV_ERR_RANDOM ? rc : KV_ERR_INVALID_DATA;
}

uint32_t mrEccVerify(BlkEccCtxTag* ctx, const uint8_t* point, const uint8_t* e,
                     const uint8_t* sig) {
    const uint32_t len = ctx->keyLen;
    if (PointCheck(ctx, point) != KV_OK) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint8_t* r = sig;
    const uint8_t* s = sig + len;
    if (!InRange(ctx, r) || !InRange(ctx, s)) {
        return KV_ERR_VERIFY_FAILED;
    }
    uint8_t u1[kMaxLen], u2[kMaxLen], w[kMaxLen], v[kMaxLen];
    if (ctx->id == KV_ASYM_SM2) {
        // t = r + s; (x1, y1) = s G + t Q; valid when (e + x1) mod n = r, that is when
        // x1 mod n = (r - e) mod n.
        EccScalarOp(ctx, EnEccScalarOp::kAdd, r, s, u2);
        if (IsZero(u2, len)) {
            return KV_ERR_VERIFY_FAILED;
        }
        EccScalarOp(ctx, EnEccScalarOp::kSub, r, e, v);
        return EccMulAddCheckX(ctx, s, u2, point, v);
    }
    // w = s^-1, u1 = e w, u2 = r w; valid when x1 mod n = r.
    if (EccScalarInv(ctx, s, w) != KV_OK) {
        return KV_ERR_VERIFY_FAILED;
    }
    EccScalarOp(ctx, EnEccScalarOp::kMul, e, w, u1);
    EccScalarOp(ctx, EnEccScalarOp::kMul, r, w, u2);
    return EccMulAddCheckX(ctx, u1, u2, point, r);
}

// The prepared value e of a message on the context's curve (L bytes).
uint32_t mrEccGenSignData(BlkEccCtxTag* ctx, uint32_t hashId, const uint8_t* x, const uint8_t* y,
                          const uint8_t* msg, int32_t len, uint8_t* e) {
    if (msg == nullptr || len <= 0 || e == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (ctx->id == KV_ASYM_SM2 && hashId == KV_HASH_SM3) {
        BlkAsymKeyTag key;
        std::memset(&key, 0, sizeof(key));
        if (x != nullptr && y != nullptr) {
            key.algorithm = KV_ASYM_SM2;
            key.keyLen = KV_SM2_KEY_LEN;
            std::memcpy(key.sm2.x, x, 32);
            std::memcpy(key.sm2.y, y, 32);
        }
        const int32_t withZ = key.algorithm == KV_ASYM_SM2 ? 1 : 0;
        return KvSm3Hash(withZ, withZ ? &key : nullptr, msg, len, e) == 32 ? KV_OK
                                                                           : KV_ERR_INVALID_DATA;
    }
    uint32_t dLen = 0;
    uint8_t digest[64];
    if (KvHashGetParam(hashId, nullptr, nullptr, &dLen) != KV_OK || dLen > sizeof(digest) ||
        KvHashData(hashId, msg, static_cast<uint32_t>(len), digest) != dLen) {
        return KV_ERR_INVALID_PARAM;
    }
    // Leftmost order-bits bits of the digest (SEC 1 truncation), as L bytes.
    const uint32_t bits = ctx->orderBits;
    const uint32_t L = ctx->keyLen;
    std::memset(e, 0, L);
    if (8 * dLen <= bits) {
        std::memcpy(e + L - dLen, digest, dLen);
        return KV_OK;
    }
    std::memcpy(e, digest, L);
    const uint32_t shift = 8 * L - bits;
    if (shift != 0) {
        for (uint32_t i = L; i-- > 0;) {
            const uint8_t hi = i > 0 ? e[i - 1] : 0;
            e[i] = static_cast<uint8_t>((e[i] >> shift) | (hi << (8 - shift)));
        }
    }
    return KV_OK;
}

uint32_t KvEccGenKey(BlkEccCtxTag* ctx, uint8_t* d, uint8_t* point) {
    if (ctx == nullptr || d == nullptr || point == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // d in [1, n - 2]: every key then also suits SM2, which inverts 1 + d.
    uint32_t rc;
    do {
        rc = EccRandPair(ctx, d, point);
    } while (rc == KV_OK && !EccGoodPrivateKey(ctx, d));
    return rc;
}

uint32_t KvEccGetPubKey(BlkEccCtxTag* ctx, const uint8_t* d, uint8_t* point) {
    if (ctx == nullptr || d == nullptr || point == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (EccMulG(ctx, d, point) != KV_OK || PointCheck(ctx, point) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

uint32_t KvEccSign(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* e, uint8_t* sig) {
    if (ctx == nullptr || d == nullptr || e == nullptr || sig == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return mrEccSign(ctx, d, e, sig);
}

uint32_t KvEccVerify(BlkEccCtxTag* ctx, const uint8_t* point, const uint8_t* e,
                     const uint8_t* sig) {
    if (ctx == nullptr || point == nullptr || e == nullptr || sig == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return mrEccVerify(ctx, point, e, sig);
}

uint32_t KvEccGenSignData(int32_t curveId, uint32_t hashId, const uint8_t* x, const uint8_t* y,
                          const uint8_t* msg, int32_t len, uint8_t* e) {
    CKvEccCtx c(static_cast<uint32_t>(curveId));
    return c.Rc() == KV_OK ? mrEccGenSignData(c.Get(), hashId, x, y, msg, len, e) : c.Rc();
}

uint32_t KvEccSignMsg(BlkEccCtxTag* ctx, const uint8_t* d, uint32_t hashId, const uint8_t* msg,
                      int32_t len, uint8_t* sig) {
    if (ctx == nullptr || d == nullptr || sig == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t pt[2 * kMaxLen], e[kMaxLen];
    const uint32_t L = ctx->keyLen;
    const bool withZ = ctx->id == KV_ASYM_SM2 && hashId == KV_HASH_SM3;
    if (withZ && KvSm2CanKeep(ctx)) {
        // The public key and Z are the key's kept ones after its first signature.
        uint32_t rc = KvSm2KeptPubKey(ctx, d, pt);
        if (rc == KV_OK && (msg == nullptr || len <= 0)) {
            rc = KV_ERR_INVALID_PARAM;
        }
        if (rc == KV_OK &&
            KvSm2KeptDigest(ctx, d, pt, msg, static_cast<uint32_t>(len), e) != KV_OK) {
            rc = KV_ERR_INVALID_DATA;
        }
        return rc == KV_OK ? mrEccSign(ctx, d, e, sig) : rc;
    }
    uint32_t rc = withZ ? EccMulG(ctx, d, pt) : KV_OK;
    if (rc == KV_OK) {
        rc = mrEccGenSignData(ctx, hashId, withZ ? pt : nullptr, withZ ? pt + L : nullptr, msg, len,
                              e);
    }
    return rc == KV_OK ? mrEccSign(ctx, d, e, sig) : rc;
}

uint32_t KvEccVerifySignatureMsg(BlkEccCtxTag* ctx, const uint8_t* point, uint32_t hashId,
                                 const uint8_t* msg, int32_t len, const uint8_t* sig) {
    if (ctx == nullptr || point == nullptr || sig == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t e[kMaxLen];
    const uint32_t L = ctx->keyLen;
    uint32_t rc = mrEccGenSignData(ctx, hashId, point, point + L, msg, len, e);
    return rc == KV_OK ? mrEccVerify(ctx, point, e, sig) : rc;
}

uint32_t KvEccPointAdd(BlkEccCtxTag* ctx, const uint8_t* p1, const uint8_t* p2, uint8_t* out) {
    if (ctx == nullptr || p1 == nullptr || p2 == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return EccPointAddBin(ctx, p1, p2, out);
}

uint32_t KvEccPointMul(BlkEccCtxTag* ctx, const uint8_t* k, const uint8_t* pt, uint8_t* out) {
    if (ctx == nullptr || k == nullptr || pt == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return EccMul(ctx, k, pt, out) == KV_OK ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t KvEccPointCheck(BlkEccCtxTag* ctx, const uint8_t* pt, int32_t len) {
    if (ctx == nullptr || pt == nullptr || len != 2 * static_cast<int32_t>(ctx->keyLen)) {
        return KV_ERR_INVALID_PARAM;
    }
    return PointCheck(ctx, pt) == KV_OK ? KV_OK : KV_ERR_INVALID_DATA;
}
