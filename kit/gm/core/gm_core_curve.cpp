#include "gm/core/gm_core_curve.h"

#include <cstring>

#include "crypto/asym/KvEcc.h"
#include "crypto/asym/KvFp256.h"
#include "platform/base/KvMem.h"
#include "crypto/asym/KvSm2Kept.h"

namespace gm::core {
namespace {

constexpr size_t kCoordinate = 32;

// p and n of the SM2 curve (GM/T 0003.5).
constexpr uint8_t kP[kScalarBytes] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kN[kScalarBytes] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

// The calling thread's context of the SM2 curve, with the curve's own arithmetic; null when
// memory was short.
BlkEccCtxTag* Sm2() {
    uint32_t rc = KV_OK;
    BlkEccCtxTag* ctx = EccThreadCtx(KV_ASYM_SM2, &rc);
    return ctx != nullptr && KvSm2CanKeep(ctx) ? ctx : nullptr;
}

// Arithmetic modulo n, set up once.
const KvMont256& Order() {
    static const KvMont256 order = [] {
        KvMont256 f;
        KvMontInit(&f, kN);
        return f;
    }();
    return order;
}

// A number of 32 bytes, wiped when it goes: most hold secrets.
struct Number {
    KvFe256 v;
    Number() = default;
    explicit Number(const uint8_t* bytes) { kvfp::FromBytes(v, bytes); }
    ~Number() { KvMemSafeClear(&v, sizeof v); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
};

// out = op(a, b) for numbers of 32 bytes; the inputs are read before out is written, so out may
// be one of them.
template <typename Op>
void Binary(const uint8_t* a, const uint8_t* b, uint8_t* out, Op op) {
    const Number x(a);
    const Number y(b);
    Number r;
    op(r.v, x.v, y.v);
    kvfp::ToBytes(out, r.v);
}

// The point's x || y, as the curve code takes it.
void Coordinates(const uint8_t* point, uint8_t* xy) {
    std::memcpy(xy, point + 1, 2 * kCoordinate);
}

// A point from x || y.
void Point(const uint8_t* xy, uint8_t* out) {
    out[0] = 0x04;
    std::memcpy(out + 1, xy, 2 * kCoordinate);
}

// The 64 bytes of a point, wiped when they go (a product may be a shared secret).
struct Xy {
    uint8_t bytes[2 * kCoordinate];
    ~Xy() { KvMemSafeClear(bytes, sizeof bytes); }
};

}  // namespace

bool OnCurve(const uint8_t* point) {
    const BlkEccCtxTag* ctx = Sm2();
    Xy xy;
    Coordinates(point, xy.bytes);
    return ctx != nullptr && KvEcFastOnCurve(ctx->fast, xy.bytes);
}

bool MulG(const uint8_t* k, uint8_t* out) {
    const BlkEccCtxTag* ctx = Sm2();
    uint8_t reduced[kScalarBytes];
    Reduce(k, reduced);
    Xy product;
    const bool ok = ctx != nullptr && KvEcFastMulG(ctx->fast, reduced, product.bytes);
    KvMemSafeClear(reduced, sizeof reduced);
    if (ok) {
        Point(product.bytes, out);
    }
    return ok;
}

bool Mul(const uint8_t* k, const uint8_t* point, uint8_t* out) {
    const BlkEccCtxTag* ctx = Sm2();
    uint8_t reduced[kScalarBytes];
    Reduce(k, reduced);
    Xy in;
    Xy product;
    Coordinates(point, in.bytes);
    const bool ok = ctx != nullptr && KvEcFastMul(ctx->fast, reduced, in.bytes, product.bytes);
    KvMemSafeClear(reduced, sizeof reduced);
    if (ok) {
        Point(product.bytes, out);
    }
    return ok;
}

bool Add(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    const BlkEccCtxTag* ctx = Sm2();
    Xy first;
    Xy second;
    Xy sum;
    Coordinates(a, first.bytes);
    Coordinates(b, second.bytes);
    const bool ok = ctx != nullptr && KvEcFastAdd(ctx->fast, first.bytes, second.bytes, sum.bytes);
    if (ok) {
        Point(sum.bytes, out);
    }
    return ok;
}

void Negate(const uint8_t* point, uint8_t* out) {
    // -(x, y) = (x, p - y); no point of the curve has y = 0 (its order is odd).
    const Number y(point + 1 + kCoordinate);
    const Number p(kP);
    Number minus;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        minus.v.w[i] = kvfp::SubBorrow(p.v.w[i], y.v.w[i], borrow, &borrow);
    }
    out[0] = 0x04;
    std::memmove(out + 1, point + 1, kCoordinate);
    kvfp::ToBytes(out + 1 + kCoordinate, minus.v);
}

bool MulAddXIs(const uint8_t* u1, const uint8_t* u2, const uint8_t* point, const uint8_t* v) {
    const BlkEccCtxTag* ctx = Sm2();
    Xy in;
    Coordinates(point, in.bytes);
    return ctx != nullptr && KvEcFastMulAddXModN(ctx->fast, u1, u2, in.bytes, kN, v);
}

bool InRange(const uint8_t* x) {
    const Number value(x);
    return kvfp::IsZeroMask(value.v) == 0 && kvfp::Less(value.v, Order().m);
}

bool IsZero(const uint8_t* x) {
    const Number value(x);
    return kvfp::IsZeroMask(value.v) != 0;
}

void Reduce(const uint8_t* x, uint8_t* out) {
    // Below 2^256 < 2n: one subtraction at most.
    const Number value(x);
    Number r;
    kvfp::ReduceOnce(Order(), r.v, 0, value.v);
    kvfp::ToBytes(out, r.v);
}

void ModAdd(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    Binary(a, b, out,
           [](KvFe256& r, const KvFe256& x, const KvFe256& y) { kvfp::Add(Order(), r, x, y); });
}

void ModSub(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    Binary(a, b, out,
           [](KvFe256& r, const KvFe256& x, const KvFe256& y) { kvfp::Sub(Order(), r, x, y); });
}

void ModMul(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    // x R times y over R.
    Binary(a, b, out, [](KvFe256& r, const KvFe256& x, const KvFe256& y) {
        Number xR;
        kvfp::ToMont(Order(), xR.v, x);
        kvfp::Mul(Order(), r, xR.v, y);
    });
}

void ModInv(const uint8_t* a, uint8_t* out) {
    const Number x(a);
    Number xR;
    Number inverseR;
    Number r;
    kvfp::ToMont(Order(), xR.v, x.v);
    KvMontInv(&Order(), &inverseR.v, &xR.v);
    kvfp::FromMont(Order(), r.v, inverseR.v);
    kvfp::ToBytes(out, r.v);
}

bool Fresh(uint8_t* k, uint8_t* kG) {
    BlkEccCtxTag* ctx = Sm2();
    Xy point;
    if (ctx == nullptr || KvSm2TakeFresh(ctx, k, point.bytes) != KV_OK) {
        return false;
    }
    Point(point.bytes, kG);
    return true;
}

}  // namespace gm::core
