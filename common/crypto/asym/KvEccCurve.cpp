// The curve table, curve contexts and the point and scalar engine under ECDSA and SM2.
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "crypto/asym/KvBigNum.h"
#include "crypto/asym/KvEcc.h"
#include "platform/base/KvMem.h"

// Turns curve parameters kept as hex text into contexts ready for calculation, and finds and hands
// out those contexts. KvEccInit looks a table curve up by id, KvEccInitWithCurve compares a
// caller's parameters with the table to settle the id, and both end in mrEccInitWithCurve, which
// checks the texts, loads the big numbers and attaches the faster arithmetic that fits.
// EccThreadCtx keeps one context per table slot for each thread, built through KvEccInit and
// released with the thread. The SM2 arithmetic is the one part shared by contexts across threads,
// so releasing a context leaves it alone.
const BlkEccCurveTag gs_pblkEccCurve[KV_ECC_TABLE_SLOTS] = {
    {KV_ASYM_SM2, 1, 32, 256, "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
     "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
     "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
     "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123", 1,
     "SM2 curve over a 256 bit binary field"},
    {KV_ASYM_SECP192R1, 1, 24, 192, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFC",
     "64210519E59C80E70FA7E9AB72243049FEB8DEECC146B9B1",
     "188DA80EB03090F67CBF20EB43A18800F4FF0AFD82FF1012",
     "07192B95FFC8DA78631011ED6B24CDD573F977A11E794811",
     "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831", 1,
     "NIST/X9.62/SECG curve over a 192 bit Fp field"},
    {KV_ASYM_SECP224R1, 1, 28, 224, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFE",
     "B4050A850C04B3ABF54132565044B0B7D7BFD8BA270B39432355FFB4",
     "B70E0CBD6BB4BF7F321390B94A03C1D356C21122343280D6115C1D21",
     "BD376388B5F723FB4C22DFE6CD4375A05A07476444D5819985007E34",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D", 1,
     "SECG curve over a 224 bit Fp field"},
    {KV_ASYM_SECP256R1, 1, 32, 256,
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551", 1,
     "X9.62/SECG curve over a 256 bit Fp field"},
    {KV_ASYM_SECP384R1, 1, 48, 384,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFF"
     "FFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFF"
     "FFC",
     "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2"
     "AEF",
     "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760"
     "AB7",
     "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0"
     "E5F",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52"
     "973",
     1, "NIST/SECG curve over a 384 bit Fp field"},
    {KV_ASYM_SECP521R1, 1, 66, 521,
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC",
     "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD3"
     "BB1BF073573DF883D2C34F1EF451FD46B503F00",
     "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127A"
     "2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66",
     "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9013"
     "FAD0761353C7086A272C24088BE94769FD16650",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F"
     "709A5D03BB5C9B8899C47AEBB6FB71E91386409",
     1, "NIST/SECG curve over a 521 bit Fp field"},
    {KV_ASYM_SECP192K1, 1, 24, 192, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFEE37",
     "000000000000000000000000000000000000000000000000",
     "000000000000000000000000000000000000000000000003",
     "DB4FF10EC057E9AE26B07D0280B7F4341DA5D1B1EAE06C7D",
     "9B2F2F6D9C5628A7844163D015BE86344082AA88D95E2F9D",
     "FFFFFFFFFFFFFFFFFFFFFFFE26F2FC170F69466A74DEFD8D", 1, "SECG curve over a 192 bit Fp field"},
    {KV_ASYM_SECP224K1, 1, 29, 225, "00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFE56D",
     "0000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000005",
     "00A1455B334DF099DF30FC28A169A467E9E47075A90F7E650EB6B7A45C",
     "007E089FED7FBA344282CAFBD6F7E319F7C0B0BD59E2CA4BDB556D61A5",
     "010000000000000000000000000001DCE8D2EC6184CAF0A971769FB1F7", 1,
     "SECG curve over a 224 bit Fp field"},
    {KV_ASYM_SECP256K1, 1, 32, 256,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000007",
     "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",
     "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", 1,
     "SECG curve over a 256 bit Fp field"},
    {},
};

namespace {

const BlkEccCurveTag* FindCurve(uint32_t id) {
    for (const BlkEccCurveTag& c : gs_pblkEccCurve) {
        // The empty last slot has id 0, as do callers' curves, so a search for 0 must find nothing
        // rather than that slot.
        if (c.id != 0 && c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// Compares digits, not values: "07" and "0007" differ. The walk ends with the shorter text, so a
// caller's text without a terminator is read no further than the end of the table text beside it.
bool HexEqualNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::toupper(static_cast<unsigned char>(*a)) !=
            std::toupper(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // Equal only if both texts ended together; "AB" against "ABC" leaves a NUL against 'C'.
    return *a == *b;
}

// Leaves out id and name, which a caller's curve need not share with the table. The cofactor is
// compared as given: 0 does not match the table's 1, although mrEccInitWithCurve later counts with
// 1 for it.
bool SameCurve(const BlkEccCurveTag& x, const BlkEccCurveTag& t) {
    return x.kind == t.kind && x.keyLen == t.keyLen && x.orderBits == t.orderBits &&
           HexEqualNoCase(x.p, t.p) && HexEqualNoCase(x.a, t.a) && HexEqualNoCase(x.b, t.b) &&
           HexEqualNoCase(x.gx, t.gx) && HexEqualNoCase(x.gy, t.gy) && HexEqualNoCase(x.n, t.n) &&
           x.cofactor == t.cofactor;
}

// Non-empty, even length, at most 2L digits, hexadecimal only.
bool GoodHex(const char* s, size_t cap, uint32_t len) {
    const size_t n = strnlen(s, cap);
    // n == cap means that no terminator was found within the array. Fewer than 2L digits are
    // accepted, since leading zeros do not change the number; more could exceed the L bytes that
    // the numbers are later written to.
    if (n == 0 || n == cap || n % 2 != 0 || n > 2 * len) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // The cast matters: isxdigit is undefined for negative values, which a plain char above
        // 0x7F can have.
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

// The SM2 curve has its own arithmetic, set up once per process on first use.
const KvEcFastCurve* FastCurveFor(uint32_t id, BlkEccCtxTag* ctx) {
    // Only the id decides here, so it must truly belong to the context's parameters.
    // KvEccInitWithCurve ensures this by giving out a table id only after SameCurve has matched.
    if (id != KV_ASYM_SM2) {
        return nullptr;
    }
    static KvEcFastCurve sm2;
    static bool ready = false;
    static std::once_flag once;
    // The first SM2 context supplies the parameters, and threads arriving meanwhile wait until the
    // setup is done. Its numbers must already be loaded, but they are only read during this call.
    std::call_once(once, [ctx] {
        uint8_t v[4][32];
        MpkToBytes(ctx->p, v[0], 32);
        MpkToBytes(ctx->b, v[1], 32);
        MpkToBytes(ctx->gx, v[2], 32);
        MpkToBytes(ctx->gy, v[3], 32);
        ready = KvEcFastInit(&sm2, 32, v[0], v[1], v[2], v[3]);
    });
    // A failed setup is not tried again: later SM2 contexts also get null here and are still
    // built, with the kit's curve alone.
    return ready ? &sm2 : nullptr;
}

// Also runs on half-built contexts, where the pointers not yet reached are still null. The curve
// was made from the numbers and the instance, so it goes first and the instance last. ctx->fast is
// not freed, because other contexts use the same object.
void FreeCtx(BlkEccCtxTag* ctx) {
    MpkCurveFree(&ctx->curve);
    for (BIGNUM** bn : {&ctx->p, &ctx->a, &ctx->b, &ctx->gx, &ctx->gy, &ctx->n}) {
        MpkFree(bn);
    }
    MpkInstFree(&ctx->inst);
    delete ctx;
}

}  // namespace

// Builds a context from checked texts; the id is the table id the parameters match.
uint32_t mrEccInitWithCurve(const BlkEccCurveTag* c, uint32_t id, BlkEccCtxTag** out) {
    // The key length must be the order's bits rounded up to bytes: 521 bits give (521 + 7) / 8 =
    // 66, and 225 bits give 29.
    if (c->keyLen < 1 || c->keyLen > KV_ECC_MAX_LEN || c->keyLen != (c->orderBits + 7) / 8 ||
        (c->kind != 1 && c->kind != 2)) {
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t len = c->keyLen;
    if (!GoodHex(c->p, sizeof(c->p), len) || !GoodHex(c->a, sizeof(c->a), len) ||
        !GoodHex(c->b, sizeof(c->b), len) || !GoodHex(c->gx, sizeof(c->gx), len) ||
        !GoodHex(c->gy, sizeof(c->gy), len) || !GoodHex(c->n, sizeof(c->n), len)) {
        return KV_ERR_INVALID_DATA;
    }
    // The parentheses zero the whole structure, which FreeCtx depends on after an early failure,
    // and which leaves hasOrderMont false unless it is set below.
    BlkEccCtxTag* ctx = new (std::nothrow) BlkEccCtxTag();
    if (ctx == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    ctx->inst = MpkInstNew(2 * KV_ECC_MAX_LEN);
    ctx->id = id;
    ctx->keyLen = c->keyLen;
    ctx->orderBits = c->orderBits;
    ctx->kind = c->kind;
    ctx->cofactor = c->cofactor;
    std::memcpy(ctx->name, c->name, sizeof(ctx->name));
    // A caller's name may fill all 65 bytes without a terminator.
    ctx->name[sizeof(ctx->name) - 1] = '\0';
    const char* texts[6] = {c->p, c->a, c->b, c->gx, c->gy, c->n};
    BIGNUM** nums[6] = {&ctx->p, &ctx->a, &ctx->b, &ctx->gx, &ctx->gy, &ctx->n};
    bool ok = ctx->inst != nullptr;
    for (int i = 0; i < 6 && ok; ++i) {
        *nums[i] = MpkNew();
        // The first failure ends the loop and leaves the remaining numbers null for FreeCtx.
        ok = *nums[i] != nullptr && MpkFromHex(ctx->inst, texts[i], *nums[i]);
    }
    CKvBigNums h(1);
    // A cofactor of 0 counts as 1 for the kit, while ctx->cofactor keeps the 0 that
    // KvEccGetCurveParam reports back.
    ok = ok && h.Ok() && MpkSetWord(h[0], c->cofactor == 0 ? 1 : c->cofactor);
    if (ok) {
        ctx->curve = MpkCurveNew(ctx->inst, ctx->p, ctx->a, ctx->b, ctx->gx, ctx->gy, ctx->n, h[0]);
        ok = ctx->curve != nullptr;
    }
    // Every failure from here back to the instance gets the same code, memory shortage included;
    // KvEccInit depends on that. *out is not written on this path.
    if (!ok) {
        FreeCtx(ctx);
        return KV_ERR_INVALID_DATA;
    }
    // Comes after the numbers are loaded, because the first SM2 call reads them from ctx. Null is
    // not an error.
    ctx->fast = FastCurveFor(id, ctx);
    // Montgomery reduction needs an odd modulus, and the order must fit 32 bytes. Shorter orders,
    // such as the 24 bytes of SECP192R1, are also written as 32; the 48 and 66 byte orders go
    // without.
    if (ctx->keyLen <= 32 && MpkTestBit(ctx->n, 0)) {
        uint8_t n[32];
        MpkToBytes(ctx->n, n, 32);
        KvMontInit(&ctx->orderMont, n);
        ctx->hasOrderMont = true;
    }
    *out = ctx;
    return KV_OK;
}

uint32_t KvEccInit(int32_t curveId, BlkEccCtxTag** ctx) {
    if (ctx == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkEccCurveTag* c = FindCurve(static_cast<uint32_t>(curveId));
    if (c == nullptr) {
        return KV_ERR_NOT_SUPPORTED;
    }
    const uint32_t rc = mrEccInitWithCurve(c, c->id, ctx);
    // The table's texts pass the checks, so invalid data here cannot mean bad parameters and is
    // reported as a memory shortage.
    return rc == KV_ERR_INVALID_DATA ? KV_ERR_NO_MEMORY : rc;
}

uint32_t KvEccInitWithCurve(const BlkEccCurveTag* curve, BlkEccCtxTag** ctx) {
    if (curve == nullptr || ctx == nullptr || curve->id != 0) {
        return KV_ERR_INVALID_PARAM;
    }
    // Stays custom unless the parameters equal a table entry. A caller who spells out the SM2
    // curve thus gets the SM2 id, and with it the curve-specific arithmetic.
    uint32_t id = KV_ECC_CURVE_CUSTOM;
    for (const BlkEccCurveTag& t : gs_pblkEccCurve) {
        if (t.id != 0 && SameCurve(*curve, t)) {
            id = t.id;
            break;
        }
    }
    return mrEccInitWithCurve(curve, id, ctx);
}

// Null is accepted, which the thread cache uses for slots never filled. A context obtained from
// EccThreadCtx must not be passed in, since the cache would release it again when the thread ends.
uint32_t KvEccRelease(BlkEccCtxTag* ctx) {
    if (ctx != nullptr) {
        FreeCtx(ctx);
    }
    return KV_OK;
}

uint32_t KvEccGetModLen(int32_t curveId) {
    const BlkEccCurveTag* c = FindCurve(static_cast<uint32_t>(curveId));
    return c == nullptr ? 0 : c->keyLen;
}

// Bits of the order, not of the field: SECP224K1 gives 225 although its p has 224 bits. An unknown
// curve gives 0.
uint32_t KvEccGetModBitLen(int32_t curveId) {
    const BlkEccCurveTag* c = FindCurve(static_cast<uint32_t>(curveId));
    return c == nullptr ? 0 : c->orderBits;
}

uint32_t KvEccGetCurveParam(const BlkEccCtxTag* ctx, uint32_t* id, BlkEccCurveTag* curve) {
    if (ctx == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (id != nullptr) {
        *id = ctx->id;
    }
    if (curve == nullptr) {
        return KV_OK;
    }
    // Leaves curve->id at 0, the value KvEccInitWithCurve demands, so the result can be passed
    // back to it; the context's real id leaves only through *id.
    std::memset(curve, 0, sizeof(*curve));
    curve->kind = ctx->kind;
    curve->keyLen = ctx->keyLen;
    curve->orderBits = ctx->orderBits;
    curve->cofactor = ctx->cofactor;
    std::memcpy(curve->name, ctx->name, sizeof(curve->name));
    char* texts[6] = {curve->p, curve->a, curve->b, curve->gx, curve->gy, curve->n};
    const BIGNUM* nums[6] = {ctx->p, ctx->a, ctx->b, ctx->gx, ctx->gy, ctx->n};
    uint8_t bytes[KV_ECC_MAX_LEN];
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 6; ++i) {
        // Writes every number at the full key length, so leading zeros that a caller left out
        // reappear: with L = 32, a b given as "07" comes back as 64 digits.
        MpkToBytes(nums[i], bytes, ctx->keyLen);
        for (uint32_t j = 0; j < ctx->keyLen; ++j) {
            // High half first: byte 0x2F becomes '2', then 'F'.
            texts[i][2 * j] = kHex[bytes[j] >> 4];
            texts[i][2 * j + 1] = kHex[bytes[j] & 15];
        }
    }
    return KV_OK;
}

namespace {

// One context per table slot for the thread, released when the thread ends.
struct ThreadCtxCache {
    BlkEccCtxTag* ctx[KV_ECC_TABLE_SLOTS] = {};
    ~ThreadCtxCache() {
        for (BlkEccCtxTag*& c : ctx) {
            KvEccRelease(c);
            c = nullptr;
        }
    }
};

}  // namespace

BlkEccCtxTag* EccThreadCtx(uint32_t curveId, uint32_t* rc) {
    // Being per thread, the cache needs no lock. The pointers handed out stay owned by it and are
    // dead once the thread ends.
    static thread_local ThreadCtxCache cache;
    *rc = KV_OK;
    for (uint32_t i = 0; i < KV_ECC_TABLE_SLOTS; ++i) {
        if (gs_pblkEccCurve[i].id != 0 && gs_pblkEccCurve[i].id == curveId) {
            // A failed setup leaves the slot null, so this call returns null with *rc set and the
            // next one tries again.
            if (cache.ctx[i] == nullptr) {
                *rc = KvEccInit(static_cast<int32_t>(curveId), &cache.ctx[i]);
            }
            return cache.ctx[i];
        }
    }
    *rc = KV_ERR_NOT_SUPPORTED;
    return nullptr;
}
