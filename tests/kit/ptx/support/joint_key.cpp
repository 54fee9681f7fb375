/*
 * Runs the two parties' key generation in the order their data requires: the client's p1 feeds the
 * server's step, which yields d2 and the joint point p, and the credential made from d2Inv lets
 * the client check the result. The full private key is then computed from d1 and d2 for the tests'
 * use. Small helpers supply scalars near the group order and points.
 */
#include "joint_key.h"

#include <gtest/gtest.h>

#include "ptx/party/gen_key_share.h"
#include "gm/primitives/sm2_curve.h"

namespace ptx_test {

JointKey MakeJointKey() {
    JointKey k;
    k.d1.resize(32);
    k.d1Inv.resize(32);
    k.p1.resize(65);
    k.d2.resize(32);
    k.d2Inv.resize(32);
    k.p.resize(65);
    k.credential.resize(65);
    EXPECT_EQ(0u, PTX_Client_CreateKeyShare(k.d1.data(), k.d1Inv.data(), k.p1.data()));
    EXPECT_EQ(0u, PTX_Server_CreateKeyShare(k.p1.data(), k.d2.data(), k.d2Inv.data(), k.p.data()));
    EXPECT_EQ(0u, PTX_Server_CreateKeyShareCredential(k.d2Inv.data(), k.credential.data()));
    EXPECT_EQ(0u, PTX_Client_VerifyKeyShares(k.d1.data(), k.p.data(), k.credential.data()));
    k.d = Sm2JointPrivateKey(k.d1.data(), k.d2.data());
    return k;
}

Bytes OrderPlus(long delta) {
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, SM2_CURVE_N);
    // The word functions take unsigned amounts, so a negative delta is subtracted: -1 gives n - 1.
    if (delta >= 0) {
        BN_add_word(n, static_cast<BN_ULONG>(delta));
    } else {
        BN_sub_word(n, static_cast<BN_ULONG>(-delta));
    }
    Bytes out(32);
    BN_bn2binpad(n, out.data(), 32);
    BN_free(n);
    return out;
}

Bytes TimesG(const Bytes& k) {
    return Sm2PublicPoint(k.data());
}

Bytes AsBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace ptx_test
