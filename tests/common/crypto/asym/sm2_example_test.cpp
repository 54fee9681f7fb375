// The published SM2 examples on the recommended curve (GM/T 0003.5): for signing the key pair,
// the user hash with the default ID, the nonce's point and the signature; for encryption the
// ciphertext made with a given k, which decrypts in either order of its parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/asym/KvEcc.h"
#include "crypto/hash/KvHash.h"
#include "crypto/asym/KvSm2.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two characters at a time, so the text must be hex without spaces; std::stoul throws on a
// pair that does not start with a number. A single character left at the end is ignored.
Bytes HexOf(const char* s) {
    Bytes out;
    for (size_t i = 0; s[i] != '\0' && s[i + 1] != '\0'; i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(s + i, 2), nullptr, 16)));
    }
    return out;
}

const Bytes kD = HexOf("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
const Bytes kX = HexOf("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
const Bytes kY = HexOf("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
const Bytes kK = HexOf("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");
const Bytes kZ = HexOf("B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
const Bytes kDigestE = HexOf("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
const Bytes kR = HexOf("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3");
const Bytes kS = HexOf("B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");

TEST(Sm2Example, KeyHashAndSignature) {
    uint8_t x[32], y[32];
    ASSERT_EQ(KvSm2ExportPubKey(kD.data(), x, y), KV_OK);
    EXPECT_EQ(Bytes(x, x + 32), kX);
    EXPECT_EQ(Bytes(y, y + 32), kY);

    // e = SM3(Z_A || M)
    uint8_t z[32], e[32];
    // A null ID selects the default one, which kZ was computed with.
    ASSERT_EQ(KvSm2GetZa(nullptr, kX.data(), kY.data(), z), KV_OK);
    EXPECT_EQ(Bytes(z, z + 32), kZ);
    const char* msg = "message digest";
    Bytes in(z, z + 32);
    in.insert(in.end(), msg, msg + std::strlen(msg));
    // The message is hashed behind Z, so e depends on the signer's ID and public key as well as on
    // the text.
    ASSERT_EQ(KvHashData(KV_HASH_SM3, in.data(), static_cast<uint32_t>(in.size()), e), 32u);
    EXPECT_EQ(Bytes(e, e + 32), kDigestE);

    // r = (e + x1) mod n with (x1, y1) = k G.
    CKvEccCtx c(KV_ASYM_SM2);
    // The context reports a failed setup through Rc(), so it is checked before Get() is used.
    ASSERT_EQ(c.Rc(), KV_OK);
    uint8_t kg[64], r[32];
    ASSERT_EQ(EccMulG(c.Get(), kK.data(), kg), KV_OK);
    // kg holds x1 and y1 of 32 bytes each; the scalar addition reads only the first 32, which is
    // x1.
    ASSERT_EQ(EccScalarOp(c.Get(), EnEccScalarOp::kAdd, kDigestE.data(), kg, r), KV_OK);
    EXPECT_EQ(Bytes(r, r + 32), kR);

    EXPECT_EQ(KvSm2Verify(kX.data(), kY.data(), kDigestE.data(), kR.data(), kS.data()), KV_OK);
    // Flipping one bit of s, and below one bit of e, shows that the check depends on both.
    Bytes badS = kS;
    badS[31] ^= 1;
    EXPECT_EQ(KvSm2Verify(kX.data(), kY.data(), kDigestE.data(), kR.data(), badS.data()),
              KV_ERR_VERIFY_FAILED);
    Bytes badE = kDigestE;
    badE[0] ^= 0x80;
    EXPECT_EQ(KvSm2Verify(kX.data(), kY.data(), badE.data(), kR.data(), kS.data()),
              KV_ERR_VERIFY_FAILED);
}

// Encryption of "encryption standard" to the key above with the nonce kK: C1 = k G (without
// the leading 04), C3, C2.
TEST(Sm2Example, Decryption) {
    const Bytes c1 = HexOf(
        "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
        "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0");
    const Bytes c3 = HexOf("59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766");
    // C2 has the length of the plaintext, 19 bytes, so each whole ciphertext is 64 + 32 + 19 = 115
    // bytes.
    const Bytes c2 = HexOf("21886CA989CA9C7D58087307CA93092D651EFA");
    const std::string msg = "encryption standard";

    CKvEccCtx c(KV_ASYM_SM2);
    ASSERT_EQ(c.Rc(), KV_OK);
    uint8_t kg[64];
    ASSERT_EQ(EccMulG(c.Get(), kK.data(), kg), KV_OK);
    // Ties the ciphertext to kK: its first part must be the point this nonce gives, x and then y.
    EXPECT_EQ(Bytes(kg, kg + 64), c1);

    struct Layout {
        uint32_t order;
        Bytes cipher;
    };
    Bytes c132 = c1, c123 = c1;
    c132.insert(c132.end(), c3.begin(), c3.end());
    c132.insert(c132.end(), c2.begin(), c2.end());
    c123.insert(c123.end(), c2.begin(), c2.end());
    c123.insert(c123.end(), c3.begin(), c3.end());
    for (const Layout& l : {Layout{KV_SM2_ORDER_C1C3C2, c132}, Layout{KV_SM2_ORDER_C1C2C3, c123}}) {
        SCOPED_TRACE(l.order);
        uint8_t m[32];
        // len carries the room in m going in and the plaintext length coming back, 19 here.
        uint32_t len = sizeof(m);
        ASSERT_EQ(KvSm2DecWithMode(kD.data(), l.cipher.data(),
                                   static_cast<uint32_t>(l.cipher.size()), m, &len, l.order),
                  KV_OK);
        EXPECT_EQ(std::string(m, m + len), msg);
        Bytes bad = l.cipher;
        // The last byte belongs to C2 in the first layout and to C3 in the second, so the loop
        // covers both a changed text and a changed hash. Either way the hash no longer matches and
        // decryption must fail.
        bad.back() ^= 1;
        // The call above left 19 in len, so the full room is set again; the failure then cannot
        // come from a short buffer.
        len = sizeof(m);
        EXPECT_EQ(KvSm2DecWithMode(kD.data(), bad.data(), static_cast<uint32_t>(bad.size()), m,
                                   &len, l.order),
                  KV_ERR_INVALID_DATA);
    }
}

}  // namespace
