// Key pairs through the slot table: generation on the token, plain import of OpenSSL's key
// pairs, public-key reads in both record forms, and the asymmetric ciphers checked with OpenSSL.

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstring>

#include "platform/base/KvResult.h"
#include "SlotKeyFixture.h"
#include "base/KvEditionProfile.h"
#include "slot/client/SlotClient.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotKeyTest {
namespace {

using CKeyPairTest = CSlotKeyTest;

// Each case generates a pair in a container of its own and rebuilds the returned public record as
// an OpenSSL key, so a wrong size, modulus or curve point shows up outside the token's own code.
TEST_F(CKeyPairTest, GeneratesKeyPairsOpenSslAccepts) {
    struct Case {
        uint32_t keySpec, algorithm, bits;
    };
    const Case cases[] = {{KV_SLOT_KEY_SIGNING, KV_ASYM_RSA, 1024},
                          {KV_SLOT_KEY_EXCHANGE, KV_ASYM_RSA, 2048},
                          {KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 256}};
    // Numbers the container names gen0, gen1 and gen2, so the two signing cases do not meet in one
    // container.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BlkAsymKeyTag pub = {};
        const uint32_t cnt =
            Generate("gen" + std::to_string(n++), c.keySpec, c.algorithm, c.bits, &pub);
        ASSERT_NE(cnt, 0u);
        EXPECT_EQ(pub.algorithm, c.algorithm);
        // The record counts bytes while the request counts bits: 128 for RSA 1024, 256 for RSA
        // 2048, 32 for SM2.
        EXPECT_EQ(pub.keyLen * 8, c.bits);
        PKey pkey =
            c.algorithm == KV_ASYM_RSA ? KvOpsTest::RsaPublic(pub) : KvOpsTest::Sm2Public(pub);
        ASSERT_NE(pkey, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(pkey.get()), static_cast<int>(c.bits));
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(
            EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
        // OpenSSL answers 1 only for a key that passes; 0 and negative values both mean failure,
        // so the result is compared with 1 and not just tested for non-zero.
        EXPECT_EQ(EVP_PKEY_public_check(check.get()), 1);

        // The older entry hands out the same key in the compact record.
        BlkAsymKeyCompactTag compact = {};
        ASSERT_EQ(
            Entry<decltype(SlotCntReadPubKey)>(SlotFnId::CntReadPubKey)(cnt, c.keySpec, &compact),
            0u);
        EXPECT_EQ(compact.keyLen, pub.keyLen);
        if (c.algorithm == KV_ASYM_RSA) {
            EXPECT_EQ(memcmp(compact.rsa.n, pub.rsa.n, pub.keyLen), 0);
        } else {
            EXPECT_EQ(memcmp(compact.sm2.x, pub.sm2.x, 64), 0);
        }
    }
}

// With the edition's key-generation notice switched on, a notice that cannot be shown (no UI
// service program for this test's product) stops the generation before the token makes a key.
TEST_F(CKeyPairTest, NoticeThatCannotBeShownStopsTheGeneration) {
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    // The profile is changed in place through the pointer, so the old value is kept and put back
    // once the generation has been tried.
    const uint32_t saved = profile->keyGenNotice;
    profile->keyGenNotice = 1;
    const uint32_t cnt = NewContainer("notice");
    ASSERT_NE(cnt, 0u);
    EXPECT_EQ(SlotCall_CntGenKey(cnt, KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 256, 0),
              KV_ERR_SLOT_UI_FAILED);
    profile->keyGenNotice = saved;
    BlkAsymKeyTag pub = {};
    // The error code alone would not show that the token was left untouched. Reading the public
    // key must fail too, with whatever code, because no pair was made in the container.
    EXPECT_NE(SlotCall_CntReadPubKey2(cnt, KV_SLOT_KEY_SIGNING, &pub), 0u);
}

TEST_F(CKeyPairTest, RefusesBadGenerationArguments) {
    const uint32_t cnt = NewContainer("bad-gen");
    ASSERT_NE(cnt, 0u);
    // Each call in this test spoils one argument and keeps the others usable, so the code returned
    // belongs to that argument. Here it is the RSA size, next the SM2 size, then the key spec.
    EXPECT_EQ(SlotCall_CntGenKey(cnt, KV_SLOT_KEY_SIGNING, KV_ASYM_RSA, 1536, 0),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntGenKey(cnt, KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 512, 0),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntGenKey(cnt, 3, KV_ASYM_SM2, 256, 0), KV_ERR_SLOT_BAD_ARG);
    // The low byte of a container handle is its slot number, and slots run from 1 to 32. Swapping
    // in 33 turns a handle such as 0x00010203 into 0x00010221, which is answered as a missing
    // device and not as a bad argument.
    EXPECT_EQ(SlotCall_CntGenKey((cnt & 0xFFFFFF00) | 33, KV_SLOT_KEY_SIGNING, KV_ASYM_SM2, 256, 0),
              KV_ERR_SLOT_NO_DEVICE);
    BlkAsymKeyTag key = {};
    EXPECT_EQ(SlotCall_GenTempAsymKey2(slot_, KV_ASYM_SM2, 256, &key), KV_ERR_NOT_SUPPORTED);
    BlkAsymKeyCompactTag compact = {};
    // 4096 bits make a 512-byte modulus, for which the compact record has no form, so this older
    // entry answers bad argument where the call above answers not supported.
    EXPECT_EQ(Entry<decltype(SlotGenTempAsymKey)>(SlotFnId::GenTempAsymKey)(slot_, KV_ASYM_RSA,
                                                                            4096, &compact),
              KV_ERR_SLOT_BAD_ARG);
}

TEST_F(CKeyPairTest, ImportedRsaKeyDecryptsOpenSslCipherText) {
    CHostKey host;
    MakeRsa(2048, &host);
    const uint32_t cnt = Import("rsa-import", host);
    ASSERT_NE(cnt, 0u);
    BlkAsymKeyTag pub = {};
    ASSERT_EQ(SlotCall_CntReadPubKey2(cnt, KV_SLOT_KEY_EXCHANGE, &pub), 0u);
    EXPECT_EQ(memcmp(pub.rsa.n, host.record.rsa.n, 256), 0);

    const Bytes plain = {'s', 'l', 'o', 't', ' ', 'l', 'a', 'y', 'e', 'r'};
    const Bytes cipher = KvOpsTest::RsaEncrypt(pub, plain);
    Bytes out(256);
    uint32_t n = 0;
    // A null output buffer asks for the size only. The answer is the exact 10 bytes left once the
    // padding is gone, not the 256 bytes of the modulus.
    EXPECT_EQ(SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, 0, cipher.data(), uint32_t(cipher.size()),
                              nullptr, &n),
              0u);
    EXPECT_EQ(n, plain.size());
    // The length goes in as the buffer's capacity and comes back as the bytes written, so it is
    // set again before each call.
    n = uint32_t(out.size());
    ASSERT_EQ(SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, 0, cipher.data(), uint32_t(cipher.size()),
                              out.data(), &n),
              0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain);

    // The raw form keeps the PKCS#1 block.
    n = uint32_t(out.size());
    ASSERT_EQ(SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, KV_SLOT_ASYM_RAW, cipher.data(),
                              uint32_t(cipher.size()), out.data(), &n),
              0u);
    ASSERT_EQ(n, 256u);
    // The block is 00 02, non-zero padding, a 00 separator and the data. With 10 data bytes in 256
    // the padding takes 243, and the text sits at offsets 246 to 255.
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.end() - plain.size()));

    // What the host encrypts to the container key, OpenSSL decrypts with the private key.
    Bytes enc(256);
    n = uint32_t(enc.size());
    ASSERT_EQ(SlotCall_CntEnc(cnt, KV_SLOT_KEY_EXCHANGE, 0, plain.data(), uint32_t(plain.size()),
                              enc.data(), &n),
              0u);
    enc.resize(n);
    EXPECT_EQ(RsaDecrypt(host, enc), plain);

    // The cipher text and key are the ones that decrypted above, so only the flag 0x100 here, and
    // the key spec 0 in the next call, can cause the refusal.
    EXPECT_EQ(SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, 0x100, cipher.data(),
                              uint32_t(cipher.size()), out.data(), &n),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_CntDec(cnt, 0, 0, cipher.data(), uint32_t(cipher.size()), out.data(), &n),
              KV_ERR_SLOT_BAD_ARG);
}

TEST_F(CKeyPairTest, ImportedSm2KeyMeetsOpenSslBothWays) {
    CHostKey host;
    MakeSm2(&host);
    const uint32_t cnt = Import("sm2-import", host);
    ASSERT_NE(cnt, 0u);
    const BlkAsymKeyTag pub = host.Public();
    const Bytes plain(40, 0x6B);

    Bytes out(256);
    uint32_t n = uint32_t(out.size());
    const Bytes cipher = Sm2Encrypt(pub, plain);
    // The raw form adds 96 bytes to the text: 32 each for x and y of the point and 32 for the
    // hash, so 40 bytes become 136.
    ASSERT_EQ(cipher.size(), plain.size() + 96);
    ASSERT_EQ(SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, KV_SLOT_ASYM_SM2_FORM, cipher.data(),
                              uint32_t(cipher.size()), out.data(), &n),
              0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain);

    Bytes enc(256);
    n = uint32_t(enc.size());
    ASSERT_EQ(SlotCall_CntEnc(cnt, KV_SLOT_KEY_EXCHANGE, KV_SLOT_ASYM_SM2_FORM, plain.data(),
                              uint32_t(plain.size()), enc.data(), &n),
              0u);
    enc.resize(n);
    EXPECT_EQ(Sm2Decrypt(host, enc), plain);
}

// Cipher text in the older C1 C2 C3 order: the token refuses it, the slot layer reorders it and
// logs in with the cached PIN before it tries again; without a cached PIN the login's failure
// is the answer, and "not logged in" from the token is passed on without the recovery.
TEST_F(CKeyPairTest, Sm2DecryptionRecoversTheOlderOrderWithTheCachedPin) {
    CHostKey host;
    MakeSm2(&host);
    const uint32_t cnt = Import("sm2-order", host);
    ASSERT_NE(cnt, 0u);
    const Bytes plain(33, 0x21);
    const Bytes cipher = Sm2Encrypt(host.Public(), plain);
    // Both orders hold the same 129 bytes (33 + 96) with the hash in another place, so the length
    // cannot tell them apart.
    const Bytes older = C1C2C3(cipher);
    Bytes out(256);
    uint32_t n = uint32_t(out.size());
    // Restores the capacity before each attempt, since a call may overwrite it. The result stays
    // in out and n for the comparison at the end.
    auto decrypt = [&](const Bytes& in) {
        n = uint32_t(out.size());
        return SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, KV_SLOT_ASYM_SM2_FORM, in.data(),
                               uint32_t(in.size()), out.data(), &n);
    };
    const auto* pin = reinterpret_cast<const uint8_t*>(kUserPin);
    const auto pinLen = uint32_t(strlen(kUserPin));
    ASSERT_EQ(SlotCall_ClearSecureState(app_), 0u);  // logged out, nothing cached
    EXPECT_EQ(decrypt(cipher), KV_ERR_SLOT_NOT_LOGGED_IN);
    EXPECT_EQ(decrypt(older), KV_ERR_SLOT_NOT_LOGGED_IN);
    ASSERT_EQ(SlotCall_VerifyPin(app_, KV_SLOT_PIN_USER, pin, pinLen), 0u);
    // Clearing after the login drops only the cached PIN. The token is still logged in, so the
    // next answer is about the missing PIN and not about the login.
    ASSERT_EQ(SlotCall_CachePinClr(app_), 0u);
    EXPECT_EQ(decrypt(older), KV_ERR_SLOT_NO_CACHED_PIN);
    ASSERT_EQ(SlotCall_CachePinSet(app_, pin, pinLen), 0u);
    ASSERT_EQ(decrypt(older), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain);
}

TEST_F(CKeyPairTest, CompactWritesCarryTheKeyWhole) {
    CHostKey host;
    MakeRsa(1024, &host);
    BlkAsymKeyCompactTag compact = {};
    // The key goes through the compact record into the container, and the test then decrypts what
    // OpenSSL encrypted to the host's public key. That works only if the private parts survived
    // the conversion and the write.
    ASSERT_EQ(SlotKeyFullToCompact(&host.record, &compact), 0u);
    const uint32_t cnt = NewContainer("compact");
    ASSERT_NE(cnt, 0u);
    ASSERT_EQ(Entry<decltype(SlotCntWritePriKey)>(SlotFnId::CntWritePriKey)(
                  cnt, KV_SLOT_KEY_EXCHANGE, &compact),
              0u);
    const Bytes plain = {1, 2, 3, 4, 5};
    const Bytes cipher = KvOpsTest::RsaEncrypt(host.Public(), plain);
    Bytes out(128);
    uint32_t n = uint32_t(out.size());
    ASSERT_EQ(SlotCall_CntDec(cnt, KV_SLOT_KEY_EXCHANGE, 0, cipher.data(), uint32_t(cipher.size()),
                              out.data(), &n),
              0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain);

    // A 4,096-bit key has no compact form.
    BlkAsymKeyTag big = {};
    // Algorithm and length are enough for the refusal; the key fields stay zero.
    big.algorithm = KV_ASYM_RSA;
    big.keyLen = 512;
    EXPECT_EQ(SlotKeyFullToCompact(&big, &compact), KV_ERR_SLOT_BAD_ARG);
}

TEST_F(CKeyPairTest, EntriesTheDriverLacksAnswerNotSupported) {
    const uint32_t cnt = NewContainer("lacking");
    ASSERT_NE(cnt, 0u);
    uint32_t result = 0;
    EXPECT_EQ(SlotCall_CntCheckKeypairMatch(cnt, KV_SLOT_KEY_SIGNING, &result),
              KV_ERR_SLOT_NOT_SUPPORTED);
    // A first word of 1 gets as far as the entry the driver lacks. With 2 the answer changes to
    // bad argument, so the request is checked before the driver's support matters.
    uint32_t request[4] = {1, 0, 0, 0};
    EXPECT_EQ(SlotCall_CntGetDevSignature(cnt, KV_SLOT_KEY_SIGNING, request),
              KV_ERR_SLOT_NOT_SUPPORTED);
    request[0] = 2;
    EXPECT_EQ(SlotCall_CntGetDevSignature(cnt, KV_SLOT_KEY_SIGNING, request), KV_ERR_SLOT_BAD_ARG);
    uint32_t kind = 13;
    uint32_t length = 0;
    EXPECT_EQ(SlotCall_CntReadEncryptedPubKey(cnt, &kind, 1, nullptr, &length),
              KV_ERR_SLOT_BAD_ARG);
}

}  // namespace
}  // namespace KvSlotKeyTest
