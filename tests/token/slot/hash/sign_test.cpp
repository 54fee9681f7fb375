// Signing a hash context's digest on the token and verifying signatures on the host, through
// the slot table, with OpenSSL on the other side: SM2 signatures over SM3(Z_A || data) with the
// default signer id, RSA signatures over SHA-256, digests set from outside signed unchanged.

#include <cstring>

#include "platform/base/KvResult.h"
#include "SlotKeyFixture.h"
#include "base/KvHooks.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "slot/hash/SlotHash.h"
#include "slot/hash/SlotHashCtx.h"

namespace KvSlotKeyTest {
namespace {

const Bytes kData = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'o', 'n', ' ',
                     't', 'h', 'e', ' ', 't', 'o', 'k', 'e', 'n'};

// Both hooks have to be set for the signing tests to run; those tests skip themselves otherwise,
// while the refusal test uses the same check to expect KV_ERR_NO_HOOK.
bool EditionSigns() {
    return KvSlotHooks.slots.sm2SignParams != nullptr &&
           KvSlotHooks.slots.signatureLength != nullptr;
}

class CSignTest : public CSlotKeyTest {
protected:
    // A finished context over data, fed in two parts.
    uint32_t Hashed(uint32_t code, const Bytes& data) {
        uint32_t h = 0;
        EXPECT_EQ(SlotCall_HashInit(slot_, code, &h), 0u);
        // The second part's length is found by subtraction, so an odd size loses no byte: the 19
        // bytes of kData go in as 9 and 10.
        const uint32_t half = uint32_t(data.size() / 2);
        EXPECT_EQ(SlotCall_HashData(h, data.data(), half, 0), 0u);
        EXPECT_EQ(SlotCall_HashData(h, data.data() + half, uint32_t(data.size()) - half, 1), 0u);
        return h;
    }
    // The first call has a null buffer and gives the signature's length, the second one signs.
    // Both use the same context, so the size query must leave it fit for signing.
    Bytes Sign(uint32_t cnt, uint32_t keySpec, uint32_t h) {
        uint32_t n = 0;
        EXPECT_EQ(SlotCall_CntSignHash(cnt, keySpec, h, nullptr, &n), 0u);
        Bytes sig(n);
        EXPECT_EQ(SlotCall_CntSignHash(cnt, keySpec, h, sig.data(), &n), 0u);
        sig.resize(n);
        return sig;
    }
};

// Checks the token's signature against the signer id and the raw data, then turns the direction
// round: a signature made with a host key is verified by the driver from the context's record.
TEST_F(CSignTest, Sm2SignatureCoversZOfTheSignerAndTheData) {
    if (!EditionSigns()) {
        GTEST_SKIP() << "the edition's signing hooks are not filled in this build";
    }
    BlkAsymKeyTag pub = {};
    const uint32_t cnt = Generate("sm2-sign", KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 256, &pub);
    ASSERT_NE(cnt, 0u);
    const uint32_t h = Hashed(KV_HASH_SM3, kData);
    uint32_t n = 0;
    ASSERT_EQ(SlotCall_CntSignHash(cnt, KV_SLOT_KEY_SIGNING, h, nullptr, &n), 0u);
    // An SM2 signature on a 256-bit curve is two 32-byte numbers, r and s, so 64 bytes.
    EXPECT_EQ(n, 64u);
    const Bytes sig = Sign(cnt, KV_SLOT_KEY_SIGNING, h);
    EXPECT_TRUE(VerifySm2(pub, kDefaultId, kData, sig));
    // The prepared context signs again over the same digest.
    EXPECT_TRUE(VerifySm2(pub, kDefaultId, kData, Sign(cnt, KV_SLOT_KEY_SIGNING, h)));

    // The context's record, as the driver's data verification reads it, names the same digest.
    CHostKey host;
    MakeSm2(&host);
    const Bytes hostSig = SignSm2(host, kDefaultId, kData);
    // A fresh context is used because h has already been through signing; this one has just been
    // hashed when its data type and record are read.
    const uint32_t v = Hashed(KV_HASH_SM3, kData);
    uint32_t type = 0;
    ASSERT_EQ(SlotCall_HashGetDataType(v, &type), 0u);
    EXPECT_EQ(type, KV_SLOT_DATA_TYPE_HASH);
    SlotDeviceLease lease;
    // The context is looked up on the leased device and its record is handed to the driver by
    // address, so the lease stays in scope until the verification has returned.
    ASSERT_EQ(lease.Acquire(KvSlotId{slot_}), 0u);
    const SlotHashCtx* ctx = SlotHashCtxFind(lease.get(), v);
    ASSERT_NE(ctx, nullptr);
    const BlkAsymKeyTag hostPub = host.Public();
    EXPECT_EQ(SLOT_DRIVER(lease.get(), KvTokVerifySignData, KV_TOK_FN_VERIFY_SIGN_DATA, slot_,
                          &hostPub, &ctx->record, hostSig.data(), uint32_t(hostSig.size())),
              0u);
}

TEST_F(CSignTest, RsaSignatureOverSha256) {
    if (!EditionSigns()) {
        GTEST_SKIP() << "the edition's signing hooks are not filled in this build";
    }
    BlkAsymKeyTag pub = {};
    const uint32_t cnt = Generate("rsa-sign", KV_SLOT_KEY_SIGNING, KV_ASYM_RSA, 2048, &pub);
    ASSERT_NE(cnt, 0u);
    const uint32_t h = Hashed(KV_HASH_SHA256, kData);
    const Bytes sig = Sign(cnt, KV_SLOT_KEY_SIGNING, h);
    // The signature is as long as the modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(VerifyRsa(pub, EVP_sha256(), kData, sig));
    // One byte short of the 256 needed. The refusal here is KV_ERR_SLOT_BAD_ARG, unlike the
    // small-buffer error of SlotCall_HashGetValue, but n still comes back as the size needed.
    Bytes small(255);
    uint32_t n = 255;
    EXPECT_EQ(SlotCall_CntSignHash(cnt, KV_SLOT_KEY_SIGNING, h, small.data(), &n),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(n, 256u);
}

// A digest set from outside is signed as it is: no Z value goes before it.
TEST_F(CSignTest, DigestSetFromOutsideIsSignedUnchanged) {
    if (!EditionSigns()) {
        GTEST_SKIP() << "the edition's signing hooks are not filled in this build";
    }
    BlkAsymKeyTag pub = {};
    const uint32_t cnt = Generate("set-sign", KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 256, &pub);
    ASSERT_NE(cnt, 0u);
    Bytes digest(32);
    unsigned int dn = 0;
    // This is plain SM3 over the data, with no Z value in front. The signature is therefore
    // checked against the digest itself with VerifySm2Digest; VerifySm2, which is given the signer
    // id and the data, would not fit.
    EVP_Digest(kData.data(), kData.size(), digest.data(), &dn, EVP_sm3(), nullptr);
    uint32_t h = 0;
    ASSERT_EQ(SlotCall_HashInit(slot_, KV_HASH_SM3, &h), 0u);
    ASSERT_EQ(SlotCall_HashSetValue(h, digest.data()), 0u);
    EXPECT_TRUE(VerifySm2Digest(pub, digest, Sign(cnt, KV_SLOT_KEY_SIGNING, h)));
}

// Each signature made on the host must pass, and must fail both when one of its bits is flipped
// and when it is held against the hash of other data.
TEST_F(CSignTest, VerifiesOpenSslSignatures) {
    if (!EditionSigns()) {
        GTEST_SKIP() << "the edition's signing hooks are not filled in this build";
    }
    CHostKey rsa;
    MakeRsa(2048, &rsa);
    CHostKey sm2;
    MakeSm2(&sm2);
    struct Case {
        const char* name;
        uint32_t code;
        const CHostKey* key;
        Bytes sig;
    };
    // The SM2 entry has to stay at index 1: the compact-record check after the loop takes its
    // signature from cases[1] and its public key from sm2.
    const Case cases[] = {
        {"RSA", KV_HASH_SHA256, &rsa, SignRsa(rsa, EVP_sha256(), kData)},
        {"SM2", KV_HASH_SM3, &sm2, SignSm2(sm2, kDefaultId, kData)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlkAsymKeyTag pub = c.key->Public();
        const uint32_t h = Hashed(c.code, kData);
        EXPECT_EQ(SlotCall_VerifySignHash2(slot_, &pub, h, c.sig.data(), uint32_t(c.sig.size())),
                  0u);
        Bytes bad = c.sig;
        // Flips the lowest bit of the middle byte and keeps the length, so the refusal comes from
        // the signature's value and not from its size. For the 256-byte RSA signature this is byte
        // 128.
        bad[bad.size() / 2] ^= 0x01;
        EXPECT_NE(SlotCall_VerifySignHash2(slot_, &pub, h, bad.data(), uint32_t(bad.size())), 0u);
        // The same data without its last byte gives another digest, for which the untouched
        // signature must not pass.
        const uint32_t other = Hashed(c.code, Bytes(kData.begin(), kData.end() - 1));
        EXPECT_NE(
            SlotCall_VerifySignHash2(slot_, &pub, other, c.sig.data(), uint32_t(c.sig.size())), 0u);
    }
    // The older entry takes the compact record.
    BlkAsymKeyCompactTag compact = {};
    const BlkAsymKeyTag pub = sm2.Public();
    ASSERT_EQ(SlotKeyFullToCompact(&pub, &compact), 0u);
    const uint32_t h = Hashed(KV_HASH_SM3, kData);
    // Fetches the function from the slot table by its id, with the type taken from the
    // declaration, and passes the compact form of the same public key.
    EXPECT_EQ(Entry<decltype(SlotVerifySignHash)>(SlotFnId::VerifySignHash)(
                  slot_, &compact, h, cases[1].sig.data(), uint32_t(cases[1].sig.size())),
              0u);
}

TEST_F(CSignTest, RefusesContextsAndSidesThatCannotSign) {
    BlkAsymKeyTag pub = {};
    const uint32_t cnt = Generate("refuse", KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 256, &pub);
    ASSERT_NE(cnt, 0u);
    uint32_t h = 0;
    ASSERT_EQ(SlotCall_HashInit(slot_, KV_HASH_SM3, &h), 0u);
    // The final flag is 0, so the context holds all the data but is still open. The refusals that
    // follow depend on that.
    ASSERT_EQ(SlotCall_HashData(h, kData.data(), uint32_t(kData.size()), 0), 0u);
    uint32_t n = 64;
    Bytes sig(64);
    EXPECT_EQ(SlotCall_CntSignHash(cnt, KV_SLOT_KEY_SIGNING, h, sig.data(), &n),
              KV_ERR_SLOT_HASH_OPEN);
    // The container was generated with a signing pair and no exchange pair. The context is still
    // open here, yet the missing key is what gets reported, so the order of the checks in the
    // signing call matters to this test.
    EXPECT_EQ(SlotCall_CntSignHash(cnt, KV_SLOT_KEY_EXCHANGE, h, sig.data(), &n),
              KV_ERR_SLOT_NO_KEY_PAIR);
    EXPECT_EQ(SlotCall_CntSignHash(cnt, 0, h, sig.data(), &n), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntSignHash(cnt, KV_SLOT_KEY_SIGNING, h, sig.data(), nullptr),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntSignHash(cnt, KV_SLOT_KEY_SIGNING, h + 1, sig.data(), &n),
              KV_ERR_SLOT_BAD_HANDLE);
    EXPECT_EQ(SlotCall_VerifySignHash2(slot_, &pub, h, nullptr, 64), KV_ERR_SLOT_BAD_ARG);
    // Closes the context, as the next signing call would otherwise stop at KV_ERR_SLOT_HASH_OPEN
    // and not get as far as the missing hooks.
    ASSERT_EQ(SlotCall_HashData(h, nullptr, 0, 1), 0u);
    if (!EditionSigns()) {
        // Without the edition's signing parameters a context with data cannot be signed.
        EXPECT_EQ(SlotCall_CntSignHash(cnt, KV_SLOT_KEY_SIGNING, h, sig.data(), &n),
                  KV_ERR_NO_HOOK);
    }
}

}  // namespace
}  // namespace KvSlotKeyTest
