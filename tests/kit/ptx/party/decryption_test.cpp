// Two-party decryption: OpenSSL's and the module's ciphertexts to the joint key come back, a
// wrong C3 or share releases nothing, and malformed ciphertext structures are refused with
// their codes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <string>

#include "joint_key.h"
#include "ptx/party/sm2_decrypt.h"
#include "gm/sm2/sm2_encrypt.h"

namespace {

using ptx_test::AsBytes;
using ptx_test::Bytes;
using ptx_test::FromHex;
using ptx_test::JointKey;
using ptx_test::MakeJointKey;
using ptx_test::OrderPlus;
using ptx_test::ToHex;

struct Parts {
    Bytes t1 = Bytes(65), c1 = Bytes(65), c2, c3 = Bytes(32), t2 = Bytes(65);
};

// Client share with d1^-1, server share with d2^-1; the codes of both steps.
uint32_t Shares(const JointKey& k, const Bytes& der, Parts& p,
                const Bytes* serverScalar = nullptr) {
    p.c2.assign(der.size(), 0);
    uint32_t c2Len = static_cast<uint32_t>(p.c2.size());
    uint32_t rc = PTX_Client_CreatePlaintextShare(der.data(), static_cast<uint32_t>(der.size()),
                                                  k.d1Inv.data(), p.t1.data(), p.c1.data(),
                                                  p.c2.data(), &c2Len, p.c3.data());
    if (rc != 0) {
        return rc;
    }
    p.c2.resize(c2Len);
    const Bytes& scalar = serverScalar != nullptr ? *serverScalar : k.d2Inv;
    return PTX_Server_CreatePlaintextShare(p.t1.data(), scalar.data(), p.t2.data());
}

uint32_t Combine(const Parts& p, Bytes& message) {
    message.assign(p.c2.size(), 0xEE);
    return PTX_Client_CombinePlaintextShares(p.c1.data(), p.c2.data(),
                                             static_cast<uint32_t>(p.c2.size()), p.c3.data(),
                                             p.t2.data(), message.data());
}

Bytes Seq(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 11 + 1);
    }
    return b;
}

// A ciphertext of m to the joint key, made by OpenSSL or by the module.
Bytes EncryptTo(const JointKey& k, const Bytes& m, bool byOpenSsl) {
    std::vector<uint8_t> der;
    if (byOpenSsl) {
        EXPECT_TRUE(ptx_test::OpenSslSm2Crypt(ptx_test::Sm2PublicKey(k.p.data()).get(), true,
                                              m.data(), m.size(), der));
        return der;
    }
    der.resize(PTX_ComputeSm2CiphertextEncodeLength(static_cast<uint32_t>(m.size())));
    uint32_t derLen = static_cast<uint32_t>(der.size());
    EXPECT_EQ(0u, PTX_Sm2EncryptWithPubKey(m.data(), static_cast<uint32_t>(m.size()), k.p.data(),
                                           65, der.data(), &derLen));
    der.resize(derLen);
    return der;
}

TEST(Decryption, CiphertextsOfOpenSslAndOfTheModule) {
    const JointKey k = MakeJointKey();
    for (const bool byOpenSsl : {true, false}) {
        for (const size_t length : {0, 1, 16, 19, 100, 1000}) {
            if (length == 0 && byOpenSsl) {
                continue;  // OpenSSL encrypts no empty message
            }
            SCOPED_TRACE(testing::Message() << (byOpenSsl ? "OpenSSL, " : "module, ") << length);
            const Bytes m = Seq(length);
            Parts p;
            ASSERT_EQ(0u, Shares(k, EncryptTo(k, m, byOpenSsl), p));
            Bytes back;
            ASSERT_EQ(0u, Combine(p, back));
            EXPECT_EQ(m, back);
        }
    }
}

TEST(Decryption, NothingIsReleasedUnlessC3Matches) {
    const JointKey k = MakeJointKey();
    const Bytes m = AsBytes("sixteen bytes ok");
    const Bytes der = EncryptTo(k, m, true);
    Parts good;
    ASSERT_EQ(0u, Shares(k, der, good));
    Parts wrongC3 = good, wrongC2 = good, wrongShare;
    wrongC3.c3[31] ^= 1;
    wrongC2.c2[0] ^= 1;
    ASSERT_EQ(0u, Shares(k, der, wrongShare, &k.d2));  // the server multiplies by d2, not d2^-1
    Parts offCurve = good;
    offCurve.t2[64] ^= 1;
    for (const auto& [name, parts] : {std::pair<const char*, Parts>{"C3", wrongC3},
                                      {"C2", wrongC2},
                                      {"T2", wrongShare},
                                      {"T2 off the curve", offCurve}}) {
        SCOPED_TRACE(name);
        Bytes back;
        EXPECT_EQ(21u, Combine(parts, back));
        EXPECT_EQ(Bytes(m.size(), 0xEE), back);
    }
}

TEST(Decryption, ScalarsOfZeroOrNotBelowTheOrderAreRefused) {
    const JointKey k = MakeJointKey();
    const Bytes der = EncryptTo(k, AsBytes("x"), false);
    const uint32_t derLen = static_cast<uint32_t>(der.size());
    Parts p;
    for (const Bytes& bad : {Bytes(32, 0), OrderPlus(0), OrderPlus(5)}) {
        SCOPED_TRACE(ToHex(bad));
        uint32_t c2Len = 113;
        Bytes c2(113);
        EXPECT_EQ(17u,
                  PTX_Client_CreatePlaintextShare(der.data(), derLen, bad.data(), p.t1.data(),
                                                  p.c1.data(), c2.data(), &c2Len, p.c3.data()));
        EXPECT_EQ(17u, PTX_Server_CreatePlaintextShare(k.p.data(), bad.data(), p.t2.data()));
    }
    Bytes t1 = k.p;
    t1[40] ^= 1;
    EXPECT_EQ(17u, PTX_Server_CreatePlaintextShare(t1.data(), k.d2Inv.data(), p.t2.data()));
}

TEST(Decryption, PlaintextLengthAndC2Capacity) {
    EXPECT_EQ(0u, PTX_ComputeSm2PlaintextLength(0));
    EXPECT_EQ(0u, PTX_ComputeSm2PlaintextLength(106));
    EXPECT_EQ(1u, PTX_ComputeSm2PlaintextLength(107));
    const JointKey k = MakeJointKey();
    const Bytes der = EncryptTo(k, Seq(50), false);
    const uint32_t derLen = static_cast<uint32_t>(der.size());
    Parts p;
    Bytes c2(50, 0xEE);
    uint32_t c2Len = 49;
    EXPECT_EQ(25u, PTX_Client_CreatePlaintextShare(der.data(), derLen, k.d1Inv.data(), p.t1.data(),
                                                   p.c1.data(), c2.data(), &c2Len, p.c3.data()));
    EXPECT_EQ(50u, c2Len);
    EXPECT_EQ(Bytes(50, 0xEE), c2);
    EXPECT_EQ(0u, PTX_Client_CreatePlaintextShare(der.data(), derLen, k.d1Inv.data(), p.t1.data(),
                                                  p.c1.data(), c2.data(), &c2Len, p.c3.data()));
}

TEST(Decryption, CoordinatesOfPOrMoreAreRefused) {
    // A point with a small x also has the 32-byte encoding x + p, which OpenSSL would reduce
    // modulo p: the module takes coordinates in [0, p - 1] only.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* x = BN_new();
    for (BN_ULONG small = 1; EC_POINT_set_compressed_coordinates(group, point, x, 0, nullptr) != 1;
         ++small) {
        BN_set_word(x, small);
    }
    Bytes canonical(65);
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, canonical.data(), 65, nullptr);
    BN_add(x, x, EC_GROUP_get0_field(group));
    Bytes shifted = canonical;
    BN_bn2binpad(x, shifted.data() + 1, 32);
    BN_free(x);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    const JointKey k = MakeJointKey();
    Bytes t2(65);
    EXPECT_EQ(0u, PTX_Server_CreatePlaintextShare(canonical.data(), k.d2Inv.data(), t2.data()));
    EXPECT_EQ(17u, PTX_Server_CreatePlaintextShare(shifted.data(), k.d2Inv.data(), t2.data()));
}

// DER pieces for hand-made ciphertext structures.
Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A coordinate as a minimal non-negative INTEGER.
Bytes Int(Bytes value) {
    while (value.size() > 1 && value[0] == 0 && value[1] < 0x80) {
        value.erase(value.begin());
    }
    if (value[0] >= 0x80) {
        value.insert(value.begin(), 0);
    }
    return Tlv(0x02, value);
}

TEST(Decryption, MalformedStructuresAreRefused) {
    const JointKey k = MakeJointKey();
    const Bytes openssl = EncryptTo(k, Seq(20), true);
    Parts ref;
    ASSERT_EQ(0u, Shares(k, openssl, ref));
    const Bytes x(ref.c1.begin() + 1, ref.c1.begin() + 33), y(ref.c1.begin() + 33, ref.c1.end());
    const Bytes c3 = ref.c3, c2 = ref.c2;
    const Bytes ix = Int(x), iy = Int(y), oc3 = Tlv(0x04, c3), oc2 = Tlv(0x04, c2);
    const Bytes good = Tlv(0x30, Cat({ix, iy, oc3, oc2}));
    ASSERT_EQ(ToHex(openssl), ToHex(good));  // the builder writes what OpenSSL writes

    Bytes longForm = {0x30, 0x81, good[1]};
    longForm.insert(longForm.end(), good.begin() + 2, good.end());
    Bytes indefinite = {0x30, 0x80};
    indefinite.insert(indefinite.end(), good.begin() + 2, good.end());
    indefinite.insert(indefinite.end(), {0, 0});
    Bytes paddedX = Tlv(0x02, Cat({Bytes{0, 0}, x}));
    Bytes xPlusP = Bytes(33, 0);  // x + 2^256: 33 bytes
    std::copy(x.begin(), x.end(), xPlusP.begin() + 1);
    xPlusP[0] = 1;
    Bytes negativeX = Tlv(0x02, x);
    negativeX[2] = 0x80;  // a negative INTEGER, still minimal
    Bytes offCurveY = y;
    offCurveY[31] ^= 1;
    Bytes trailing = good;
    trailing.push_back(0);
    const Bytes zero32(32, 0);

    const struct {
        const char* name;
        Bytes der;
        uint32_t rc;
    } cases[] = {
        {"garbage", AsBytes("not a ciphertext at all"), 18},
        {"one byte", Bytes{0x30}, 18},
        {"truncated", Bytes(good.begin(), good.end() - 1), 18},
        {"trailing byte", trailing, 18},
        {"SET instead of SEQUENCE", Cat({Bytes{0x31}, Bytes(good.begin() + 1, good.end())}), 18},
        {"long-form length", longForm, 18},
        {"indefinite length", indefinite, 18},
        {"non-minimal INTEGER", Tlv(0x30, Cat({paddedX, iy, oc3, oc2})), 18},
        {"C2 missing", Tlv(0x30, Cat({ix, iy, oc3})), 18},
        {"C3 and C2 swapped", Tlv(0x30, Cat({ix, iy, oc2, oc3})), 19},
        {"constructed C2", Tlv(0x30, Cat({ix, iy, oc3, Tlv(0x24, oc2)})), 18},
        {"C3 of 31 bytes",
         Tlv(0x30, Cat({ix, iy, Tlv(0x04, Bytes(c3.begin(), c3.end() - 1)), oc2})), 19},
        {"C3 of 33 bytes", Tlv(0x30, Cat({ix, iy, Tlv(0x04, Cat({c3, Bytes{7}})), oc2})), 19},
        {"negative x", Tlv(0x30, Cat({negativeX, iy, oc3, oc2})), 17},
        {"x of 33 bytes", Tlv(0x30, Cat({Int(xPlusP), iy, oc3, oc2})), 17},
        {"C1 off the curve", Tlv(0x30, Cat({ix, Int(offCurveY), oc3, oc2})), 17},
        {"C1 at infinity", Tlv(0x30, Cat({Int(zero32), Int(zero32), oc3, oc2})), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parts p;
        EXPECT_EQ(c.rc, Shares(k, c.der, p));
    }
}

}  // namespace
