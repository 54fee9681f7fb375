// Point and scalar operations of a curve context: the curve-specific arithmetic where the
// curve has it, the kit otherwise.
#include <cstring>

#include "crypto/asym/KvBigNum.h"
#include "crypto/asym/KvEcc.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandPool.h"
#include "crypto/asym/KvSm2Kept.h"

namespace {

// A kit point that is freed when it goes out of scope.
class CKvEcPoint {
public:
    // A constructor has no return code, so the functions below test Get() against null before they
    // use the point.
    explicit CKvEcPoint(const BlkEccCtxTag* ctx) : pt_(MpkPointNew(ctx->curve)) {}
    ~CKvEcPoint() { MpkPointFree(&pt_); }
    // A copy would hold the same pt_, and the two destructors would free it twice.
    CKvEcPoint(const CKvEcPoint&) = delete;
    CKvEcPoint& operator=(const CKvEcPoint&) = delete;
    MpkPoint* Get() const { return pt_; }

private:
    MpkPoint* pt_;
};

// 2L bytes to a point: x and y below p and the point on the curve, else KV_ERR_INVALID_DATA.
uint32_t Bin2Point(BlkEccCtxTag* ctx, const uint8_t* bin, MpkPoint* pt) {
    CKvBigNums b(2);
    const uint32_t len = ctx->keyLen;
    if (!b.Ok() || !MpkFromBytes(ctx->inst, bin, len, b[0]) ||
        !MpkFromBytes(ctx->inst, bin + len, len, b[1])) {
        return KV_ERR_NO_MEMORY;
    }
    // Coordinates of p or more are refused, not reduced; otherwise x and x + p would be two
    // encodings of one point. The range tests come first, so MpkPointSet sees only values below p.
    if (MpkCompare(b[0], ctx->p) >= 0 || MpkCompare(b[1], ctx->p) >= 0 ||
        !MpkPointSet(ctx->curve, pt, b[0], b[1])) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

// Point to x || y; KV_ERR_INVALID_DATA at infinity.
uint32_t Point2Bin(BlkEccCtxTag* ctx, const MpkPoint* pt, uint8_t* bin) {
    CKvBigNums b(2);
    if (!b.Ok()) {
        return KV_ERR_NO_MEMORY;
    }
    // Infinity has no x and y, so there is nothing to write; bin is left untouched on this path.
    if (!MpkPointGet(ctx->curve, pt, b[0], b[1])) {
        return KV_ERR_INVALID_DATA;
    }
    MpkToBytes(b[0], bin, ctx->keyLen);
    MpkToBytes(b[1], bin + ctx->keyLen, ctx->keyLen);
    return KV_OK;
}

}  // namespace

// Both halves are copied with memcpy, so pt must have room for 2 * len bytes and must not overlap
// x or y. With len 32, y starts at byte 32.
void mrEccPointMerge(const uint8_t* x, const uint8_t* y, uint32_t len, uint8_t* pt) {
    std::memcpy(pt, x, len);
    std::memcpy(pt + len, y, len);
}

void mrEccPointSplit(const uint8_t* pt, uint32_t len, uint8_t* x, uint8_t* y) {
    std::memcpy(x, pt, len);
    std::memcpy(y, pt + len, len);
}

uint32_t PointCheck(BlkEccCtxTag* ctx, const uint8_t* pt) {
    if (ctx->fast != nullptr) {
        // Prime order: every point of the curve other than infinity has order n.
        return KvEcFastOnCurve(ctx->fast, pt) ? KV_OK : KV_ERR_INVALID_DATA;
    }
    CKvEcPoint p(ctx), r(ctx);
    if (p.Get() == nullptr || r.Get() == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    uint32_t rc = Bin2Point(ctx, pt, p.Get());
    if (rc != KV_OK) {
        return rc;
    }
    // On a curve with a cofactor, a point can satisfy the equation and still lie outside the group
    // of order n, so n P has to come out as infinity. With cofactor 4 and an odd n, a point P of
    // order 2 gives n P = P and is refused. With cofactor 1 the curve test in Bin2Point is enough
    // and the multiplication is saved.
    if (ctx->cofactor > 1 && (!MpkPointMul(ctx->curve, ctx->n, p.Get(), r.Get()) ||
                              !MpkPointIsInfinity(ctx->curve, r.Get()))) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

uint32_t EccMulG(BlkEccCtxTag* ctx, const uint8_t* k, uint8_t* out) {
    if (ctx->fast != nullptr) {
        return KvEcFastMulG(ctx->fast, k, out) ? KV_OK : KV_ERR_INVALID_DATA;
    }
    CKvBigNums b(1);
    CKvEcPoint r(ctx);
    if (!b.Ok() || r.Get() == nullptr || !MpkFromBytes(ctx->inst, k, ctx->keyLen, b[0]) ||
        !MpkPointMulGen(ctx->curve, b[0], r.Get())) {
        return KV_ERR_INVALID_DATA;
    }
    // A k that is a multiple of n, zero included, leads to infinity, which Point2Bin turns into
    // KV_ERR_INVALID_DATA.
    return Point2Bin(ctx, r.Get(), out);
}

uint32_t EccMul(BlkEccCtxTag* ctx, const uint8_t* k, const uint8_t* pt, uint8_t* out) {
    if (ctx->fast != nullptr) {
        return KvEcFastMul(ctx->fast, k, pt, out) ? KV_OK : KV_ERR_INVALID_DATA;
    }
    CKvBigNums b(1);
    CKvEcPoint p(ctx), r(ctx);
    if (!b.Ok() || p.Get() == nullptr || r.Get() == nullptr ||
        !MpkFromBytes(ctx->inst, k, ctx->keyLen, b[0])) {
        return KV_ERR_NO_MEMORY;
    }
    // The point is decoded on every kit call, so one that is off the curve is refused here even if
    // the caller did not run PointCheck first.
    uint32_t rc = Bin2Point(ctx, pt, p.Get());
    if (rc != KV_OK) {
        return rc;
    }
    if (!MpkPointMul(ctx->curve, b[0], p.Get(), r.Get())) {
        return KV_ERR_INVALID_DATA;
    }
    return Point2Bin(ctx, r.Get(), out);
}

// Gives u1 G + u2 pt, the sum both signature checks need: mrEccVerify passes e / s and r / s for
// ECDSA, s and r + s for SM2. If the two terms cancel, the kit path fails in Point2Bin.
uint32_t EccMulAdd(BlkEccCtxTag* ctx, const uint8_t* u1, const uint8_t* u2, const uint8_t* pt,
                   uint8_t* out) {
    if (ctx->fast != nullptr) {
        return KvEcFastMulAdd(ctx->fast, u1, u2, pt, out) ? KV_OK : KV_ERR_INVALID_DATA;
    }
    CKvBigNums b(2);
    CKvEcPoint p(ctx), r(ctx);
    if (!b.Ok() || p.Get() == nullptr || r.Get() == nullptr ||
        !MpkFromBytes(ctx->inst, u1, ctx->keyLen, b[0]) ||
        !MpkFromBytes(ctx->inst, u2, ctx->keyLen, b[1])) {
        return KV_ERR_NO_MEMORY;
    }
    uint32_t rc = Bin2Point(ctx, pt, p.Get());
    if (rc != KV_OK) {
        return rc;
    }
    if (!MpkPointMulGen2(ctx->curve, b[0], b[1], p.Get(), r.Get())) {
        return KV_ERR_INVALID_DATA;
    }
    return Point2Bin(ctx, r.Get(), out);
}

// Checks that the x coordinate of u1 G + u2 pt, taken modulo n, equals v. The caller passes v
// already reduced, as mrEccVerify does with r or (r - e) mod n. Whatever goes wrong is reported as
// KV_ERR_VERIFY_FAILED, so a caller can't tell an error in the arithmetic from a mismatch.
uint32_t EccMulAddCheckX(BlkEccCtxTag* ctx, const uint8_t* u1, const uint8_t* u2, const uint8_t* pt,
                         const uint8_t* v) {
    const uint32_t len = ctx->keyLen;
    if (ctx->fast != nullptr) {
        uint8_t n[32];
        EccOrderBytes(ctx, n);
        return KvEcFastMulAddXModN(ctx->fast, u1, u2, pt, n, v) ? KV_OK : KV_ERR_VERIFY_FAILED;
    }
    uint8_t sum[2 * KV_ECC_MAX_LEN], x[KV_ECC_MAX_LEN];
    // The first L bytes of sum are x, which is below p but may be n or more. Without the
    // reduction, x = n + 3 would not match v = 3 and a good signature would fail.
    if (EccMulAdd(ctx, u1, u2, pt, sum) != KV_OK || EccScalarReduce(ctx, sum, x) != KV_OK) {
        return KV_ERR_VERIFY_FAILED;
    }
    return std::memcmp(x, v, len) == 0 ? KV_OK : KV_ERR_VERIFY_FAILED;
}

uint32_t EccPointAddBin(BlkEccCtxTag* ctx, const uint8_t* p1, const uint8_t* p2, uint8_t* out) {
    if (ctx->fast != nullptr) {
        return KvEcFastAdd(ctx->fast, p1, p2, out) ? KV_OK : KV_ERR_INVALID_DATA;
    }
    CKvEcPoint a(ctx), b(ctx), r(ctx);
    if (a.Get() == nullptr || b.Get() == nullptr || r.Get() == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    uint32_t rc = Bin2Point(ctx, p1, a.Get());
    if (rc == KV_OK) {
        rc = Bin2Point(ctx, p2, b.Get());
    }
    if (rc != KV_OK) {
        return rc;
    }
    // Adding a point to its negative gives infinity, which the Point2Bin call below refuses.
    if (!MpkPointAdd(ctx->curve, a.Get(), b.Get(), r.Get())) {
        return KV_ERR_INVALID_DATA;
    }
    return Point2Bin(ctx, r.Get(), out);
}

namespace {

// Bits of a number below 2^256.
int BitLength(const KvFe256& a) {
    // Goes from the top limb down and skips zero limbs, as __builtin_clzll is undefined for 0.
    // With w[1] = 5 as the highest nonzero limb the result is 64 + 64 - 61 = 67. The time depends
    // on the value, so this suits the public bound, not a draw.
    for (int i = 3; i >= 0; --i) {
        if (a.w[i] != 0) {
            return 64 * i + 64 - __builtin_clzll(a.w[i]);
        }
    }
    return 0;
}

// The kit's draw below n - 1 for an order below 2^256, on four limbs: draws of the bit length
// of n - 1 until one falls below it. The draws of all count values come from one request to
// the pool (which costs about as much per request as per 32 bytes); one that falls outside is
// drawn again on its own. The draws are secret, so they are compared in time independent of
// their value.
uint32_t RandBelowOrderMinusOne(const BlkEccCtxTag* ctx, KvFe256* v, uint32_t count) {
    // Since n is odd, taking one from the lowest limb cannot borrow from the next.
    KvFe256 bound = {{ctx->orderMont.m[0] - 1, ctx->orderMont.m[1], ctx->orderMont.m[2],
                      ctx->orderMont.m[3]}};  // n is odd
    const int bits = BitLength(bound);
    const uint32_t len = static_cast<uint32_t>(bits + 7) / 8;
    // Clears the bits above the bit length in the top byte. For 250 bits, len is 32 and the mask
    // is 0xFF >> 6 = 0x03. The bound has its top bit set, so a masked uniform draw falls below it
    // at least half the time.
    const uint8_t topMask = static_cast<uint8_t>(0xFF >> (8 * len - static_cast<uint32_t>(bits)));
    uint8_t all[KV_EC_FAST_MAX_BATCH * 32];
    // The caller must keep count within KV_EC_FAST_MAX_BATCH, or the request would overrun all;
    // EccRandScalars checks this.
    uint32_t rc = tinyRandBytes(all, count * len);
    for (uint32_t i = 0; i < count && rc == KV_OK; ++i) {
        uint8_t buf[32] = {0};
        std::memcpy(buf + 32 - len, all + i * len, len);
        for (int attempt = 1;; ++attempt) {
            buf[32 - len] &= topMask;
            kvfp::FromBytes(v[i], buf);
            if (kvfp::Less(v[i], bound.w)) {
                break;
            }
            // With at least even odds per draw, 256 misses in a row mean the random source is not
            // working, so the loop gives up instead of spinning. mrEccSign passes KV_ERR_RANDOM on
            // to its caller.
            if (attempt == 256) {
                rc = KV_ERR_RANDOM;
                break;
            }
            if ((rc = tinyRandBytes(buf + 32 - len, len)) != KV_OK) {
                break;
            }
        }
        // The breaks above leave only the inner loop, so buf is wiped after a failure too.
        KvMemSafeClear(buf, sizeof(buf));
    }
    KvMemSafeClear(all, sizeof(all));
    // One failed draw discards the whole batch, including values already accepted.
    if (rc != KV_OK) {
        KvMemSafeClear(v, count * sizeof(KvFe256));
    }
    return rc;
}

}  // namespace

// Uniform in [0, n - 2], moved up by one.
uint32_t EccRandScalars(BlkEccCtxTag* ctx, uint8_t* k, uint32_t count) {
    if (count == 0 || count > KV_EC_FAST_MAX_BATCH) {
        return KV_ERR_INVALID_PARAM;
    }
    if (ctx->hasOrderMont) {
        KvFe256 v[KV_EC_FAST_MAX_BATCH];
        const uint32_t rc = RandBelowOrderMinusOne(ctx, v, count);
        for (uint32_t i = 0; i < count && rc == KV_OK; ++i) {
            // The starting carry is the one being added: limbs {2^64 - 1, 5, 0, 0} become {0, 6,
            // 0, 0}. All four limbs are visited whatever the carry, so the time does not show the
            // value. The result is at most n - 1, so nothing is carried out of the top limb.
            uint64_t carry = 1;
            for (int w = 0; w < 4; ++w) {
                v[i].w[w] = kvfp::AddCarry(v[i].w[w], 0, carry, &carry);
            }
            uint8_t buf[32];
            kvfp::ToBytes(buf, v[i]);
            // The bytes are big-endian, so a shorter scalar sits at the end of buf; with keyLen 28
            // it is bytes 4 to 31.
            std::memcpy(k + i * ctx->keyLen, buf + 32 - ctx->keyLen, ctx->keyLen);
            KvMemSafeClear(buf, sizeof(buf));
        }
        KvMemSafeClear(v, sizeof(v));
        return rc;
    }
    CKvBigNums b(2);
    if (!b.Ok() || !MpkCopy(ctx->n, b[0]) || !MpkSubWord(b[0], 1)) {
        return KV_ERR_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t rc = MpkRandBelow(b[0], b[1]);
        if (rc == KV_OK && !MpkAddWord(b[1], 1)) {
            rc = KV_ERR_NO_MEMORY;
        }
        if (rc != KV_OK) {
            return rc;
        }
        MpkToBytes(b[1], k + i * ctx->keyLen, ctx->keyLen);
    }
    return KV_OK;
}

uint32_t EccRandScalar(BlkEccCtxTag* ctx, uint8_t* k) {
    return EccRandScalars(ctx, k, 1);
}

// Gives k with k G, used as nonce and point by mrEccSign and as a key pair by KvEccGenKey. Outside
// the kept path k lies in [1, n - 1], so k G is not infinity and can be encoded.
uint32_t EccRandPair(BlkEccCtxTag* ctx, uint8_t* k, uint8_t* point) {
    if (KvSm2CanKeep(ctx)) {
        return KvSm2TakeFresh(ctx, k, point);
    }
    const uint32_t rc = EccRandScalar(ctx, k);
    return rc == KV_OK ? EccMulG(ctx, k, point) : rc;
}

void EccOrderBytes(const BlkEccCtxTag* ctx, uint8_t* n) {
    if (ctx->hasOrderMont) {
        uint8_t buf[32];
        const KvFe256 m = {
            {ctx->orderMont.m[0], ctx->orderMont.m[1], ctx->orderMont.m[2], ctx->orderMont.m[3]}};
        kvfp::ToBytes(buf, m);
        std::memcpy(n, buf + 32 - ctx->keyLen, ctx->keyLen);
        return;
    }
    MpkToBytes(ctx->n, n, ctx->keyLen);
}

namespace {

// Scalars modulo an order below 2^256, in constant time (L bytes in and out): a op b, or
// a^-1 when b is null.
void OrderOp(const BlkEccCtxTag* ctx, EnEccScalarOp op, const uint8_t* a, const uint8_t* b,
             uint8_t* out) {
    const KvMont256& f = ctx->orderMont;
    uint8_t buf[32] = {0};
    KvFe256 x, y = {{0, 0, 0, 0}};
    const uint32_t pad = 32 - ctx->keyLen;
    std::memcpy(buf + pad, a, ctx->keyLen);
    kvfp::FromBytes(x, buf);
    kvfp::ToMont(f, x, x);
    if (b != nullptr) {
        std::memcpy(buf + pad, b, ctx->keyLen);
        kvfp::FromBytes(y, buf);
        kvfp::ToMont(f, y, y);
    }
    if (b == nullptr) {
        KvMontInv(&f, &x, &x);
    } else if (op == EnEccScalarOp::kAdd) {
        kvfp::Add(f, x, x, y);
    } else if (op == EnEccScalarOp::kSub) {
        kvfp::Sub(f, x, x, y);
    } else {
        kvfp::Mul(f, x, x, y);
    }
    kvfp::FromMont(f, x, x);
    kvfp::ToBytes(buf, x);
    std::memcpy(out, buf + pad, ctx->keyLen);
    KvMemSafeClear(buf, sizeof(buf));
    KvMemSafeClear(&x, sizeof(x));
    KvMemSafeClear(&y, sizeof(y));
}

}  // namespace

// b must not be null: OrderOp would take that as a request for the inverse and ignore op.
uint32_t EccScalarOp(BlkEccCtxTag* ctx, EnEccScalarOp op, const uint8_t* a, const uint8_t* b,
                     uint8_t* out) {
    if (ctx->hasOrderMont) {
        OrderOp(ctx, op, a, b, out);
        return KV_OK;
    }
    CKvBigNums n(3);
    MpkInst* inst = ctx->inst;
    if (!n.Ok() || !MpkFromBytes(inst, a, ctx->keyLen, n[0]) ||
        !MpkFromBytes(inst, b, ctx->keyLen, n[1])) {
        return KV_ERR_NO_MEMORY;
    }
    bool ok = false;
    switch (op) {
        case EnEccScalarOp::kAdd:
            ok = MpkModAdd(inst, n[0], n[1], ctx->n, n[2]);
            break;
        case EnEccScalarOp::kSub:
            ok = MpkModSub(inst, n[0], n[1], ctx->n, n[2]);
            break;
        case EnEccScalarOp::kMul:
            ok = MpkModMul(inst, n[0], n[1], ctx->n, n[2]);
            break;
    }
    if (!ok) {
        return KV_ERR_NO_MEMORY;
    }
    MpkToBytes(n[2], out, ctx->keyLen);
    return KV_OK;
}

// The Montgomery path returns KV_OK whatever a is, so callers keep zero out beforehand:
// mrEccVerify range-checks s, and EccGoodPrivateKey refuses d = n - 1, for which 1 + d would
// vanish modulo n.
uint32_t EccScalarInv(BlkEccCtxTag* ctx, const uint8_t* a, uint8_t* out) {
    if (ctx->hasOrderMont) {
        OrderOp(ctx, EnEccScalarOp::kMul, a, nullptr, out);
        return KV_OK;
    }
    CKvBigNums n(2);
    if (!n.Ok() || !MpkFromBytes(ctx->inst, a, ctx->keyLen, n[0]) ||
        !MpkModInverse(ctx->inst, n[0], ctx->n, n[1])) {
        return KV_ERR_INVALID_DATA;
    }
    MpkToBytes(n[1], out, ctx->keyLen);
    return KV_OK;
}

uint32_t EccScalarReduce(BlkEccCtxTag* ctx, const uint8_t* a, uint8_t* out) {
    if (ctx->hasOrderMont) {
        const uint8_t zero[32] = {0};
        // Adding zero leaves the value alone; the reduction comes from the passage through
        // Montgomery form modulo n, so a may be n or more here.
        OrderOp(ctx, EnEccScalarOp::kAdd, a, zero, out);
        return KV_OK;
    }
    CKvBigNums n(2);
    if (!n.Ok() || !MpkFromBytes(ctx->inst, a, ctx->keyLen, n[0]) ||
        !MpkMod(ctx->inst, n[0], ctx->n, n[1])) {
        return KV_ERR_NO_MEMORY;
    }
    MpkToBytes(n[1], out, ctx->keyLen);
    return KV_OK;
}
