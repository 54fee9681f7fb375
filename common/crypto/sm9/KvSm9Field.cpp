#include "crypto/sm9/KvSm9Field.h"

namespace kvsm9 {

namespace {

bool FromBytesMod(const KvMont256& f, Fp& r, const uint8_t in[32]) {
    Fp plain;
    kvfp::FromBytes(plain, in);
    if (!kvfp::Less(plain, f.m)) {
        return false;
    }
    kvfp::ToMont(f, r, plain);
    return true;
}

void ToBytesMod(const KvMont256& f, uint8_t out[32], const Fp& a) {
    Fp plain;
    kvfp::FromMont(f, plain, a);
    kvfp::ToBytes(out, plain);
}

}  // namespace

bool FpFromBytes(Fp& r, const uint8_t in[32]) {
    return FromBytesMod(kFq, r, in);
}
void FpToBytes(uint8_t out[32], const Fp& a) {
    ToBytesMod(kFq, out, a);
}
bool FnFromBytes(Fp& r, const uint8_t in[32]) {
    return FromBytesMod(kFn, r, in);
}
void FnToBytes(uint8_t out[32], const Fp& a) {
    ToBytesMod(kFn, out, a);
}

// (a + bu)^-1 = (a - bu) / (a^2 + 2b^2)
void Fp2Inv(Fp2& r, const Fp2& x) {
    Fp t0, t1;
    FpSqr(t0, x.a);
    FpSqr(t1, x.b);
    FpDbl(t1, t1);
    FpAdd(t0, t0, t1);
    FpInv(t0, t0);
    FpMul(r.a, x.a, t0);
    FpMul(r.b, x.b, t0);
    FpNeg(r.b, r.b);
}

void Fp2Pow(Fp2& r, const Fp2& x, const uint8_t* e, uint32_t len) {
    Fp2 acc;
    Fp2One(acc);
    for (uint32_t i = 0; i < len; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            Fp2Sqr(acc, acc);
            if ((e[i] >> bit) & 1) {
                Fp2Mul(acc, acc, x);
            }
        }
    }
    r = acc;
}

// (a + bv)^-1 = (a - bv) / (a^2 - b^2 u)
void Fp4Inv(Fp4& r, const Fp4& x) {
    Fp2 t0, t1;
    Fp2Sqr(t0, x.a);
    Fp2Sqr(t1, x.b);
    Fp2MulU(t1, t1);
    Fp2Sub(t0, t0, t1);
    Fp2Inv(t0, t0);
    Fp2Mul(r.a, x.a, t0);
    Fp2Mul(r.b, x.b, t0);
    Fp2Neg(r.b, r.b);
}

}  // namespace kvsm9
