// SM2 key agreement (GM/T 0003) through the slot table, with OpenSSL computing the other side:
// the token as responder in one step, and as initiator in two.

#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "SlotKeyFixture.h"

namespace KvSlotKeyTest {
namespace {

const std::string kIdA = "initiator@slot";
const std::string kIdB = "responder@slot";
// Exactly one SM4 block, so ECB can encipher it without padding.
const Bytes kBlock(16, 0xA5);
constexpr uint32_t kCallerValue = 1;  // what callers pass in the unread argument

const uint8_t* Id(const std::string& id) {
    return reinterpret_cast<const uint8_t*>(id.data());
}
uint32_t Len(const std::string& id) {
    return uint32_t(id.size());
}

// One SM4 block enciphered on the token with a session key.
Bytes EncryptBlock(uint64_t key) {
    // A session key is known to the test only by its handle, so the tests compare what it
    // enciphers with what OpenSSL enciphers under its own result. Equal blocks show that both
    // sides derived the same key.
    SlotCipherParams p = {};
    p.symmAlg = KV_SYMM_SM4;
    p.encrypt = 1;
    p.mode = KV_SLOT_CIPHER_ECB;
    EXPECT_EQ(SlotCall_SKeyOperationInit(key, &p), 0u);
    Bytes out(32);
    uint32_t n = uint32_t(out.size());
    EXPECT_EQ(SlotCall_SKeyOperationUpdate(key, kBlock.data(), 16, out.data(), &n), 0u);
    // Each call takes the room in its length argument and leaves the bytes written. Adding both
    // counts gives the right result whether the block comes out of the update or the final call.
    uint32_t rest = uint32_t(out.size() - n);
    EXPECT_EQ(SlotCall_SKeyOperationFinal(key, out.data() + n, &rest), 0u);
    out.resize(n + rest);
    return out;
}

class CAgreeTest : public CSlotKeyTest {
protected:
    void SetUp() override {
        CSlotKeyTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Only the public half reaches own_; the private key is used through the container handle.
        // That is why AgreedKey is always called from the OpenSSL side, whose records hold private
        // parts.
        cnt_ = Generate("agree", KV_SLOT_KEY_EXCHANGE, KV_ASYM_SM2, 256, &own_);
        ASSERT_NE(cnt_, 0u);
        MakeSm2(&peer_);
        MakeSm2(&peerTemp_);
    }
    // What OpenSSL enciphers with the key it computed for its side.
    static Bytes PeerBlock(const Bytes& key) {
        return KvOpsTest::Cipher(EVP_sm4_ecb(), true, false, key, {}, kBlock);
    }
    uint32_t cnt_ = 0;
    BlkAsymKeyTag own_ = {};
    CHostKey peer_;
    CHostKey peerTemp_;
};

TEST_F(CAgreeTest, TokenRespondsToAnOpenSslInitiator) {
    const BlkAsymKeyTag peerPub = peer_.Public();
    const BlkAsymKeyTag peerTempPub = peerTemp_.Public();
    BlkAsymKeyTag ownTemp = {};
    uint64_t key = 0;
    ASSERT_EQ(SlotCall_Sm2KeyAgreeGenDataAndKey(cnt_, kCallerValue, KV_SYMM_SM4, KV_SLOT_CIPHER_ECB,
                                                Id(kIdA), Len(kIdA), Id(kIdB), Len(kIdB), &peerPub,
                                                &peerTempPub, &ownTemp, &key),
              0u);
    // The low 32 bits of the key handle repeat the container handle.
    EXPECT_EQ(key & 0xFFFFFFFF, cnt_);
    // OpenSSL is the initiator, so its id and static key come first in the Z order, and the
    // token's come second. The length 16 is an SM4 key.
    const Bytes agreed = AgreedKey(peer_.record, peerTemp_.record, own_, ownTemp, kIdA,
                                   peer_.record, kIdB, own_, 16);
    EXPECT_EQ(EncryptBlock(key), PeerBlock(agreed));
}

TEST_F(CAgreeTest, TokenInitiatesWithAnOpenSslResponder) {
    BlkAsymKeyTag ownTemp = {};
    uint64_t agreement = 0;
    // The first step needs nothing from the peer: it yields the token's temporary public key and a
    // handle that the second step takes up again together with the peer's id and keys.
    ASSERT_EQ(SlotCall_Sm2KeyAgreeGenData(cnt_, kCallerValue, KV_SYMM_SM4, KV_SLOT_CIPHER_ECB,
                                          Id(kIdA), Len(kIdA), &ownTemp, &agreement),
              0u);
    EXPECT_EQ(agreement & 0xFFFFFFFF, cnt_);
    const BlkAsymKeyTag peerPub = peer_.Public();
    const BlkAsymKeyTag peerTempPub = peerTemp_.Public();
    uint64_t key = 0;
    ASSERT_EQ(
        SlotCall_Sm2KeyAgreeGenKey(agreement, Id(kIdB), Len(kIdB), &peerPub, &peerTempPub, &key),
        0u);
    EXPECT_EQ(key & 0xFFFFFFFF, cnt_);
    // The arithmetic is still OpenSSL's side, but the token now initiates, so own_ moves to the
    // first Z and the peer to the second. Swapping them would give a different key.
    const Bytes agreed = AgreedKey(peer_.record, peerTemp_.record, own_, ownTemp, kIdA, own_, kIdB,
                                   peer_.record, 16);
    EXPECT_EQ(EncryptBlock(key), PeerBlock(agreed));
}

TEST_F(CAgreeTest, RefusesMissingParts) {
    BlkAsymKeyTag temp = {};
    uint64_t handle = 0;
    // The refusals cover an algorithm code of 3, a missing initiator id, and a missing temporary
    // key of the peer in the one-step call and in the second step.
    EXPECT_EQ(SlotCall_Sm2KeyAgreeGenData(cnt_, kCallerValue, 3, KV_SLOT_CIPHER_ECB, Id(kIdA),
                                          Len(kIdA), &temp, &handle),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_Sm2KeyAgreeGenData(cnt_, kCallerValue, KV_SYMM_SM4, KV_SLOT_CIPHER_ECB,
                                          nullptr, 0, &temp, &handle),
              KV_ERR_SLOT_BAD_ARG);
    const BlkAsymKeyTag peerPub = peer_.Public();
    EXPECT_EQ(SlotCall_Sm2KeyAgreeGenDataAndKey(cnt_, kCallerValue, KV_SYMM_SM4, KV_SLOT_CIPHER_ECB,
                                                Id(kIdA), Len(kIdA), Id(kIdB), Len(kIdB), &peerPub,
                                                nullptr, &temp, &handle),
              KV_ERR_SLOT_BAD_ARG);
    // The handle passed here is the bare container handle, with its upper 32 bits zero, and not
    // one returned by the first step.
    EXPECT_EQ(
        SlotCall_Sm2KeyAgreeGenKey(uint64_t{cnt_}, Id(kIdB), Len(kIdB), &peerPub, nullptr, &handle),
        KV_ERR_SLOT_BAD_ARG);
}

}  // namespace
}  // namespace KvSlotKeyTest
