#include "KvFp256.h"

#include "KvMem.h"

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
}

void KvMontInv(const KvMont256* f, KvFe256* r, const KvFe256* a) {
    // a^(m-2) with a fixed 4-bit window; the exponent is public.
    KvFe256 e;
    uint64_t b = 0;
    const KvFe256 two = {{2, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        e.w[i] = SubBorrow(f->m[i], two.w[i], b, &b);
    }
    KvFe256 table[16];
    table[0] = f->one;
    table[1] = *a;
    for (int i = 2; i < 16; ++i) {
        Mul(*f, table[i], table[i - 1], *a);
    }
    KvFe256 acc = f->one;
    for (int i = 63; i >= 0; --i) {
        for (int s = 0; s < 4; ++s) {
            Sqr(*f, acc, acc);
        }
        const unsigned nib = static_cast<unsigned>(e.w[i / 16] >> (4 * (i % 16))) & 15;
        Mul(*f, acc, acc, table[nib]);
    }
    *r = acc;
    // The powers are of a private scalar (a nonce, 1 + d) as often as not.
    KvMemSafeClear(table, sizeof(table));
    KvMemSafeClear(&acc, sizeof(acc));
}
