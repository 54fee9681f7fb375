#include "KvMpKitExt.h"

#include <openssl/bn.h>

#include "KvMpKitInst.h"

bool MpkModExpSecret2(MpkInst* inst, const BIGNUM* a1, const BIGNUM* e1, const BIGNUM* m1,
                      BIGNUM* r1, const BIGNUM* a2, const BIGNUM* e2, const BIGNUM* m2,
                      BIGNUM* r2) {
    if (inst == nullptr || !BN_is_odd(m1) || !BN_is_odd(m2)) {
        return false;
    }
    BN_CTX_start(inst->ctx);
    BIGNUM* b1 = BN_CTX_get(inst->ctx);
    BIGNUM* b2 = BN_CTX_get(inst->ctx);
    BN_MONT_CTX* mont1 = BN_MONT_CTX_new();
    BN_MONT_CTX* mont2 = BN_MONT_CTX_new();
    // The bases are reduced first, as the constant-time exponentiation requires.
    const bool ok =
        b2 != nullptr && mont1 != nullptr && mont2 != nullptr &&
        BN_nnmod(b1, a1, m1, inst->ctx) == 1 && BN_nnmod(b2, a2, m2, inst->ctx) == 1 &&
        BN_MONT_CTX_set(mont1, m1, inst->ctx) == 1 && BN_MONT_CTX_set(mont2, m2, inst->ctx) == 1 &&
        BN_mod_exp_mont_consttime_x2(r1, b1, e1, m1, mont1, r2, b2, e2, m2, mont2, inst->ctx) == 1;
    BN_MONT_CTX_free(mont1);
    BN_MONT_CTX_free(mont2);
    BN_CTX_end(inst->ctx);
    return ok;
}
