// Two-party signatures: verified by OpenSSL's SM2 under the joint key, wrong and refused
// shares, a server choosing its shares, and the client step's forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "joint_key.h"
#include "ptx/party/sm2_sign.h"
#include "gm/primitives/preprocess_sm3.h"
#include "gm/sm2/sm2_verify_sig.h"

namespace {

using ptx_test::AsBytes;
using ptx_test::Bytes;
using ptx_test::JointKey;
using ptx_test::MakeJointKey;
using ptx_test::NewHandle;
using ptx_test::OrderPlus;
using ptx_test::TimesG;
using ptx_test::ToHex;

constexpr const char* kId = "1234567812345678";

struct Shares {
    Bytes k1 = Bytes(32), e = Bytes(32), q1 = Bytes(65);
    Bytes r = Bytes(32), s2 = Bytes(32), s3 = Bytes(32);
};

// The client's and the server's steps for the message, with the shares given.
Shares Exchange(const JointKey& k, const Bytes& message, const Bytes& d2) {
    Shares s;
    EXPECT_EQ(0u, PTX_Client_CreateSigShareWithPubKey(kId, k.p.data(), 65, message.data(),
                                                      static_cast<uint32_t>(message.size()),
                                                      s.k1.data(), s.e.data(), s.q1.data()));
    EXPECT_EQ(0u, PTX_Server_CreateSigShare(s.e.data(), s.q1.data(), d2.data(), s.r.data(),
                                            s.s2.data(), s.s3.data()));
    return s;
}

Bytes Assemble(const Bytes& d1, const Shares& s, uint32_t* rc) {
    Bytes sig(72);
    uint32_t length = 0;
    *rc = PTX_Client_AssemblySigEncode(d1.data(), s.k1.data(), s.r.data(), s.s2.data(), s.s3.data(),
                                       sig.data(), &length);
    sig.resize(*rc == 0 ? length : 0);
    return sig;
}

Bytes AssembleChecked(const JointKey& k, const Shares& s, uint32_t* rc) {
    Bytes sig(72, 0xEE);
    uint32_t length = 0;
    *rc = ptx::party::AssembleCheckedSignature(k.d1.data(), s.k1.data(), s.r.data(), s.s2.data(),
                                               s.s3.data(), s.e.data(), k.p.data(), sig.data(),
                                               &length);
    if (*rc != 0) {
        EXPECT_EQ(Bytes(72, 0xEE), sig);  // nothing handed out
        return {};
    }
    sig.resize(length);
    return sig;
}

TEST(Signature, JointSignatureVerifiesWithOpenSsl) {
    const JointKey k = MakeJointKey();
    const auto pub = ptx_test::Sm2PublicKey(k.p.data());
    ASSERT_TRUE(pub);
    for (const size_t length : {0, 1, 14, 1000}) {
        SCOPED_TRACE(length);
        const Bytes message(length, static_cast<uint8_t>(length));
        const Shares s = Exchange(k, message, k.d2);
        uint32_t rc = 1;
        const Bytes sig = AssembleChecked(k, s, &rc);
        ASSERT_EQ(0u, rc);
        EXPECT_LE(sig.size(), 72u);
        EXPECT_TRUE(ptx_test::OpenSslSm2Verify(pub.get(), message.data(), message.size(),
                                               sig.data(), sig.size()));
        EXPECT_EQ(ToHex(sig), ToHex(Assemble(k.d1, s, &rc)));  // the primitive agrees
        EXPECT_EQ(ToHex(TimesG(s.k1)), ToHex(s.q1));
    }
}

TEST(Signature, WrongSharesGiveNoValidSignature) {
    const JointKey k = MakeJointKey();
    const Bytes message = AsBytes("wrong shares");
    uint32_t rc = 1;
    // The server signing with d2^-1, or the client assembling with d1^-1: the primitive makes a
    // signature that does not verify, the client's checked assembly refuses it.
    const Shares wrongServer = Exchange(k, message, k.d2Inv);
    Bytes sig = Assemble(k.d1, wrongServer, &rc);
    ASSERT_EQ(0u, rc);
    EXPECT_EQ(8u, PTX_VerifySm2SignatureOnDigestWithPubKey(wrongServer.e.data(), k.p.data(), 65,
                                                           sig.data(),
                                                           static_cast<uint32_t>(sig.size())));
    AssembleChecked(k, wrongServer, &rc);
    EXPECT_EQ(14u, rc);
    const Shares good = Exchange(k, message, k.d2);
    sig = Assemble(k.d1Inv, good, &rc);
    ASSERT_EQ(0u, rc);
    EXPECT_EQ(8u,
              PTX_VerifySm2SignatureOnDigestWithPubKey(good.e.data(), k.p.data(), 65, sig.data(),
                                                       static_cast<uint32_t>(sig.size())));
}

TEST(Signature, SharesOfZeroOrNotBelowTheOrderAreRefused) {
    const JointKey k = MakeJointKey();
    const Shares good = Exchange(k, AsBytes("range"), k.d2);
    const Bytes zero(32, 0), n = OrderPlus(0), nPlus1 = OrderPlus(1);
    for (const Bytes* bad : {&zero, &n, &nPlus1}) {
        for (int part = 0; part < 5; ++part) {
            SCOPED_TRACE(testing::Message() << "value " << ToHex(*bad) << ", part " << part);
            Shares s = good;
            Bytes d1 = k.d1;
            Bytes* target[] = {&d1, &s.k1, &s.r, &s.s2, &s.s3};
            *target[part] = *bad;
            uint32_t rc = 0;
            Assemble(d1, s, &rc);
            EXPECT_EQ(14u, rc);
            if (part > 0) {
                AssembleChecked(k, s, &rc);
                EXPECT_EQ(14u, rc);
            }
        }
        Bytes r(32), s2(32), s3(32);
        EXPECT_EQ(13u, PTX_Server_CreateSigShare(good.e.data(), good.q1.data(), bad->data(),
                                                 r.data(), s2.data(), s3.data()));
    }
    Bytes q1 = good.q1, r(32), s2(32), s3(32);
    q1[64] ^= 1;
    EXPECT_EQ(13u, PTX_Server_CreateSigShare(good.e.data(), q1.data(), k.d2.data(), r.data(),
                                             s2.data(), s3.data()));
}

TEST(Signature, SharesAServerChoseNeverLeaveAsASignature) {
    // s2 = 0 and s3 = 1 would make s + r = d1, the client's share; any other choice not made by
    // the protocol gives a signature that does not verify.
    const JointKey k = MakeJointKey();
    const Shares good = Exchange(k, AsBytes("rogue server"), k.d2);
    Shares rogue = good;
    rogue.s2 = Bytes(32, 0);
    rogue.s3 = Bytes(32, 0);
    rogue.s3[31] = 1;
    uint32_t rc = 0;
    AssembleChecked(k, rogue, &rc);
    EXPECT_EQ(14u, rc);
    rogue = good;
    rogue.s3[5] ^= 0x40;
    AssembleChecked(k, rogue, &rc);
    EXPECT_EQ(14u, rc);
    rogue = good;
    rogue.r = k.d1;  // a valid-looking r of another signature
    AssembleChecked(k, rogue, &rc);
    EXPECT_EQ(14u, rc);
}

TEST(Signature, ClientStepForms) {
    const JointKey k = MakeJointKey();
    const auto priv = ptx_test::Sm2PrivateKey(k.d.data());
    const Bytes cert = ptx_test::SelfSignedCertificate(priv.get());
    ASSERT_FALSE(cert.empty());
    const uint32_t certLen = static_cast<uint32_t>(cert.size());
    ptx_test::TempDir dir;
    const std::string path = dir.File("joint.der");
    ptx_test::WriteFileBytes(path, cert);
    const Bytes m = AsBytes("forms"), caller(32, 5);
    const uint32_t mLen = static_cast<uint32_t>(m.size());
    Bytes expectedE(32);
    ASSERT_EQ(
        0u, PTX_ComputePreprocessSm3Digest(kId, k.p.data(), 65, m.data(), mLen, expectedE.data()));
    const auto handle = NewHandle(4);
    PtxHandle h = handle.get();
    using Step = std::function<uint32_t(uint8_t*, uint8_t*, uint8_t*)>;
    const uint8_t* key = k.p.data();
    const uint8_t* e = expectedE.data();
    const uint8_t* cr = caller.data();
    const struct {
        const char* name;
        Step step;
    } forms[] = {
        {"digest", [&](uint8_t* k1, uint8_t*,
                       uint8_t* q1) { return PTX_Client_CreateSigShareOnDigest(e, k1, q1); }},
        {"key",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithPubKey(kId, key, 65, m.data(), mLen, k1, eo, q1);
         }},
        {"certificate",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithCert(cert.data(), certLen, m.data(), mLen, k1, eo,
                                                      q1);
         }},
        {"file",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithCertFile(path.c_str(), m.data(), mLen, k1, eo, q1);
         }},
        {"digest, generator",
         [&](uint8_t* k1, uint8_t*, uint8_t* q1) {
             return PTX_Client_CreateSigShareOnDigestWithDrbg(h, e, k1, q1);
         }},
        {"key, generator",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithPubKeyAndDrbg(h, kId, key, 65, m.data(), mLen, k1,
                                                               eo, q1);
         }},
        {"certificate, generator",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithCertAndDrbg(h, cert.data(), certLen, m.data(),
                                                             mLen, k1, eo, q1);
         }},
        {"file, generator",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithCertFileAndDrbg(h, path.c_str(), m.data(), mLen,
                                                                 k1, eo, q1);
         }},
        {"digest, mixed",
         [&](uint8_t* k1, uint8_t*, uint8_t* q1) {
             return PTX_Client_CreateSigShareOnDigestWithMixedSource(h, e, cr, k1, q1);
         }},
        {"key, mixed",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithPubKeyAndMixedSource(h, kId, key, 65, m.data(),
                                                                      mLen, cr, k1, eo, q1);
         }},
        {"certificate, mixed",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithCertAndMixedSource(h, cert.data(), certLen,
                                                                    m.data(), mLen, cr, k1, eo, q1);
         }},
        {"file, mixed",
         [&](uint8_t* k1, uint8_t* eo, uint8_t* q1) {
             return PTX_Client_CreateSigShareWithCertFileAndMixedSource(h, path.c_str(), m.data(),
                                                                        mLen, cr, k1, eo, q1);
         }},
    };
    const auto pub = ptx_test::Sm2PublicKey(k.p.data());
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        Shares s;
        s.e = expectedE;
        Bytes eOut(32, 0);
        ASSERT_EQ(0u, f.step(s.k1.data(), eOut.data(), s.q1.data()));
        if (eOut != Bytes(32, 0)) {
            EXPECT_EQ(ToHex(expectedE), ToHex(eOut));
        }
        EXPECT_EQ(ToHex(TimesG(s.k1)), ToHex(s.q1));
        ASSERT_EQ(0u, PTX_Server_CreateSigShare(s.e.data(), s.q1.data(), k.d2.data(), s.r.data(),
                                                s.s2.data(), s.s3.data()));
        uint32_t rc = 1;
        const Bytes sig = AssembleChecked(k, s, &rc);
        ASSERT_EQ(0u, rc);
        EXPECT_TRUE(
            ptx_test::OpenSslSm2Verify(pub.get(), m.data(), m.size(), sig.data(), sig.size()));
    }
}

TEST(Signature, GeneratorFormsDrawTheSameNoncesFromTheSameSeed) {
    const JointKey k = MakeJointKey();
    const Shares client = Exchange(k, AsBytes("seeded"), k.d2);
    auto serve = [&](PtxHandle h, const uint8_t* caller) {
        Shares s = client;
        const uint32_t rc =
            caller == nullptr
                ? PTX_Server_CreateSigShareWithDrbg(h, s.e.data(), s.q1.data(), k.d2.data(),
                                                    s.r.data(), s.s2.data(), s.s3.data())
                : PTX_Server_CreateSigShareWithMixedSource(h, s.e.data(), s.q1.data(), caller,
                                                           k.d2.data(), s.r.data(), s.s2.data(),
                                                           s.s3.data());
        EXPECT_EQ(0u, rc);
        return s;
    };
    const Bytes zeros(64, 0), ones(64, 1);
    const Shares plain = serve(NewHandle(3).get(), nullptr);
    EXPECT_EQ(ToHex(plain.r), ToHex(serve(NewHandle(3).get(), nullptr).r));
    EXPECT_EQ(ToHex(plain.r), ToHex(serve(NewHandle(3).get(), zeros.data()).r));
    const Shares mixed = serve(NewHandle(3).get(), ones.data());
    EXPECT_NE(ToHex(plain.r), ToHex(mixed.r));
    uint32_t rc = 1;
    AssembleChecked(k, plain, &rc);
    EXPECT_EQ(0u, rc);
    AssembleChecked(k, mixed, &rc);
    EXPECT_EQ(0u, rc);
    Shares s = client;
    EXPECT_EQ(1u, PTX_Server_CreateSigShareWithDrbg(nullptr, s.e.data(), s.q1.data(), k.d2.data(),
                                                    s.r.data(), s.s2.data(), s.s3.data()));
}

TEST(Signature, DigestIsWrittenOnlyWithTheNonce) {
    const JointKey k = MakeJointKey();
    Bytes k1(32, 0xEE), e(32, 0xEE), q1(65, 0xEE);
    const std::string longId(8192, 'x');
    EXPECT_EQ(6u, PTX_Client_CreateSigShareWithPubKey(longId.c_str(), k.p.data(), 65, e.data(), 4,
                                                      k1.data(), e.data(), q1.data()));
    EXPECT_EQ(Bytes(32, 0xEE), e);
    EXPECT_EQ(Bytes(65, 0xEE), q1);
    const Bytes notACert = AsBytes("not a certificate");
    EXPECT_EQ(5u, PTX_Client_CreateSigShareWithCert(notACert.data(), 17, e.data(), 4, k1.data(),
                                                    e.data(), q1.data()));
    EXPECT_EQ(2u, PTX_Client_CreateSigShareWithCertFile("/nonexistent/cert.der", e.data(), 4,
                                                        k1.data(), e.data(), q1.data()));
}

}  // namespace
