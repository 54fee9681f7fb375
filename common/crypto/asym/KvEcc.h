#pragma once
// Elliptic curves over prime fields: the table of named curves, curve contexts, key pairs,
// ECDSA and SM2 signatures, and point operations. Scalars and coordinates are L big-endian
// bytes (L = the curve's key length, the byte length of the order n), points x || y (2L bytes,
// no leading 04), signatures r || s (2L bytes).

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"
#include "crypto/asym/KvEcFast.h"
#include "crypto/kit/KvMpKit.h"

constexpr uint32_t KV_ECC_CURVE_CUSTOM = 511;  // a caller's curve that matches no table entry
constexpr uint32_t KV_ECC_TABLE_SLOTS = 10;
constexpr uint32_t KV_ECC_MAX_LEN = 256;

// Curve parameters as text: upper-case hexadecimal of 2L digits each, NUL-terminated.
struct BlkEccCurveTag {
    uint32_t id;  // 0 for a caller's curve
    uint16_t kind;
    uint16_t keyLen;
    uint16_t orderBits;
    char p[257];
    char a[257];
    char b[257];
    char gx[257];
    char gy[257];
    char n[513];
    uint8_t cofactor;
    char name[65];
};

// Curve context: one kit instance and the curve's numbers; owned by its creator.
struct BlkEccCtxTag {
    MpkInst* inst;
    uint32_t id;
    uint16_t keyLen;
    uint16_t orderBits;
    uint16_t kind;
    BIGNUM* p;
    BIGNUM* a;
    BIGNUM* b;
    BIGNUM* gx;
    BIGNUM* gy;
    BIGNUM* n;
    uint8_t cofactor;
    char name[65];
    MpkCurve* curve;
    const KvEcFastCurve* fast;  // the curve-specific arithmetic when the curve has one
    // Scalar arithmetic modulo an order below 2^256 (L <= 32), faster than the kit's
    // constant-time inverse.
    bool hasOrderMont;
    KvMont256 orderMont;
};

// The table (ten slots, the last empty).
extern const BlkEccCurveTag gs_pblkEccCurve[KV_ECC_TABLE_SLOTS];

uint32_t KvEccInit(int32_t curveId, BlkEccCtxTag** ctx);
uint32_t KvEccInitWithCurve(const BlkEccCurveTag* curve, BlkEccCtxTag** ctx);
uint32_t KvEccRelease(BlkEccCtxTag* ctx);
uint32_t KvEccGetModLen(int32_t curveId);
uint32_t KvEccGetModBitLen(int32_t curveId);
uint32_t KvEccGetCurveParam(const BlkEccCtxTag* ctx, uint32_t* id, BlkEccCurveTag* curve);

uint32_t KvEccGenKey(BlkEccCtxTag* ctx, uint8_t* d, uint8_t* point);
uint32_t KvEccGetPubKey(BlkEccCtxTag* ctx, const uint8_t* d, uint8_t* point);
// ECDSA, or SM2 when the context's curve is the SM2 curve; e is the L-byte prepared value.
uint32_t KvEccSign(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* e, uint8_t* sig);
uint32_t KvEccVerify(BlkEccCtxTag* ctx, const uint8_t* point, const uint8_t* e, const uint8_t* sig);
// The prepared value of a message (hash, and for the SM2 curve with SM3 the user hash Z of
// the point x, y when both are given).
uint32_t KvEccGenSignData(int32_t curveId, uint32_t hashId, const uint8_t* x, const uint8_t* y,
                          const uint8_t* msg, int32_t len, uint8_t* e);
uint32_t KvEccSignMsg(BlkEccCtxTag* ctx, const uint8_t* d, uint32_t hashId, const uint8_t* msg,
                      int32_t len, uint8_t* sig);
uint32_t KvEccVerifySignatureMsg(BlkEccCtxTag* ctx, const uint8_t* point, uint32_t hashId,
                                 const uint8_t* msg, int32_t len, const uint8_t* sig);

uint32_t KvEccPointAdd(BlkEccCtxTag* ctx, const uint8_t* p1, const uint8_t* p2, uint8_t* out);
uint32_t KvEccPointMul(BlkEccCtxTag* ctx, const uint8_t* k, const uint8_t* pt, uint8_t* out);
uint32_t KvEccPointCheck(BlkEccCtxTag* ctx, const uint8_t* pt, int32_t len);

// The calling thread's context of a table curve, made on first use and kept until the thread
// ends; null (and *rc set) when the curve is unknown or memory is short. Setting a curve up
// costs more than most operations on it, so the one-shot functions share these.
BlkEccCtxTag* EccThreadCtx(uint32_t curveId, uint32_t* rc);

// Access to the calling thread's context of a table curve for the length of a scope.
class CKvEccCtx {
public:
    explicit CKvEccCtx(uint32_t curveId) : ctx_(EccThreadCtx(curveId, &rc_)) {}
    uint32_t Rc() const { return rc_; }
    BlkEccCtxTag* Get() const { return ctx_; }

private:
    uint32_t rc_ = KV_OK;
    BlkEccCtxTag* ctx_;
};

// ---- the engine under the operations above (one path per curve: the curve-specific
// arithmetic or the kit); KV_OK or a result code ----
// x and y (len bytes each) to x || y, and back.
void mrEccPointMerge(const uint8_t* x, const uint8_t* y, uint32_t len, uint8_t* pt);
void mrEccPointSplit(const uint8_t* pt, uint32_t len, uint8_t* x, uint8_t* y);
// Point check: not infinity, x, y < p, on the curve, n x P = infinity.
uint32_t PointCheck(BlkEccCtxTag* ctx, const uint8_t* pt);
uint32_t EccMulG(BlkEccCtxTag* ctx, const uint8_t* k, uint8_t* out);
uint32_t EccMul(BlkEccCtxTag* ctx, const uint8_t* k, const uint8_t* pt, uint8_t* out);
// u1 x G + u2 x P for public scalars.
uint32_t EccMulAdd(BlkEccCtxTag* ctx, const uint8_t* u1, const uint8_t* u2, const uint8_t* pt,
                   uint8_t* out);
// Whether the x of u1 x G + u2 x P, reduced modulo n, is v (public scalars, v < n): KV_OK
// when it is, KV_ERR_VERIFY_FAILED when not or when the sum is the point at infinity.
uint32_t EccMulAddCheckX(BlkEccCtxTag* ctx, const uint8_t* u1, const uint8_t* u2, const uint8_t* pt,
                         const uint8_t* v);
uint32_t EccPointAddBin(BlkEccCtxTag* ctx, const uint8_t* p1, const uint8_t* p2, uint8_t* out);
// A random scalar in [1, n - 1] from the random pool.
uint32_t EccRandScalar(BlkEccCtxTag* ctx, uint8_t* k);
// count of them (at most KV_EC_FAST_MAX_BATCH) into k, L bytes each, from one pool request.
uint32_t EccRandScalars(BlkEccCtxTag* ctx, uint8_t* k, uint32_t count);
// A random scalar k in [1, n - 1] and k x G: on the SM2 curve made ahead (KvSm2TakeFresh),
// elsewhere drawn and multiplied now.
uint32_t EccRandPair(BlkEccCtxTag* ctx, uint8_t* k, uint8_t* point);
// A usable private key: 1 <= d <= n - 2 (so that SM2 can invert 1 + d), decided in time
// independent of d.
bool EccGoodPrivateKey(const BlkEccCtxTag* ctx, const uint8_t* d);
// The order n as L bytes.
void EccOrderBytes(const BlkEccCtxTag* ctx, uint8_t* n);
// Scalars modulo n (L bytes in and out).
enum class EnEccScalarOp { kAdd, kSub, kMul };
uint32_t EccScalarOp(BlkEccCtxTag* ctx, EnEccScalarOp op, const uint8_t* a, const uint8_t* b,
                     uint8_t* out);
uint32_t EccScalarInv(BlkEccCtxTag* ctx, const uint8_t* a, uint8_t* out);
// a reduced modulo n (L bytes in and out).
uint32_t EccScalarReduce(BlkEccCtxTag* ctx, const uint8_t* a, uint8_t* out);

// ---- kit level, on a context the caller holds ----
// A context from checked curve texts, taking the given id.
uint32_t mrEccInitWithCurve(const BlkEccCurveTag* curve, uint32_t id, BlkEccCtxTag** ctx);
// ECDSA, or SM2 on the SM2 curve; a new nonce from the pool for every attempt. KV_ERR_RANDOM
// when the pool has no entropy, KV_ERR_INVALID_DATA for a bad key or a kit failure.
uint32_t mrEccSign(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* e, uint8_t* sig);
// KV_ERR_INVALID_PARAM for a point off the curve, KV_ERR_VERIFY_FAILED for a bad signature.
uint32_t mrEccVerify(BlkEccCtxTag* ctx, const uint8_t* point, const uint8_t* e, const uint8_t* sig);
// The prepared value of a message: SM3(Z || M) on the SM2 curve with SM3 (Z of x, y when
// given), else the digest cut to the order's bits, as L bytes.
uint32_t mrEccGenSignData(BlkEccCtxTag* ctx, uint32_t hashId, const uint8_t* x, const uint8_t* y,
                          const uint8_t* msg, int32_t len, uint8_t* e);
// Z of the SM2 user hash for a public point (x || y); a null or empty ID is the default one.
uint32_t mrSM2GetZa(BlkEccCtxTag* ctx, const char* id, const uint8_t* pt, uint8_t* z);
