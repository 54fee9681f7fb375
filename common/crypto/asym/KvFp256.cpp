#include "crypto/asym/KvFp256.h"

#include "platform/base/KvMem.h"
#include "crypto/asym/KvModInv.h"

using namespace kvfp;

void KvMontInit(KvMont256* f, const uint8_t mod[32]) {
    KvFe256 m;
    FromBytes(m, mod);
    for (int i = 0; i < 4; ++i) {
        f->m[i] = m.w[i];
    }
    // Newton's iteration doubles the correct low bits each step: 1 -> 64 bits in 6 steps.
    uint64_t inv = 1;
    for (int i = 0; i < 6; ++i) {
        inv *= 2 - m.w[0] * inv;
    }
    f->k0 = 0 - inv;
    // 2^256 and 2^512 mod m by doubling from 1 (once per modulus, so speed does not matter).
    KvFe256 x = {{1, 0, 0, 0}};
    for (int i = 0; i < 512; ++i) {
        Add(*f, x, x, x);
        if (i == 255) {
            f->one = x;
        }
    }
    f->rr = x;
    Mul(*f, f->rrr, x, x);
}

void KvMontInv(const KvMont256* f, KvFe256* r, const KvFe256* a) {
    // (a R)^-1 R^3 / R = a^-1 R.
    KvFe256 t;
    KvModInvOdd(f->m, f->k0, *a, t);
    Mul(*f, *r, t, f->rrr);
    KvMemSafeClear(&t, sizeof(t));  // the inverse of a nonce or of 1 + d
}
