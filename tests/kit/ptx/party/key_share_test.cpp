// Two-party key generation: the joint key is that of the private key no party holds, tampered
// answers and refused scalars, and the generator's forms.
#include <gtest/gtest.h>

#include "joint_key.h"
#include "ptx/party/gen_key_share.h"

namespace {

using ptx_test::Bytes;
using ptx_test::JointKey;
using ptx_test::MakeJointKey;
using ptx_test::NewHandle;
using ptx_test::OrderPlus;
using ptx_test::TimesG;
using ptx_test::ToHex;

TEST(KeyShares, JointKeyBelongsToTheUnheldPrivateKey) {
    const JointKey k = MakeJointKey();
    // P1 = d1^-1 G, Cred = d2^-1 G, P = ((d1 d2)^-1 - 1) G: each checked with OpenSSL.
    EXPECT_EQ(ToHex(TimesG(k.d1Inv)), ToHex(k.p1));
    EXPECT_EQ(ToHex(TimesG(k.d2Inv)), ToHex(k.credential));
    ASSERT_EQ(32u, k.d.size());
    EXPECT_EQ(ToHex(TimesG(k.d)), ToHex(k.p));
    EXPECT_NE(ToHex(k.d1), ToHex(k.d2));
}

TEST(KeyShares, TamperedAnswersAreRefused) {
    const JointKey k = MakeJointKey();
    const JointKey other = MakeJointKey();
    struct Case {
        const char* name;
        Bytes d1, p, credential;
    };
    Bytes pByte = k.p, credByte = k.credential, one(32, 0);
    one[31] = 1;
    pByte[10] ^= 1;
    credByte[64] ^= 0x80;
    const Case cases[] = {
        {"a byte of P", k.d1, pByte, k.credential},
        {"a byte of Cred", k.d1, k.p, credByte},
        {"another key's P", k.d1, other.p, k.credential},
        {"another key's Cred", k.d1, k.p, other.credential},
        {"Cred = G", k.d1, k.p, TimesG(one)},
        {"d1 = 0", Bytes(32, 0), k.p, k.credential},
        {"d1 = n", OrderPlus(0), k.p, k.credential},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(12u, PTX_Client_VerifyKeyShares(c.d1.data(), c.p.data(), c.credential.data()));
    }
}

TEST(KeyShares, ServerRefusesAPointOffTheCurveAndCredentialsOfZero) {
    const JointKey k = MakeJointKey();
    Bytes p1 = k.p1;
    p1[33] ^= 1;
    Bytes d2(32), d2Inv(32), p(65, 0xEE), c(65, 0xEE);
    EXPECT_EQ(10u, PTX_Server_CreateKeyShare(p1.data(), d2.data(), d2Inv.data(), p.data()));
    EXPECT_EQ(Bytes(65, 0xEE), p);  // nothing written
    EXPECT_EQ(11u, PTX_Server_CreateKeyShareCredential(Bytes(32, 0).data(), c.data()));
    EXPECT_EQ(11u, PTX_Server_CreateKeyShareCredential(OrderPlus(0).data(), c.data()));
    EXPECT_EQ(Bytes(65, 0xEE), c);
    EXPECT_EQ(1u, PTX_Client_CreateKeyShare(nullptr, d2.data(), p.data()));
}

TEST(KeyShares, GeneratorForms) {
    Bytes d1(32), d1Inv(32), p1(65);
    Bytes twinD1(32), twinD1Inv(32), twinP1(65);
    ASSERT_EQ(0u, PTX_Client_CreateKeyShareWithDrbg(NewHandle(1).get(), d1.data(), d1Inv.data(),
                                                    p1.data()));
    EXPECT_EQ(ToHex(TimesG(d1Inv)), ToHex(p1));
    // With caller bytes of zero the mixed form draws what the generator alone draws.
    const Bytes zeros(32, 0), ones(32, 1);
    ASSERT_EQ(
        0u, PTX_Client_CreateKeyShareWithMixedSource(
                NewHandle(1).get(), zeros.data(), twinD1.data(), twinD1Inv.data(), twinP1.data()));
    EXPECT_EQ(ToHex(d1), ToHex(twinD1));
    EXPECT_EQ(ToHex(p1), ToHex(twinP1));
    ASSERT_EQ(
        0u, PTX_Client_CreateKeyShareWithMixedSource(NewHandle(1).get(), ones.data(), twinD1.data(),
                                                     twinD1Inv.data(), twinP1.data()));
    EXPECT_NE(ToHex(d1), ToHex(twinD1));

    Bytes d2(32), d2Inv(32), p(65), twinD2(32), twinD2Inv(32), twinP(65), c(65);
    ASSERT_EQ(0u, PTX_Server_CreateKeyShareWithDrbg(NewHandle(2).get(), p1.data(), d2.data(),
                                                    d2Inv.data(), p.data()));
    ASSERT_EQ(0u, PTX_Server_CreateKeyShareWithMixedSource(NewHandle(2).get(), zeros.data(),
                                                           p1.data(), twinD2.data(),
                                                           twinD2Inv.data(), twinP.data()));
    EXPECT_EQ(ToHex(p), ToHex(twinP));
    ASSERT_EQ(0u, PTX_Server_CreateKeyShareCredential(d2Inv.data(), c.data()));
    EXPECT_EQ(0u, PTX_Client_VerifyKeyShares(d1.data(), p.data(), c.data()));
    EXPECT_EQ(ToHex(TimesG(ptx_test::Sm2JointPrivateKey(d1.data(), d2.data()))), ToHex(p));

    EXPECT_EQ(1u, PTX_Client_CreateKeyShareWithDrbg(nullptr, d1.data(), d1Inv.data(), p1.data()));
    EXPECT_EQ(1u, PTX_Server_CreateKeyShareWithMixedSource(NewHandle(2).get(), nullptr, p1.data(),
                                                           d2.data(), d2Inv.data(), p.data()));
}

}  // namespace
