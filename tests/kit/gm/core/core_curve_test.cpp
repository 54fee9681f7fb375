// The kit's SM2 curve and scalar arithmetic on the common library's code, against
// OpenSSL's SM2 group and big numbers: multiples of G and of other points, sums (doubling and
// the point at infinity included), negation, the verification's check, the scalar operations
// modulo n at their edges, and fresh scalars, which a forked child never shares with its parent.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "gm/core/gm_core_curve.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::FromHex;
using ptx_test::ToHex;

// The order n of the SM2 group: scalars count modulo this number, while coordinates count modulo
// the larger field prime.
const char* const kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

// OpenSSL's side: the SM2 group and numbers, each call on its own objects.
class Peer {
public:
    Peer() : group_(EC_GROUP_new_by_curve_name(NID_sm2)), ctx_(BN_CTX_new()) {}
    ~Peer() {
        BN_CTX_free(ctx_);
        EC_GROUP_free(group_);
    }
    // The destructor frees both raw handles, so a copy would free them twice.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // k P (P null: G) as a PtxPoint; empty at infinity.
    Bytes Mul(const Bytes& k, const Bytes* point) const {
        BIGNUM* scalar = Bn(k);
        EC_POINT* r = EC_POINT_new(group_);
        EC_POINT* p = point != nullptr ? ToPoint(*point) : nullptr;
        // EC_POINT_mul adds a multiple of G and a multiple of a given point; passing null for one
        // of the two scalars leaves that term out.
        const bool ok = point == nullptr
                            ? EC_POINT_mul(group_, r, scalar, nullptr, nullptr, ctx_) == 1
                            : EC_POINT_mul(group_, r, nullptr, p, scalar, ctx_) == 1;
        // Empty stands for a failed call as well as for infinity.
        Bytes out = ok ? FromPoint(r) : Bytes();
        EC_POINT_free(p);
        EC_POINT_free(r);
        BN_free(scalar);
        return out;
    }
    Bytes Add(const Bytes& a, const Bytes& b) const {
        EC_POINT* x = ToPoint(a);
        EC_POINT* y = ToPoint(b);
        // The sum is written over x, which OpenSSL allows, so no third point is needed.
        EC_POINT_add(group_, x, x, y, ctx_);
        Bytes out = FromPoint(x);
        EC_POINT_free(x);
        EC_POINT_free(y);
        return out;
    }
    Bytes Negate(const Bytes& a) const {
        EC_POINT* x = ToPoint(a);
        EC_POINT_invert(group_, x, ctx_);
        Bytes out = FromPoint(x);
        EC_POINT_free(x);
        return out;
    }
    // (a op b) mod n, op one of + - * and ^-1 (b unused), and x mod n.
    Bytes Mod(char op, const Bytes& a, const Bytes& b) const {
        // Starting from null makes BN_hex2bn allocate the number, which is freed with the others
        // below.
        BIGNUM* n = nullptr;
        BN_hex2bn(&n, kN);
        BIGNUM* x = Bn(a);
        // An empty b becomes zero here, so operations on a alone may pass Bytes().
        BIGNUM* y = Bn(b);
        BIGNUM* r = BN_new();
        switch (op) {
            case '+':
                BN_mod_add(r, x, y, n, ctx_);
                break;
            case '-':
                // The result is brought into [0, n) even when a is below b: 0 - (n - 1) gives 1.
                BN_mod_sub(r, x, y, n, ctx_);
                break;
            case '*':
                BN_mod_mul(r, x, y, n, ctx_);
                break;
            case 'i':
                BN_mod_inverse(r, x, n, ctx_);
                break;
            // Any other character lands here; the tests use '%'.
            default:
                BN_nnmod(r, x, n, ctx_);
        }
        Bytes out(32);
        // Pads with leading zeros to 32 bytes. Without that a small result such as 1 would take a
        // single byte and never equal the fixed-width output it is compared with.
        BN_bn2binpad(r, out.data(), 32);
        for (BIGNUM* v : {n, x, y, r}) {
            BN_free(v);
        }
        return out;
    }

private:
    static BIGNUM* Bn(const Bytes& b) {
        return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
    }
    EC_POINT* ToPoint(const Bytes& p) const {
        EC_POINT* point = EC_POINT_new(group_);
        EC_POINT_oct2point(group_, point, p.data(), p.size(), ctx_);
        return point;
    }
    Bytes FromPoint(const EC_POINT* p) const {
        // OpenSSL would encode infinity as a single zero byte; returning empty instead matches
        // what the Ours helpers return when the tested function reports false.
        if (EC_POINT_is_at_infinity(group_, p)) {
            return {};
        }
        // An uncompressed point is a 0x04 tag, then 32 bytes of x and 32 of y.
        Bytes out(65);
        EC_POINT_point2oct(group_, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx_);
        return out;
    }

    EC_GROUP* group_;
    BN_CTX* ctx_;
};

Bytes Random32() {
    Bytes b(32);
    RAND_bytes(b.data(), 32);
    return b;
}

// Ours as bytes; empty where the function fails.
Bytes OursMulG(const Bytes& k) {
    Bytes out(65);
    return gm::core::MulG(k.data(), out.data()) ? out : Bytes();
}
Bytes OursMul(const Bytes& k, const Bytes& p) {
    Bytes out(65);
    return gm::core::Mul(k.data(), p.data(), out.data()) ? out : Bytes();
}
Bytes OursAdd(const Bytes& a, const Bytes& b) {
    Bytes out(65);
    return gm::core::Add(a.data(), b.data(), out.data()) ? out : Bytes();
}

// Scalars at the edges of [0, 2^256): 0 and n give the point at infinity; above n they are
// taken modulo n.
const struct {
    // n + 1 must act as 1, and 2^256 - 1 lies between n and 2n, so taking n away once reduces it.
    // The random entries are drawn once at program start and stay the same for both tests that use
    // the table.
    const char* name;
    Bytes k;
} kScalars[] = {
    {"1", FromHex(std::string(63, '0') + "1")},
    {"2", FromHex(std::string(63, '0') + "2")},
    {"n - 1", FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122")},
    {"n + 1", FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54124")},
    {"2^256 - 1", FromHex(std::string(64, 'F'))},
    {"random", Random32()},
    {"random", Random32()},
    {"0", Bytes(32, 0)},
    {"n", FromHex(kN)},
};

TEST(CoreCurve, MultiplesAgreeWithOpenssl) {
    const Peer peer;
    const Bytes p = peer.Mul(Random32(), nullptr);
    ASSERT_TRUE(gm::core::OnCurve(p.data()));
    for (const auto& c : kScalars) {
        SCOPED_TRACE(c.name);
        // For 0 and n both sides must be empty: ours because MulG returns false, the peer's
        // because the result is infinity.
        EXPECT_EQ(ToHex(OursMulG(c.k)), ToHex(peer.Mul(c.k, nullptr)));
        EXPECT_EQ(ToHex(OursMul(c.k, p)), ToHex(peer.Mul(c.k, &p)));
    }
}

TEST(CoreCurve, SumsNegationAndPointsOffTheCurve) {
    const Peer peer;
    const Bytes p = peer.Mul(Random32(), nullptr);
    const Bytes q = peer.Mul(Random32(), nullptr);
    EXPECT_EQ(ToHex(OursAdd(p, q)), ToHex(peer.Add(p, q)));
    EXPECT_EQ(ToHex(OursAdd(p, p)), ToHex(peer.Add(p, p)));  // doubling
    Bytes minusP(65);
    gm::core::Negate(p.data(), minusP.data());
    EXPECT_EQ(ToHex(minusP), ToHex(peer.Negate(p)));
    EXPECT_TRUE(OursAdd(p, minusP).empty());  // the point at infinity
    // The leading byte is not read.
    Bytes tagged = p;
    tagged[0] = 0x00;
    EXPECT_EQ(ToHex(OursAdd(tagged, q)), ToHex(peer.Add(p, q)));

    Bytes off = p;
    // Byte 64 is the last of y, so y moves by one while x stays and the curve equation breaks.
    off[64] ^= 0x01;
    Bytes xAtP = p;
    // The field prime itself is one more than the largest valid coordinate. It replaces bytes 1 to
    // 32, the x of the point.
    const Bytes prime = FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
    std::copy(prime.begin(), prime.end(), xAtP.begin() + 1);
    EXPECT_TRUE(gm::core::OnCurve(p.data()));
    EXPECT_FALSE(gm::core::OnCurve(off.data()));
    EXPECT_FALSE(gm::core::OnCurve(xAtP.data()));
}

TEST(CoreCurve, VerificationCheckIsTheXOfTheSumModuloN) {
    const Peer peer;
    const Bytes p = peer.Mul(Random32(), nullptr);
    // Reducing first keeps both scalars in [0, n).
    const Bytes u1 = peer.Mod('%', Random32(), Bytes());
    const Bytes u2 = peer.Mod('%', Random32(), Bytes());
    // Rebuilds u1 G + u2 P in separate steps, as a reference for the single combined call under
    // test.
    const Bytes sum = peer.Add(peer.Mul(u1, nullptr), peer.Mul(u2, &p));
    const Bytes x(sum.begin() + 1, sum.begin() + 33);
    // A coordinate can reach n or more, because the field prime is larger than n, so x has to be
    // reduced before it is a fair expected value.
    const Bytes v = peer.Mod('%', x, Bytes());
    EXPECT_TRUE(gm::core::MulAddXIs(u1.data(), u2.data(), p.data(), v.data()));
    Bytes other = v;
    other[31] ^= 0x01;
    EXPECT_FALSE(gm::core::MulAddXIs(u1.data(), u2.data(), p.data(), other.data()));
}

TEST(CoreCurve, ScalarsModuloNAgreeWithOpenssl) {
    const Peer peer;
    // The largest reduced scalar, equal to -1 modulo n. Its sum with itself, 2n - 2, overflows 32
    // bytes and must come out as n - 2; its square is 1, and adding 1 must wrap to exactly 0.
    const Bytes nMinus1 =
        FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
    const Bytes one = FromHex(std::string(63, '0') + "1");
    const Bytes zero(32, 0);
    const struct {
        const char* name;
        Bytes a, b;
    } cases[] = {
        {"n - 1 and n - 1", nMinus1, nMinus1},
        {"n - 1 and 1", nMinus1, one},
        {"0 and n - 1", zero, nMinus1},
        {"1 and 0", one, zero},
        {"random", peer.Mod('%', Random32(), zero), peer.Mod('%', Random32(), zero)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(32);
        gm::core::ModAdd(c.a.data(), c.b.data(), out.data());
        EXPECT_EQ(ToHex(out), ToHex(peer.Mod('+', c.a, c.b)));
        gm::core::ModSub(c.a.data(), c.b.data(), out.data());
        EXPECT_EQ(ToHex(out), ToHex(peer.Mod('-', c.a, c.b)));
        gm::core::ModMul(c.a.data(), c.b.data(), out.data());
        EXPECT_EQ(ToHex(out), ToHex(peer.Mod('*', c.a, c.b)));
        // Zero has no inverse, so the row whose a is 0 skips this step.
        if (gm::core::InRange(c.a.data())) {
            gm::core::ModInv(c.a.data(), out.data());
            EXPECT_EQ(ToHex(out), ToHex(peer.Mod('i', c.a, zero)));
        }
    }
    for (const auto& c : kScalars) {
        SCOPED_TRACE(c.name);
        Bytes out(32);
        gm::core::Reduce(c.k.data(), out.data());
        EXPECT_EQ(ToHex(out), ToHex(peer.Mod('%', c.k, zero)));
        // A scalar is in range from 1 to n - 1, that is, when reducing it changes nothing and
        // leaves it nonzero. So n fails because it becomes 0, and n + 1 because it becomes 1.
        const bool inRange = ToHex(out) != ToHex(zero) && ToHex(out) == ToHex(c.k);
        EXPECT_EQ(gm::core::InRange(c.k.data()), inRange);
    }
}

// A fresh scalar and its point, read from a forked child through a pipe.
Bytes FreshInChild() {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        Bytes k(32), point(65);
        const bool ok = gm::core::Fresh(k.data(), point.data());
        // _exit ends the child at once, without running the exit handlers and stream flushes it
        // inherited from the test program. Status 0 requires both a scalar and a complete write.
        _exit(ok && write(fds[1], k.data(), k.size()) == 32 ? 0 : 1);
    }
    // The parent's write end must be closed before the read; otherwise a child that dies without
    // writing would leave the read waiting forever instead of seeing the end of the pipe.
    close(fds[1]);
    Bytes k(32);
    const bool read32 = read(fds[0], k.data(), k.size()) == 32;
    close(fds[0]);
    int status = 0;
    // Collects the child, so that no zombie remains, and gets its status for the check below.
    waitpid(pid, &status, 0);
    return read32 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? k : Bytes();
}

TEST(CoreCurve, FreshScalarsAreInRangeWithTheirPointAndNeverTwiceNotInAChildEither) {
    const Peer peer;
    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        Bytes k(32), point(65);
        ASSERT_TRUE(gm::core::Fresh(k.data(), point.data()));
        EXPECT_TRUE(gm::core::InRange(k.data()));
        EXPECT_EQ(ToHex(point), ToHex(peer.Mul(k, nullptr)));
        // insert reports false in second when the value is already in the set, so any repeat among
        // the 40 draws fails here.
        EXPECT_TRUE(seen.insert(ToHex(k)).second);
    }
    // Scalars are ready now, made ahead: a child must not take the one the parent takes next.
    const Bytes child = FreshInChild();
    ASSERT_EQ(child.size(), 32u);
    Bytes next(32), point(65);
    ASSERT_TRUE(gm::core::Fresh(next.data(), point.data()));
    EXPECT_NE(ToHex(child), ToHex(next));
    // The child's scalar must also differ from those the parent drew before the fork.
    EXPECT_EQ(seen.count(ToHex(child)), 0u);
}

}  // namespace
