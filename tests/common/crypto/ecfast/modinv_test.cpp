// Constant-time inversion modulo odd numbers against OpenSSL's big numbers: the SM2 prime and
// order, a small odd modulus, and a composite one whose non-invertible values must give 0.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "crypto/asym/KvModInv.h"
#include "fe_bignum.h"

namespace {

// Compares KvModInvOdd with OpenSSL's BN_mod_inverse over several odd moduli, using fixed edge
// values and random ones. FromHex makes the moduli, and FromBn turns them and the values into four
// 64-bit limbs. Where OpenSSL finds no inverse, the expected result is zero.
Bn FromHex(const char* hex) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex);
    return Bn(b);
}

TEST(ModInv, MatchesBigNumbers) {
    BN_CTX* ctx = BN_CTX_new();
    const char* moduli[] = {
        "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",  // SM2 p
        "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",  // SM2 n
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF",                  // 192 bits
        "8000000000000000000000000000000000000000000000000000000000000001",  // 2^255 + 1, a
                                                                             // multiple of 3
        "D",
    };
    for (const char* hex : moduli) {
        Bn m = FromHex(hex);
        const KvFe256 mf = FromBn(m.get());
        uint64_t inv = 1;  // m^-1 mod 2^64 by Newton's iteration
        for (int i = 0; i < 6; ++i) {
            // An odd m times 1 is 1 modulo 2, so the start is right to one bit; each step doubles
            // that, and six steps reach 64.
            inv *= 2 - mf.w[0] * inv;
        }
        std::vector<Bn> values;
        // 0 has no inverse, and 3 and 12 have none modulo a multiple of 3.
        for (BN_ULONG w : {0, 1, 2, 3, 12}) {
            values.emplace_back(BN_new());
            BN_set_word(values.back().get(), w);
        }
        for (BN_ULONG w : {1, 2}) {
            values.emplace_back(BN_dup(m.get()));
            BN_sub_word(values.back().get(), w);
        }
        for (int bit : {63, 64, 128, 191, 255}) {
            values.emplace_back(BN_new());
            BN_set_bit(values.back().get(), bit);
        }
        for (int i = 0; i < 40; ++i) {
            values.emplace_back(BN_new());
            BN_rand_range(values.back().get(), m.get());
        }
        for (const Bn& v : values) {
            // Inputs must be below the modulus; for 0xD this drops the single-bit values.
            if (BN_cmp(v.get(), m.get()) >= 0) {
                continue;
            }
            char* vh = BN_bn2hex(v.get());
            SCOPED_TRACE(std::string(hex) + " / " + vh);
            OPENSSL_free(vh);
            KvFe256 got;
            // The second argument is -m^-1 modulo 2^64, hence the negation.
            KvModInvOdd(mf.w, 0 - inv, FromBn(v.get()), got);
            // A failed BN_mod_inverse queues an error; the mark lets it be dropped without
            // touching earlier ones.
            ERR_set_mark();
            Bn want(BN_mod_inverse(nullptr, v.get(), m.get(), ctx));
            ERR_pop_to_mark();
            const KvFe256 expect = want ? FromBn(want.get()) : KvFe256{{0, 0, 0, 0}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(got.w[i], expect.w[i]) << "limb " << i;
            }
        }
    }
    BN_CTX_free(ctx);
}

}  // namespace
