// Enveloped key-pair import through the slot table: an SM2 key pair of OpenSSL's, its private
// key enciphered under a session key that travels SM2-encrypted to the container's signing key,
// in both cipher-text orders; the imported pair then decrypts what OpenSSL encrypts to it.

#include <openssl/rand.h>

#include "platform/base/KvResult.h"
#include "SlotKeyFixture.h"

namespace KvSlotKeyTest {
namespace {

constexpr uint32_t kSm4Ecb = 8;  // symmetric code of an envelope under SM4 in ECB mode

using CEnvelopeTest = CSlotKeyTest;

TEST_F(CEnvelopeTest, Sm2KeyPairArrivesWrappedInEitherOrder) {
    int n = 0;
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "C1 C2 C3" : "C1 C3 C2");
        BlkAsymKeyTag wrapper = {};
        const uint32_t cnt =
            Generate("env" + std::to_string(n++), KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 256, &wrapper);
        ASSERT_NE(cnt, 0u);
        CHostKey host;
        MakeSm2(&host);
        Bytes sessionKey(16);
        ASSERT_EQ(RAND_bytes(sessionKey.data(), 16), 1);
        const Bytes wrapped = Sm2Encrypt(wrapper, sessionKey);
        const Bytes sent = older ? C1C2C3(wrapped) : wrapped;
        const Bytes priv = KvOpsTest::Cipher(EVP_sm4_ecb(), true, false, sessionKey, {},
                                             Bytes(host.record.sm2.d, host.record.sm2.d + 32));
        const SlotEnvKeyRecord env = {kSm4Ecb,
                                      KV_SLOT_ENV_KEY_SM2,
                                      sent.data(),
                                      uint32_t(sent.size()),
                                      priv.data(),
                                      uint32_t(priv.size()),
                                      0};
        const BlkAsymKeyTag pub = host.Public();
        ASSERT_EQ(SlotCall_CntEnvImportAsymKey2(cnt, KV_SLOT_KEY_EXCHANGE, 0, &env, &pub), 0u);

        const Bytes plain(20, 0x5E);
        const Bytes cipher = Sm2Encrypt(pub, plain);
        Bytes out(128);
        uint32_t outLen = uint32_t(out.size());
        ASSERT_EQ(SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, KV_SLOT_ASYM_SM2_FORM, cipher.data(),
                                  uint32_t(cipher.size()), out.data(), &outLen),
                  0u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), plain);
    }
}

TEST_F(CEnvelopeTest, RefusesBadEnvelopeArguments) {
    const uint32_t cnt = NewContainer("env-bad");
    ASSERT_NE(cnt, 0u);
    const Bytes part(112, 1);
    const SlotEnvKeyRecord env = {kSm4Ecb, KV_SLOT_ENV_KEY_SM2, part.data(), 112, part.data(), 32,
                                  0};
    EXPECT_EQ(SlotCall_CntEnvImportAsymKey2(cnt, KV_SLOT_KEY_EXCHANGE, 3, &env, nullptr),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntEnvImportAsymKey2(cnt, 0, 0, &env, nullptr), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntEnvImportAsymKey2(cnt, KV_SLOT_KEY_EXCHANGE, 0, nullptr, nullptr),
              KV_ERR_SLOT_BAD_ARG);
    // The older entries take the compact key; a 4,096-bit RSA key has none.
    BlkAsymKeyCompactTag compact = {};
    compact.algorithm = KV_ASYM_RSA;
    compact.keyLen = 512;
    EXPECT_EQ(Entry<decltype(SlotCntEnvImportAsymKey)>(SlotFnId::CntEnvImportAsymKey)(cnt, 0, &env,
                                                                                      &compact),
              KV_ERR_SLOT_BAD_ARG);
}

}  // namespace
}  // namespace KvSlotKeyTest
