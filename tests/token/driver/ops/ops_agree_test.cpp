// SM2 key agreement through the driver table: two containers of the token agree on one session
// key, and the token as responder agrees with an initiator the test plays with OpenSSL's point
// arithmetic.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>

#include "crypto/asym/KvSm2.h"
#include "crypto/symm/KvSymm.h"
#include "OpsFixture.h"
#include "OpsOpenSsl.h"
#include "driver/apdu/KvApdu.h"
#include "driver/ops/skey/KvTokSKey.h"

namespace KvOpsTest {
namespace {

// Checks SM2 key agreement by comparing what the resulting session keys encrypt, since the token
// hands out key ids and not key bytes. One test lets two containers play both sides. The other
// computes the initiator's key with OpenSSL from the formula and compares it with the token as
// responder. Both sides must use the same identities in the same roles, because the identities
// enter the derived key through the ZA and ZB hashes.
const std::string kIdA = "ALICE@KV";
const std::string kIdB = "BOB@KV";
// Exactly one SM4 block, so it can be encrypted without padding on the token and in OpenSSL.
const Bytes kBlock(16, 0x5A);

// The pointer is into the string's own storage, so the string must outlive the call that uses it.
const uint8_t* Id(const std::string& id) {
    return reinterpret_cast<const uint8_t*>(id.data());
}
uint32_t Len(const std::string& id) {
    return static_cast<uint32_t>(id.size());
}

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Pt = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;

// Reads exactly 32 big-endian bytes, the size of an SM2 coordinate or scalar.
Bn BnOf(const uint8_t* be) {
    return Bn(BN_bin2bn(be, 32, nullptr), BN_free);
}

// x̄ = 2^127 + (x mod 2^127) for the 256-bit SM2 order.
Bn XBar(const uint8_t* x) {
    Bn v = BnOf(x);
    // Keeps bits 0 to 126 and then sets bit 127, so the result lies between 2^127 and 2^128 - 1.
    // For x = 2^200 + 5 this gives 2^127 + 5.
    BN_mask_bits(v.get(), 127);
    BN_set_bit(v.get(), 127);
    return v;
}

// Builds a curve point from the key's affine coordinates. The private part of the key is not read,
// so a key holding just the public half will do.
Pt PointOf(const EC_GROUP* g, const BlkAsymKeyTag& key, BN_CTX* ctx) {
    Pt p(EC_POINT_new(g), EC_POINT_free);
    Bn x = BnOf(key.sm2.x);
    Bn y = BnOf(key.sm2.y);
    EC_POINT_set_affine_coordinates(g, p.get(), x.get(), y.get(), ctx);
    return p;
}

Bytes Z(const std::string& id, const BlkAsymKeyTag& key) {
    Bytes z(32);
    // The identity is passed without a length, so it must not contain a zero byte. EXPECT is used
    // because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(KvSm2GetZa(id.c_str(), key.sm2.x, key.sm2.y, z.data()), 0u);
    return z;
}

// The initiator's key: V = (dA + x̄(RA)·rA)·(PB + x̄(RB)·RB), K = KDF(xV || yV || ZA || ZB).
Bytes InitiatorKey(const BlkAsymKeyTag& ownStatic, const BlkAsymKeyTag& ownTmp,
                   const BlkAsymKeyTag& peerStatic, const BlkAsymKeyTag& peerTmp, size_t length) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> g(EC_GROUP_new_by_curve_name(NID_sm2),
                                                          EC_GROUP_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bn t(BN_new(), BN_free);
    Bn xv(BN_new(), BN_free);
    Bn yv(BN_new(), BN_free);
    Bn rA = BnOf(ownTmp.sm2.d);
    Bn dA = BnOf(ownStatic.sm2.d);
    // First factor of V: t = x̄(RA)·rA, reduced by the group order, with dA added on the next
    // step. The temporary from XBar lives until the end of the full expression, so its raw pointer
    // is valid during the call.
    BN_mod_mul(t.get(), XBar(ownTmp.sm2.x).get(), rA.get(), EC_GROUP_get0_order(g.get()),
               ctx.get());
    BN_mod_add(t.get(), t.get(), dA.get(), EC_GROUP_get0_order(g.get()), ctx.get());
    Pt sum(EC_POINT_new(g.get()), EC_POINT_free);
    Pt v(EC_POINT_new(g.get()), EC_POINT_free);
    // Second factor of V: x̄(RB)·RB, to which PB is added next. The null scalar leaves out the
    // generator term of EC_POINT_mul.
    EC_POINT_mul(g.get(), sum.get(), nullptr, PointOf(g.get(), peerTmp, ctx.get()).get(),
                 XBar(peerTmp.sm2.x).get(), ctx.get());
    EC_POINT_add(g.get(), sum.get(), sum.get(), PointOf(g.get(), peerStatic, ctx.get()).get(),
                 ctx.get());
    // V = t·sum. The SM2 curve has cofactor 1, so no further multiplication is needed.
    EC_POINT_mul(g.get(), v.get(), nullptr, sum.get(), t.get(), ctx.get());
    EC_POINT_get_affine_coordinates(g.get(), v.get(), xv.get(), yv.get(), ctx.get());
    Bytes seed(64);
    // Padding to 32 bytes keeps leading zeros. Without it a short coordinate would shift the seed,
    // and the keys would differ on rare runs.
    BN_bn2binpad(xv.get(), seed.data(), 32);
    BN_bn2binpad(yv.get(), seed.data() + 32, 32);
    // The initiator's hash goes first and the responder's second, whichever side computes the key.
    // Swapping them gives another key.
    const Bytes zA = Z(kIdA, ownStatic);
    const Bytes zB = Z(kIdB, peerStatic);
    seed.insert(seed.end(), zA.begin(), zA.end());
    seed.insert(seed.end(), zB.begin(), zB.end());
    Bytes key;
    // KDF loop: the counter starts at 1 and is appended to the seed as four big-endian bytes
    // before hashing with SM3. A 16-byte key takes one round, whose 32 bytes are cut to 16 below.
    for (uint32_t counter = 1; key.size() < length; ++counter) {
        Bytes block = seed;
        for (int shift = 24; shift >= 0; shift -= 8) {
            block.push_back(static_cast<uint8_t>(counter >> shift));
        }
        uint8_t h[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(block.data(), block.size(), h, &n, EVP_sm3(), nullptr);
        key.insert(key.end(), h, h + n);
    }
    key.resize(length);
    return key;
}

class COpsAgreeTest : public COpsKeyTest {
protected:
    void SetUp() override {
        COpsKeyTest::SetUp();
        // Container B is the responder in both tests. Its handle is saved at once because a later
        // Generate, as for container A, leaves another container in cnt_.
        ASSERT_EQ(Generate("agree-b", KV_KEY_SPEC_EXCHANGE, KV_ASYM_SM2, 256, &pubB_), 0u);
        cntB_ = cnt_;
    }
    // One SM4 block encrypted by session key kid of container cnt.
    Bytes Encrypt(uint32_t cnt, uint32_t kid) {
        const BlkTokSKeyOpTag op = {KV_SYMM_SM4, 1, KV_TOK_MODE_ECB, 0, 0, {}};
        EXPECT_EQ(Call<decltype(KvTokSKeyOperationInit)>(KV_TOK_FN_SKEY_OP_INIT, slot_, session_,
                                                         cnt, kid, &op),
                  0u);
        // The buffer has room for two blocks and n returns the number of bytes written, so the
        // result shows what the update really gave.
        Bytes out(32);
        uint32_t n = 32;
        EXPECT_EQ((Call<decltype(KvTokSKeyOperationUpdate)>(KV_TOK_FN_SKEY_OP_UPDATE, slot_,
                                                            session_, cnt, kid, kBlock.data(), 16u,
                                                            out.data(), &n)),
                  0u);
        out.resize(n);
        // Final ends the operation on this key. Its output is not added to the result, so callers
        // compare the bytes of the update alone.
        uint32_t rest = 16;
        Bytes tail(16);
        EXPECT_EQ((Call<decltype(KvTokSKeyOperationFinal)>(KV_TOK_FN_SKEY_OP_FINAL, slot_, session_,
                                                           cnt, kid, tail.data(), &rest)),
                  0u);
        return out;
    }
    // Entry 102 in container B, answering initiator A.
    uint32_t Respond(const BlkAsymKeyTag& pubA, const BlkAsymKeyTag& tmpA, BlkAsymKeyTag* tmpB,
                     uint32_t* kid) {
        return Call<decltype(KvTokSm2KeyAgreeGenDataAndKey)>(
            KV_TOK_FN_SM2_AGREE_GEN_DATA_KEY, slot_, session_, cntB_, 0u, uint32_t(KV_SYMM_SM4),
            KV_TOK_MODE_ECB, Id(kIdB), Len(kIdB), Id(kIdA), Len(kIdA), &pubA, &tmpA, tmpB, kid);
    }
    // B's long-term public key, which the initiator needs along with B's temporary one.
    BlkAsymKeyTag pubB_ = {};
    uint32_t cntB_ = 0;
};

TEST_F(COpsAgreeTest, TwoContainersAgreeOnOneSessionKey) {
    BlkAsymKeyTag pubA = {};
    ASSERT_EQ(Generate("agree-a", KV_KEY_SPEC_EXCHANGE, KV_ASYM_SM2, 256, &pubA), 0u);
    // Copied for the same reason as cntB_, so that the handle does not depend on a later change of
    // cnt_.
    const uint32_t cntA = cnt_;
    BlkAsymKeyTag tmpA = {};
    uint32_t agreement = 0;
    // Step one: A creates its temporary key and an agreement handle that keeps its side open until
    // the finishing call below.
    ASSERT_EQ((Call<decltype(KvTokSm2KeyAgreeGenData)>(
                  KV_TOK_FN_SM2_AGREE_GEN_DATA, slot_, session_, cntA, 0u, uint32_t(KV_SYMM_SM4),
                  KV_TOK_MODE_ECB, Id(kIdA), Len(kIdA), &tmpA, &agreement)),
              0u);
    EXPECT_EQ(tmpA.algorithm, uint32_t(KV_ASYM_SM2));
    BlkAsymKeyTag tmpB = {};
    uint32_t kidB = 0;
    // Step two: B gets A's two public keys, returns its own temporary one and already holds its
    // session key.
    ASSERT_EQ(Respond(pubA, tmpA, &tmpB, &kidB), 0u);
    uint32_t kidA = 0;
    // Step three: A finishes with B's two public keys, and its key id belongs to container A.
    ASSERT_EQ((Call<decltype(KvTokSm2KeyAgreeGenKey)>(KV_TOK_FN_SM2_AGREE_GEN_KEY, slot_, session_,
                                                      cntA, agreement, Id(kIdB), Len(kIdB), &pubB_,
                                                      &tmpB, &kidA)),
              0u);
    const Bytes a = Encrypt(cntA, kidA);
    // Checked before the comparison so that two empty results cannot pass as equal keys.
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a, Encrypt(cntB_, kidB));

    // The agreement is used up; a second finish, or one without the peer's points, is refused.
    uint32_t again = 0;
    EXPECT_NE((Call<decltype(KvTokSm2KeyAgreeGenKey)>(KV_TOK_FN_SM2_AGREE_GEN_KEY, slot_, session_,
                                                      cntA, agreement, Id(kIdB), Len(kIdB), &pubB_,
                                                      &tmpB, &again)),
              0u);
    EXPECT_EQ((Call<decltype(KvTokSm2KeyAgreeGenKey)>(KV_TOK_FN_SM2_AGREE_GEN_KEY, slot_, session_,
                                                      cntA, agreement, Id(kIdB), Len(kIdB), nullptr,
                                                      &tmpB, &again)),
              KV_ERR_TOK_BAD_ARG);
}

TEST_F(COpsAgreeTest, ResponderMatchesAnOpenSslInitiator) {
    BlkAsymKeyTag pubA = {};
    BlkAsymKeyTag tmpA = {};
    // The test makes both of the initiator's key pairs itself, because InitiatorKey needs the
    // private scalars dA and rA.
    for (BlkAsymKeyTag* key : {&pubA, &tmpA}) {
        key->algorithm = KV_ASYM_SM2;
        key->keyLen = KV_SM2_KEY_LEN;
        ASSERT_EQ(KvSm2GenKey(key->sm2.d, key->sm2.x, key->sm2.y), 0u);
    }
    BlkAsymKeyTag tmpB = {};
    uint32_t kidB = 0;
    ASSERT_EQ(Respond(pubA, tmpA, &tmpB, &kidB), 0u);
    const Bytes key = InitiatorKey(pubA, tmpA, pubB_, tmpB, 16);
    // Encryption under the key computed by OpenSSL must match the token's, with padding off so
    // that one block stays 16 bytes.
    EXPECT_EQ(Encrypt(cntB_, kidB), Cipher(EVP_sm4_ecb(), true, false, key, {}, kBlock));
}

}  // namespace
}  // namespace KvOpsTest
