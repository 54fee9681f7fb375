// The SM2 prime field against OpenSSL's big numbers, at the values where carries, borrows and
// the final reductions have their edges, and at random values.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <vector>

#include "crypto/asym/KvSm2Field.h"
#include "fe_bignum.h"

namespace {

class Sm2Field : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = BN_CTX_new();
        p_ = ToBn(KvFe256{{kvsm2f::kP[0], kvsm2f::kP[1], kvsm2f::kP[2], kvsm2f::kP[3]}});
        Bn r(BN_new());
        BN_set_bit(r.get(), 256);
        rInv_.reset(BN_mod_inverse(nullptr, r.get(), p_.get(), ctx_));
        ASSERT_NE(rInv_, nullptr);
    }
    void TearDown() override { BN_CTX_free(ctx_); }

    // Field elements: small, next to p, next to powers of two, limbs at their extremes.
    std::vector<KvFe256> Values() {
        std::vector<KvFe256> out;
        Bn v(BN_new());
        for (BN_ULONG w : {0, 1, 2, 3}) {
            BN_set_word(v.get(), w);
            out.push_back(FromBn(v.get()));
        }
        for (BN_ULONG w : {1, 2, 3}) {
            BN_copy(v.get(), p_.get());
            BN_sub_word(v.get(), w);
            out.push_back(FromBn(v.get()));
        }
        for (int bit : {63, 64, 127, 128, 192, 223, 224, 255}) {
            BN_zero(v.get());
            BN_set_bit(v.get(), bit);
            out.push_back(FromBn(v.get()));
            BN_sub_word(v.get(), 1);
            out.push_back(FromBn(v.get()));
        }
        BN_rshift1(v.get(), p_.get());  // (p - 1) / 2
        out.push_back(FromBn(v.get()));
        out.push_back(KvFe256{{~0ull, 0, ~0ull, 0}});
        out.push_back(KvFe256{{0, ~0ull, 0, 0x7FFFFFFFFFFFFFFFull}});
        for (int i = 0; i < 12; ++i) {
            BN_rand_range(v.get(), p_.get());
            out.push_back(FromBn(v.get()));
        }
        return out;
    }

    // (a op b) mod p, with R^-1 for the Montgomery product.
    KvFe256 Expect(char op, const KvFe256& a, const KvFe256& b) {
        Bn x = ToBn(a), y = ToBn(b), r(BN_new());
        switch (op) {
            case '+':
                BN_mod_add(r.get(), x.get(), y.get(), p_.get(), ctx_);
                break;
            case '-':
                BN_mod_sub(r.get(), x.get(), y.get(), p_.get(), ctx_);
                break;
            case '*':
                BN_mod_mul(r.get(), x.get(), y.get(), p_.get(), ctx_);
                BN_mod_mul(r.get(), r.get(), rInv_.get(), p_.get(), ctx_);
                break;
        }
        return FromBn(r.get());
    }

    BN_CTX* ctx_ = nullptr;
    Bn p_, rInv_;
};

void ExpectFe(const KvFe256& got, const KvFe256& want) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got.w[i], want.w[i]) << "limb " << i;
    }
}

// The products: the portable code, and the BMI2/ADX code where the processor has it.
struct Product {
    const char* name;
    void (*mul)(KvFe256&, const KvFe256&, const KvFe256&);
    void (*sqr)(KvFe256&, const KvFe256&);
};

std::vector<Product> Products() {
    std::vector<Product> out = {{"portable", kvsm2f::MulPortable, kvsm2f::SqrPortable}};
    if (kvsm2f::KvSm2HasMulx()) {
        out.push_back(
            {"mulx",
             [](KvFe256& r, const KvFe256& a, const KvFe256& b) { kvsm2f::MulMulx(r, a, b); },
             [](KvFe256& r, const KvFe256& a) { kvsm2f::SqrMulx(r, a); }});
    }
    return out;
}

TEST_F(Sm2Field, ProductsMatchBigNumbers) {
    const std::vector<KvFe256> values = Values();
    for (const Product& p : Products()) {
        for (size_t i = 0; i < values.size(); ++i) {
            for (size_t j = 0; j < values.size(); ++j) {
                SCOPED_TRACE(testing::Message() << p.name << ": a #" << i << ", b #" << j);
                KvFe256 r;
                p.mul(r, values[i], values[j]);
                ExpectFe(r, Expect('*', values[i], values[j]));
            }
            SCOPED_TRACE(testing::Message() << p.name << ": a #" << i);
            KvFe256 r;
            p.sqr(r, values[i]);
            ExpectFe(r, Expect('*', values[i], values[i]));
        }
        // Into Montgomery form from any 256-bit value, p and above included.
        for (const KvFe256& a :
             {KvFe256{{kvsm2f::kP[0], kvsm2f::kP[1], kvsm2f::kP[2], kvsm2f::kP[3]}},
              KvFe256{{~0ull, ~0ull, ~0ull, ~0ull}}, KvFe256{{0, 0, 0, 0xFFFFFFFF00000000ull}}}) {
            SCOPED_TRACE(testing::Message() << p.name << ": " << std::hex << a.w[3]);
            KvFe256 r;
            p.mul(r, a, kvsm2f::kRR);
            Bn x = ToBn(a), want(BN_new());
            BN_nnmod(want.get(), x.get(), p_.get(), ctx_);
            kvsm2f::FromMont(r, r);
            ExpectFe(r, FromBn(want.get()));
        }
    }
}

// Products whose result sits at the edges of the final subtraction of p: 0, 1, just below
// p, just below and at powers of two. a = r R^-1 mod p times R^2 mod p is r, so each result
// is reached exactly, with a or b the first factor; a = p (the result 0 from an input not
// below p) and a = 2^256 - 1 take inputs above p.
TEST_F(Sm2Field, ProductsAtTheSubtractionEdges) {
    Bn v(BN_new()), a(BN_new());
    std::vector<KvFe256> results;
    for (BN_ULONG w : {0, 1, 2}) {
        BN_set_word(v.get(), w);
        results.push_back(FromBn(v.get()));
    }
    for (BN_ULONG w : {1, 2}) {
        BN_copy(v.get(), p_.get());
        BN_sub_word(v.get(), w);
        results.push_back(FromBn(v.get()));
    }
    for (int bit : {64, 128, 192, 224, 255}) {
        BN_zero(v.get());
        BN_set_bit(v.get(), bit);
        results.push_back(FromBn(v.get()));
        BN_sub_word(v.get(), 1);
        results.push_back(FromBn(v.get()));
    }
    BN_zero(v.get());
    BN_set_bit(v.get(), 256);
    BN_sub(v.get(), v.get(), p_.get());  // 2^256 - p
    results.push_back(FromBn(v.get()));
    std::vector<KvFe256> inputs;
    for (const KvFe256& r : results) {
        Bn x = ToBn(r);
        BN_mod_mul(a.get(), x.get(), rInv_.get(), p_.get(), ctx_);
        inputs.push_back(FromBn(a.get()));
    }
    inputs.push_back(KvFe256{{kvsm2f::kP[0], kvsm2f::kP[1], kvsm2f::kP[2], kvsm2f::kP[3]}});
    inputs.push_back(KvFe256{{~0ull, ~0ull, ~0ull, ~0ull}});
    for (const Product& p : Products()) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(testing::Message() << p.name << ": input #" << i);
            const KvFe256 want = Expect('*', inputs[i], kvsm2f::kRR);
            if (i < results.size()) {
                ExpectFe(want, results[i]);
            }
            KvFe256 r;
            p.mul(r, inputs[i], kvsm2f::kRR);
            ExpectFe(r, want);
            p.mul(r, kvsm2f::kRR, inputs[i]);
            ExpectFe(r, want);
        }
    }
}

TEST_F(Sm2Field, ArithmeticMatchesBigNumbers) {
    const std::vector<KvFe256> values = Values();
    for (size_t i = 0; i < values.size(); ++i) {
        for (size_t j = 0; j < values.size(); ++j) {
            SCOPED_TRACE(testing::Message() << "a #" << i << ", b #" << j);
            const KvFe256& a = values[i];
            const KvFe256& b = values[j];
            KvFe256 r;
            kvsm2f::Add(r, a, b);
            ExpectFe(r, Expect('+', a, b));
            kvsm2f::Sub(r, a, b);
            ExpectFe(r, Expect('-', a, b));
            kvsm2f::Mul(r, a, b);
            ExpectFe(r, Expect('*', a, b));
        }
        SCOPED_TRACE(testing::Message() << "a #" << i);
        KvFe256 r;
        kvsm2f::Sqr(r, values[i]);
        ExpectFe(r, Expect('*', values[i], values[i]));
        kvsm2f::Neg(r, values[i]);
        ExpectFe(r, Expect('-', values[0], values[i]));
        // Halving: odd values pass through a + p, which needs 257 bits for a near p.
        kvsm2f::Half(r, values[i]);
        KvFe256 twice;
        kvsm2f::Add(twice, r, r);
        ExpectFe(twice, values[i]);
    }
}

// A sum may take a second term from p up to 2^256 while the total stays below 2p, as the
// reduction of a product does: at p exactly, with the sum crossing 2^256, and at 2p - 1.
TEST_F(Sm2Field, SumOfAnUnreducedTerm) {
    const KvFe256 p = {{kvsm2f::kP[0], kvsm2f::kP[1], kvsm2f::kP[2], kvsm2f::kP[3]}};
    const KvFe256 top = {{~0ull, ~0ull, ~0ull, ~0ull}};
    Bn room(BN_new());  // 2p - 2^256: the largest a with a + (2^256 - 1) below 2p
    BN_lshift1(room.get(), p_.get());
    BN_clear_bit(room.get(), 256);
    const KvFe256 zero = {{0, 0, 0, 0}}, one = {{1, 0, 0, 0}};
    const struct {
        KvFe256 a, b;
    } cases[] = {{zero, p}, {one, p}, {zero, top}, {one, top}, {FromBn(room.get()), top}};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(testing::Message() << "case #" << i);
        KvFe256 r;
        kvsm2f::Add(r, cases[i].a, cases[i].b);
        ExpectFe(r, Expect('+', cases[i].a, cases[i].b));
    }
}

TEST_F(Sm2Field, MontgomeryFormAndInverse) {
    const KvFe256 zero = {{0, 0, 0, 0}};
    for (const KvFe256& a : Values()) {
        KvFe256 m, back, inv, prod;
        kvsm2f::ToMont(m, a);
        kvsm2f::FromMont(back, m);
        ExpectFe(back, a);
        kvsm2f::Inv(inv, m);
        if (kvfp::Equal(a, zero)) {
            ExpectFe(inv, zero);
            continue;
        }
        kvsm2f::Mul(prod, inv, m);
        ExpectFe(prod, kvsm2f::kOne);
        // The inverse in plain form is OpenSSL's.
        kvsm2f::FromMont(back, inv);
        Bn x = ToBn(a);
        Bn want(BN_mod_inverse(nullptr, x.get(), p_.get(), ctx_));
        ExpectFe(back, FromBn(want.get()));
    }
}

}  // namespace
