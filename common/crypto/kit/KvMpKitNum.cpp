// Instances, numbers, arithmetic, random numbers and primes of the multiprecision kit.
#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/kit/KvMpKit.h"
#include "crypto/kit/KvMpKitInst.h"
#include "crypto/rand/KvRandPool.h"
#include "platform/base/KvResult.h"

namespace {

// Scratch numbers of an instance for the length of one call.
class Frame {
public:
    explicit Frame(MpkInst* inst) : ctx_(inst->ctx) { BN_CTX_start(ctx_); }
    ~Frame() { BN_CTX_end(ctx_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    BIGNUM* Get() { return BN_CTX_get(ctx_); }

private:
    BN_CTX* ctx_;
};

// Odd primes below 2^15, for sieving prime candidates before the probable-prime test.
const std::vector<uint32_t>& SmallPrimes() {
    static std::vector<uint32_t> primes;
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr uint32_t kLimit = 1u << 15;
        std::vector<bool> composite(kLimit, false);
        for (uint32_t i = 3; i < kLimit; i += 2) {
            if (composite[i]) {
                continue;
            }
            primes.push_back(i);
            for (uint32_t j = i * i; j < kLimit; j += 2 * i) {
                composite[j] = true;
            }
        }
    });
    return primes;
}

}  // namespace

MpkInst* MpkInstNew(uint32_t maxBytes) {
    MpkInst* inst = new (std::nothrow) MpkInst{BN_CTX_secure_new(), maxBytes};
    if (inst == nullptr) {
        return nullptr;
    }
    if (inst->ctx == nullptr) {
        delete inst;
        return nullptr;
    }
    return inst;
}

void MpkInstFree(MpkInst** inst) {
    if (inst == nullptr || *inst == nullptr) {
        return;
    }
    BN_CTX_free((*inst)->ctx);
    delete *inst;
    *inst = nullptr;
}

BIGNUM* MpkNew() {
    return BN_new();
}

void MpkFree(BIGNUM** a) {
    if (a != nullptr) {
        BN_clear_free(*a);
        *a = nullptr;
    }
}

bool MpkCopy(const BIGNUM* a, BIGNUM* r) {
    return BN_copy(r, a) != nullptr;
}
bool MpkSetWord(BIGNUM* r, uint64_t w) {
    return BN_set_word(r, w) == 1;
}

int MpkSign(const BIGNUM* a) {
    if (BN_is_zero(a)) {
        return 0;
    }
    return BN_is_negative(a) ? -1 : 1;
}

bool MpkIsOne(const BIGNUM* a) {
    return BN_is_one(a);
}
void MpkNegate(BIGNUM* a) {
    BN_set_negative(a, !BN_is_negative(a));
}

bool MpkShift(const BIGNUM* a, int32_t bits, BIGNUM* r) {
    if (bits >= 0) {
        return BN_lshift(r, a, bits) == 1;
    }
    return BN_rshift(r, a, -bits) == 1;
}

uint32_t MpkBits(const BIGNUM* a) {
    return static_cast<uint32_t>(BN_num_bits(a));
}
int MpkCompare(const BIGNUM* a, const BIGNUM* b) {
    return BN_cmp(a, b);
}
bool MpkTestBit(const BIGNUM* a, uint32_t bit) {
    return BN_is_bit_set(a, static_cast<int>(bit));
}

bool MpkXor(const BIGNUM* a, const BIGNUM* b, BIGNUM* r) {
    const int la = BN_num_bytes(a), lb = BN_num_bytes(b);
    const int n = la > lb ? la : lb;
    if (n == 0) {
        BN_zero(r);
        return true;
    }
    std::vector<uint8_t> x(n), y(n);
    bool ok = BN_bn2binpad(a, x.data(), n) == n && BN_bn2binpad(b, y.data(), n) == n;
    for (int i = 0; ok && i < n; ++i) {
        x[i] ^= y[i];
    }
    ok = ok && BN_bin2bn(x.data(), n, r) != nullptr;
    KvMemSafeClear(x.data(), n);
    KvMemSafeClear(y.data(), n);
    return ok;
}

bool MpkAdd(const BIGNUM* a, const BIGNUM* b, BIGNUM* r) {
    return BN_add(r, a, b) == 1;
}
bool MpkSub(const BIGNUM* a, const BIGNUM* b, BIGNUM* r) {
    return BN_sub(r, a, b) == 1;
}
bool MpkAddWord(BIGNUM* a, uint64_t w) {
    return BN_add_word(a, w) == 1;
}
bool MpkSubWord(BIGNUM* a, uint64_t w) {
    return BN_sub_word(a, w) == 1;
}
bool MpkMulWord(BIGNUM* a, uint64_t w) {
    return BN_mul_word(a, w) == 1;
}

bool MpkDivWord(BIGNUM* a, uint64_t w, uint64_t* remainder) {
    if (w == 0) {
        return false;
    }
    BN_ULONG rem = BN_div_word(a, w);
    if (rem == static_cast<BN_ULONG>(-1)) {
        return false;
    }
    if (remainder != nullptr) {
        *remainder = rem;
    }
    return true;
}

bool MpkMul(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, BIGNUM* r) {
    return BN_mul(r, a, b, inst->ctx) == 1;
}

bool MpkDivMod(MpkInst* inst, const BIGNUM* a, const BIGNUM* d, BIGNUM* q, BIGNUM* rem) {
    return !BN_is_zero(d) && BN_div(q, rem, a, d, inst->ctx) == 1;
}

bool MpkMod(MpkInst* inst, const BIGNUM* a, const BIGNUM* m, BIGNUM* r) {
    return !BN_is_zero(m) && BN_nnmod(r, a, m, inst->ctx) == 1;
}

bool MpkModAdd(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BIGNUM* r) {
    return !BN_is_zero(m) && BN_mod_add(r, a, b, m, inst->ctx) == 1;
}

bool MpkModSub(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BIGNUM* r) {
    return !BN_is_zero(m) && BN_mod_sub(r, a, b, m, inst->ctx) == 1;
}

bool MpkModMul(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BIGNUM* r) {
    return !BN_is_zero(m) && BN_mod_mul(r, a, b, m, inst->ctx) == 1;
}

bool MpkModExp(MpkInst* inst, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m, BIGNUM* r) {
    return !BN_is_zero(m) && BN_mod_exp(r, a, e, m, inst->ctx) == 1;
}

bool MpkModExpMont(MpkInst* inst, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m,
                   const MpkMont* mont, BIGNUM* r) {
    return mont != nullptr && BN_is_odd(m) &&
           BN_mod_exp_mont(r, a, e, m, inst->ctx, mont->mont) == 1;
}

bool MpkModExpSecret(MpkInst* inst, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m,
                     const MpkMont* mont, BIGNUM* r) {
    if (!BN_is_odd(m)) {
        return false;
    }
    Frame f(inst);
    BIGNUM* base = f.Get();
    // The constant-time ladder wants the base already reduced.
    if (base == nullptr || BN_nnmod(base, a, m, inst->ctx) != 1) {
        return false;
    }
    return BN_mod_exp_mont_consttime(r, base, e, m, inst->ctx,
                                     mont != nullptr ? mont->mont : nullptr) == 1;
}

bool MpkModInverse(MpkInst* inst, const BIGNUM* a, const BIGNUM* m, BIGNUM* r) {
    if (BN_is_zero(m)) {
        return false;
    }
    Frame f(inst);
    BIGNUM* secret = f.Get();
    if (secret == nullptr || BN_copy(secret, a) == nullptr) {
        return false;
    }
    BN_set_flags(secret, BN_FLG_CONSTTIME);
    ERR_set_mark();
    bool ok = BN_mod_inverse(r, secret, m, inst->ctx) != nullptr;
    ERR_pop_to_mark();  // "no inverse" is an answer here, not an error to keep
    return ok;
}

bool MpkGcd(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, BIGNUM* g) {
    return BN_gcd(g, a, b, inst->ctx) == 1;
}

bool MpkExtGcd(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, BIGNUM* x, BIGNUM* y, BIGNUM* g) {
    if (BN_is_negative(a) || BN_is_negative(b)) {
        return false;
    }
    Frame f(inst);
    BIGNUM* r0 = f.Get();
    BIGNUM* r1 = f.Get();
    BIGNUM* s0 = f.Get();
    BIGNUM* s1 = f.Get();
    BIGNUM* t0 = f.Get();
    BIGNUM* t1 = f.Get();
    BIGNUM* q = f.Get();
    BIGNUM* tmp = f.Get();
    BIGNUM* rem = f.Get();
    if (rem == nullptr || BN_copy(r0, a) == nullptr || BN_copy(r1, b) == nullptr) {
        return false;
    }
    BN_one(s0);
    BN_zero(s1);
    BN_zero(t0);
    BN_one(t1);
    // Invariants: r0 = a s0 + b t0 and r1 = a s1 + b t1; each step moves (u0, u1) to
    // (u1, u0 - q u1), rotating the number records instead of copying them.
    auto step = [&](BIGNUM*& u0, BIGNUM*& u1, BIGNUM*& next) {
        BIGNUM* old = u0;
        u0 = u1;
        u1 = next;
        next = old;
    };
    while (!BN_is_zero(r1)) {
        if (BN_div(q, rem, r0, r1, inst->ctx) != 1) {
            return false;
        }
        step(r0, r1, rem);
        for (auto [u0, u1] : {std::pair<BIGNUM**, BIGNUM**>{&s0, &s1}, {&t0, &t1}}) {
            if (BN_mul(tmp, q, *u1, inst->ctx) != 1 || BN_sub(tmp, *u0, tmp) != 1) {
                return false;
            }
            step(*u0, *u1, tmp);
        }
    }
    return (x == nullptr || BN_copy(x, s0) != nullptr) &&
           (y == nullptr || BN_copy(y, t0) != nullptr) &&
           (g == nullptr || BN_copy(g, r0) != nullptr);
}

MpkMont* MpkMontNew(MpkInst* inst, const BIGNUM* m) {
    if (!BN_is_odd(m) || BN_is_negative(m)) {
        return nullptr;
    }
    BN_MONT_CTX* mc = BN_MONT_CTX_new();
    if (mc == nullptr || BN_MONT_CTX_set(mc, m, inst->ctx) != 1) {
        BN_MONT_CTX_free(mc);
        return nullptr;
    }
    MpkMont* mont = new (std::nothrow) MpkMont{mc};
    if (mont == nullptr) {
        BN_MONT_CTX_free(mc);
    }
    return mont;
}

void MpkMontFree(MpkMont** mont) {
    if (mont == nullptr || *mont == nullptr) {
        return;
    }
    BN_MONT_CTX_free((*mont)->mont);
    delete *mont;
    *mont = nullptr;
}

bool MpkToMont(MpkInst* inst, const MpkMont* mont, const BIGNUM* a, BIGNUM* r) {
    return BN_to_montgomery(r, a, mont->mont, inst->ctx) == 1;
}

bool MpkFromMont(MpkInst* inst, const MpkMont* mont, const BIGNUM* a, BIGNUM* r) {
    return BN_from_montgomery(r, a, mont->mont, inst->ctx) == 1;
}

bool MpkMontMul(MpkInst* inst, const MpkMont* mont, const BIGNUM* a, const BIGNUM* b, BIGNUM* r) {
    return BN_mod_mul_montgomery(r, a, b, mont->mont, inst->ctx) == 1;
}

uint32_t MpkRandBits(uint32_t bits, bool topBit, BIGNUM* r) {
    if (r == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (bits == 0) {
        BN_zero(r);
        return KV_OK;
    }
    const uint32_t n = (bits + 7) / 8;
    std::vector<uint8_t> buf(n);
    uint32_t rc = tinyRandBytes(buf.data(), n);
    if (rc == KV_OK) {
        const uint32_t spare = n * 8 - bits;
        buf[0] &= static_cast<uint8_t>(0xFF >> spare);
        if (topBit) {
            buf[0] |= static_cast<uint8_t>(0x80 >> spare);
        }
        if (BN_bin2bn(buf.data(), static_cast<int>(n), r) == nullptr) {
            rc = KV_ERR_NO_MEMORY;
        }
    }
    KvMemSafeClear(buf.data(), n);
    return rc;
}

uint32_t MpkRandBelow(const BIGNUM* bound, BIGNUM* r) {
    if (bound == nullptr || r == nullptr || BN_is_negative(bound) || BN_is_zero(bound)) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t bits = static_cast<uint32_t>(BN_num_bits(bound));
    // Each draw succeeds with probability above 1/2, so this bound is never reached in
    // practice; it only keeps a broken pool from spinning forever.
    for (int attempt = 0; attempt < 256; ++attempt) {
        uint32_t rc = MpkRandBits(bits, false, r);
        if (rc != KV_OK) {
            return rc;
        }
        if (BN_cmp(r, bound) < 0) {
            return KV_OK;
        }
    }
    return KV_ERR_RANDOM;
}

uint32_t MpkRandWord(uint32_t* w) {
    if (w == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return tinyRandBytes(w, sizeof *w);
}

int MpkIsPrime(MpkInst* inst, const BIGNUM* a) {
    if (BN_is_negative(a)) {
        return 0;
    }
    return BN_check_prime(a, inst->ctx, nullptr);
}

uint32_t MpkNextPrime(MpkInst* inst, const BIGNUM* a, BIGNUM* r) {
    if (inst == nullptr || a == nullptr || r == nullptr || BN_is_negative(a)) {
        return KV_ERR_INVALID_PARAM;
    }
    if (BN_copy(r, a) == nullptr || BN_add_word(r, 1) != 1) {
        return KV_ERR_NO_MEMORY;
    }
    if (BN_cmp(r, BN_value_one()) <= 0 || BN_is_word(r, 2)) {
        return BN_set_word(r, 2) == 1 ? KV_OK : KV_ERR_NO_MEMORY;
    }
    if (!BN_is_odd(r) && BN_add_word(r, 1) != 1) {
        return KV_ERR_NO_MEMORY;
    }
    const std::vector<uint32_t>& primes = SmallPrimes();
    // Small candidates may be small primes themselves: test them directly.
    const bool sieve = BN_num_bits(r) > 16;
    std::vector<uint32_t> residues(sieve ? primes.size() : 0);
    for (size_t i = 0; i < residues.size(); ++i) {
        BN_ULONG m = BN_mod_word(r, primes[i]);
        if (m == static_cast<BN_ULONG>(-1)) {
            return KV_ERR_NO_MEMORY;
        }
        residues[i] = static_cast<uint32_t>(m);
    }
    // delta stays far below 2^32: prime gaps at these sizes are a few thousand at most.
    for (uint64_t delta = 0;; delta += 2) {
        bool candidate = true;
        for (size_t i = 0; i < residues.size() && candidate; ++i) {
            candidate = (residues[i] + delta) % primes[i] != 0;
        }
        if (!candidate) {
            continue;
        }
        Frame f(inst);
        BIGNUM* c = f.Get();
        if (c == nullptr || BN_copy(c, r) == nullptr || BN_add_word(c, delta) != 1) {
            return KV_ERR_NO_MEMORY;
        }
        int prime = BN_check_prime(c, inst->ctx, nullptr);
        if (prime < 0) {
            return KV_ERR_NO_MEMORY;
        }
        if (prime == 1) {
            return BN_copy(r, c) != nullptr ? KV_OK : KV_ERR_NO_MEMORY;
        }
    }
}

bool MpkFromBytes(const MpkInst* inst, const uint8_t* bytes, uint32_t len, BIGNUM* r) {
    if (len > inst->maxBytes || (bytes == nullptr && len != 0)) {
        return false;
    }
    return BN_bin2bn(bytes, static_cast<int>(len), r) != nullptr;
}

bool MpkToBytes(const BIGNUM* a, uint8_t* out, uint32_t len) {
    const int have = BN_num_bytes(a);
    if (static_cast<uint32_t>(have) <= len) {
        return BN_bn2binpad(a, out, static_cast<int>(len)) == static_cast<int>(len);
    }
    std::vector<uint8_t> all(have);
    BN_bn2bin(a, all.data());
    std::memcpy(out, all.data() + (have - len), len);
    KvMemSafeClear(all.data(), static_cast<uint32_t>(have));
    return false;
}

bool MpkFromHex(const MpkInst* inst, const char* text, BIGNUM* r) {
    if (text == nullptr) {
        return false;
    }
    size_t n = std::strlen(text);
    if (n == 0 || (n + 1) / 2 > inst->maxBytes ||
        std::strspn(text, "0123456789abcdefABCDEF") != n) {
        return false;
    }
    return BN_hex2bn(&r, text) == static_cast<int>(n);
}
