#include "crypto/kit/KvMpKitExt.h"

#include <openssl/bn.h>

#include "crypto/kit/KvMpKitInst.h"

namespace {

// The caller's context of m, or one made into own (freed by the caller); null on failure.
BN_MONT_CTX* ContextOf(MpkInst* inst, const MpkMont* kept, const BIGNUM* m, BN_MONT_CTX** own) {
    if (kept != nullptr) {
        return kept->mont;
    }
    *own = BN_MONT_CTX_new();
    if (*own == nullptr || BN_MONT_CTX_set(*own, m, inst->ctx) != 1) {
        return nullptr;
    }
    return *own;
}

}  // namespace

bool MpkModExpSecret2(MpkInst* inst, const BIGNUM* a1, const BIGNUM* e1, const BIGNUM* m1,
                      const MpkMont* mont1, BIGNUM* r1, const BIGNUM* a2, const BIGNUM* e2,
                      const BIGNUM* m2, const MpkMont* mont2, BIGNUM* r2) {
    if (inst == nullptr || !BN_is_odd(m1) || !BN_is_odd(m2)) {
        return false;
    }
    BN_CTX_start(inst->ctx);
    BIGNUM* b1 = BN_CTX_get(inst->ctx);
    BIGNUM* b2 = BN_CTX_get(inst->ctx);
    BN_MONT_CTX* own1 = nullptr;
    BN_MONT_CTX* own2 = nullptr;
    BN_MONT_CTX* c1 = ContextOf(inst, mont1, m1, &own1);
    BN_MONT_CTX* c2 = ContextOf(inst, mont2, m2, &own2);
    // The bases are reduced first, as the constant-time exponentiation requires.
    const bool ok =
        b2 != nullptr && c1 != nullptr && c2 != nullptr && BN_nnmod(b1, a1, m1, inst->ctx) == 1 &&
        BN_nnmod(b2, a2, m2, inst->ctx) == 1 &&
        BN_mod_exp_mont_consttime_x2(r1, b1, e1, m1, c1, r2, b2, e2, m2, c2, inst->ctx) == 1;
    BN_MONT_CTX_free(own1);
    BN_MONT_CTX_free(own2);
    BN_CTX_end(inst->ctx);
    return ok;
}
