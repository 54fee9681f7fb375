// PIN verification, change and unblock through the slot client: the card's retry figures as
// the results and the PIN information report them, and arguments refused before the token is
// asked.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>
#include <vector>

#include "crypto/hash/KvHash.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "platform/os/KvOs.h"
#include "SlotPinFixture.h"
#include "slot/client/SlotClient.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotTest {
namespace {

using SlotPinVerifyTest = CSlotPinTest;
using Answers = std::vector<std::string>;
using Block = std::vector<uint8_t>;

// SM4 of whole blocks, without padding, as the token's proofs use it.
Block Sm4(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const Block& in) {
    // Whole blocks go in with padding off, so the output is exactly as long as the input and
    // EncryptUpdate delivers all of it; no final call is needed. A failed step yields an empty
    // block.
    Block out(in.size());
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool done =
        EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return done ? out : Block{};
}

TEST_F(SlotPinVerifyTest, WrongPinsCountDownBlockAndUnblock) {
    // isDefault starts at 7, a value the flag would not take, so the 0 expected below shows that
    // the call really wrote it.
    uint32_t max = 0, left = 0, isDefault = 7;
    // One wrong PIN out of ten tries leaves nine. The card says so in the last digit of 63C9, and
    // the result carries the same nine in its low bits.
    EXPECT_EQ(Verify("000000"), KV_ERR_PIN_WRONG_BASE | 9);
    EXPECT_EQ(CardAnswers("8018"), Answers{"63C9"});
    ASSERT_EQ(SlotCall_GetPinInfo(h_, KV_SLOT_PIN_USER, &max, &left, &isDefault), 0u);
    EXPECT_EQ(max, kTries);
    EXPECT_EQ(left, 9u);
    EXPECT_EQ(isDefault, 0u);

    // The right PIN fills the counter up again, from 9 back to 10.
    EXPECT_EQ(Verify(kPin), 0u);
    ASSERT_EQ(SlotCall_GetPinInfo(h_, KV_SLOT_PIN_USER, nullptr, &left, nullptr), 0u);
    EXPECT_EQ(left, kTries);
    // Empties the log, so that the next comparison sees only the commands sent after the counter
    // is set by hand.
    CardAnswers("");

    // The daemon lowers the counter to a single try, which saves nine wrong verifications.
    Ctl(std::string("tries ") + kPort + " user " + kApp + " 1");
    // The last try fails with zero left (63C0), which is still a wrong-PIN result. From the next
    // call on the card answers 6983, and even the right PIN is refused.
    EXPECT_EQ(Verify("000000"), KV_ERR_PIN_WRONG_BASE);
    EXPECT_EQ(Verify("000000"), KV_ERR_PIN_BLOCKED);
    EXPECT_EQ(Verify(kPin), KV_ERR_PIN_BLOCKED);
    // Three answers for three calls: an explicit verification of a blocked PIN still goes to the
    // card, and the refusal is the card's own.
    EXPECT_EQ(CardAnswers("8018"), (Answers{"63C0", "6983", "6983"}));
    ASSERT_EQ(SlotCall_GetPinInfo(h_, KV_SLOT_PIN_USER, nullptr, &left, nullptr), 0u);
    EXPECT_EQ(left, 0u);

    // A wrong administrator PIN costs a try of the administrator's counter, which goes from 10 to
    // 9, and leaves the user PIN blocked.
    EXPECT_EQ(SlotCall_UnblockPin(h_, Bytes("87654321"), 8, Bytes("24680"), 5),
              KV_ERR_PIN_WRONG_BASE | 9);
    EXPECT_EQ(CardAnswers("841A"), Answers{"63C9"});
    ASSERT_EQ(SlotCall_GetPinInfo(h_, KV_SLOT_PIN_ADMIN, &max, &left, nullptr), 0u);
    EXPECT_EQ(left, 9u);
    ASSERT_EQ(SlotCall_UnblockPin(h_, Bytes(kAdmin), Length(kAdmin), Bytes("24680"), 5), 0u);
    EXPECT_EQ(Verify("24680"), 0u);
    ASSERT_EQ(SlotCall_GetPinInfo(h_, KV_SLOT_PIN_USER, nullptr, &left, nullptr), 0u);
    EXPECT_EQ(left, kTries);
}

TEST_F(SlotPinVerifyTest, ChangeTakesTheOldPinAndLeavesTheNewOne) {
    // A wrong old PIN counts like a failed verification, so nine tries are left.
    EXPECT_EQ(SlotCall_ChangePin(h_, KV_SLOT_PIN_USER, Bytes("111111"), 6, Bytes("654321"), 6),
              KV_ERR_PIN_WRONG_BASE | 9);
    ASSERT_EQ(
        SlotCall_ChangePin(h_, KV_SLOT_PIN_USER, Bytes(kPin), Length(kPin), Bytes("654321"), 6),
        0u);
    // Both attempts reached the card as change commands, the old PIN being judged there and not by
    // a verification sent ahead.
    EXPECT_EQ(CardAnswers("8416"), (Answers{"63C9", "9000"}));
    // The result is nine and not eight: the accepted change filled the counter up after the failed
    // attempt above.
    EXPECT_EQ(Verify(kPin), KV_ERR_PIN_WRONG_BASE | 9);
    EXPECT_EQ(Verify("654321"), 0u);
    // A PIN in presented form is presented as it is.
    EXPECT_EQ(SlotCall_VerifyPin(h_, KV_SLOT_PIN_USER_PRESENTED, Bytes("654321"), 6), 0u);
}

TEST_F(SlotPinVerifyTest, DeviceKeyPinTakesTheBareSlot) {
    // The device key belongs to the token and not to an application, so these calls pass the slot
    // number alone, without the application part that h_ holds above its low byte.
    const char* devKey = "1234567812345678";
    EXPECT_EQ(SlotCall_VerifyPin(slot_, KV_SLOT_PIN_DEV_KEY, Bytes("8765432187654321"), 16),
              KV_ERR_PIN_WRONG_BASE | 9);
    EXPECT_EQ(SlotCall_VerifyPin(slot_, KV_SLOT_PIN_DEV_KEY, Bytes(devKey), 16), 0u);
    uint32_t left = 0;
    ASSERT_EQ(SlotCall_GetPinInfo(slot_, KV_SLOT_PIN_DEV_KEY, nullptr, &left, nullptr), 0u);
    EXPECT_EQ(left, kTries);
    // The log shows three commands for two verifications, so the count here is not simply one per
    // PIN presented.
    EXPECT_EQ(CardAnswers("8033"), (Answers{"63C9", "9000", "9000"}));
}

// Device authentication and the protected change of the device key answer the challenge that the
// token gave out in the call before (SKF_GenRandom, then SKF_DevAuth). The cache's window passing
// between the two calls sends nothing to the token ahead of the answer: its questions would make
// the token forget the challenge. The change needs the authentication, so the cases run in order.
TEST_F(SlotPinVerifyTest, DeviceKeyProofsAnswerTheChallengeOfTheCallBefore) {
    const uint8_t* key = Bytes("1234567812345678");
    const Block newKey(Bytes("8765432187654321"), Bytes("8765432187654321") + 16);
    const uint32_t slot = slot_;
    struct Case {
        // Each case names the leading bytes of the command its answer must send and computes that
        // answer from the fresh challenge.
        const char* what;
        const char* command;
        std::function<KvSlotRc(const Block& challengeIv)> answer;
    };
    const Case cases[] = {
        {"device authentication", "8010",
         [&](const Block& challengeIv) {
             // The proof is the challenge block enciphered under the current device key, a single
             // block of 16 bytes.
             const Block proof = Sm4(EVP_sm4_ecb(), key, nullptr, challengeIv);
             return SlotCall_VerifyPin(slot, KV_SLOT_PIN_DEV_AUTH_KEY, proof.data(),
                                       static_cast<uint32_t>(proof.size()));
         }},
        {"protected change of the device key", "8412",
         [&](const Block& challengeIv) {
             // The new key travels enciphered under the current one. A MAC over that ciphertext,
             // with the challenge as its initial vector, ties the change to this one challenge.
             Block change = Sm4(EVP_sm4_ecb(), key, nullptr, newKey);
             Block padded = change;
             // The ciphertext already fills a block, so the mark 0x80 and 15 zeros add a whole
             // second one: 16 + 1 + 15 = 32 bytes.
             padded.push_back(0x80);
             padded.resize(32, 0);
             const Block mac = Sm4(EVP_sm4_cbc(), key, challengeIv.data(), padded);
             // Only the first four bytes of the last CBC block are sent as the MAC, bytes 16 to 19
             // of 32, which makes the command data 16 + 4 = 20 bytes long.
             change.insert(change.end(), mac.end() - 16, mac.end() - 12);
             return SlotCall_ChangePin(slot, KV_SLOT_PIN_DEV_AUTH_KEY, nullptr, 0, change.data(),
                                       static_cast<uint32_t>(change.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The token supplies eight random bytes; the other eight stay zero and complete the
        // 16-byte block that both proofs use.
        Block challengeIv(16, 0);
        ASSERT_EQ(SlotCall_GenRand(slot_, challengeIv.data(), 8), 0u);
        // Dates the last confirmation one millisecond beyond the freshness window, so the cache
        // counts as stale without a wait. It has to happen after the challenge is fetched and
        // before it is answered.
        KvTokCacheTrustRecord(KvCtxTest::Ctx(slot_)->cache)->confirmedAt =
            KvOsGetTickCount64() - KV_TOK_FRESH_MS - 1;
        EXPECT_EQ(c.answer(challengeIv), 0u);
        EXPECT_EQ(CardAnswers(c.command), Answers{"9000"});
    }
}

// A remote service's unblock: the token hands out its key for one attempt, then takes the new
// PIN enciphered to that key together with the PIN's digest (computed here with OpenSSL).
TEST_F(SlotPinVerifyTest, RemoteUnblockSetsTheNewPinOnce) {
    // Caches the PIN, without which the check for a dropped record further down would prove
    // nothing.
    ASSERT_EQ(Verify(kPin), 0u);
    // One buffer serves both ways: the three request bytes go in, and paramLength gives the room
    // for the reply, then its length.
    uint8_t param[256] = {'r', 'e', 'q'};
    uint32_t paramLength = sizeof(param);
    ASSERT_EQ(SlotCall_GetRemoteAuthParamEx(h_, 1, param, 3, &paramLength), 0u);
    EXPECT_EQ(paramLength, 3u + 16u);
    EXPECT_EQ(param[0], 0xC0);

    const char* newPin = "13579";
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    // The digest covers the five characters of the PIN without the terminating zero.
    ASSERT_EQ(EVP_Digest(newPin, 5, digest, &digestLength, EVP_sm3(), nullptr), 1);
    const SlotRemoteUnblockRequest request{KV_TOK_REMOTE_KIND, KV_HASH_SM3, digest, digestLength};
    ASSERT_EQ(SlotCall_UnblockPinRemote(h_, &request, 1, Bytes(newPin), 5), 0u);
    // This check must precede the next successful verification, which would cache a PIN again.
    EXPECT_EQ(SlotCall_CachePinVerifyEx(h_, 0), KV_ERR_SLOT_NO_CACHED_PIN)
        << "the unblock dropped the cached PIN";
    EXPECT_EQ(Verify(kPin), KV_ERR_PIN_WRONG_BASE | 9);
    EXPECT_EQ(Verify(newPin), 0u);
    // The arguments are those that succeeded before, and no new parameters were fetched in
    // between, so only the used-up key can differ.
    EXPECT_NE(SlotCall_UnblockPinRemote(h_, &request, 1, Bytes(newPin), 5), 0u)
        << "the token's key served one attempt";
}

TEST_F(SlotPinVerifyTest, BadArgumentsNeverReachTheToken) {
    const uint8_t key37[37] = {};
    uint8_t data[64] = {};
    uint32_t length = sizeof(data);
    const SlotRemoteUnblockRequest unknownKind{5, 0, data, 4};
    const uint32_t h = h_;
    const uint32_t slot = slot_;
    // The call is kept as a function and run in the loop, so that each row's result and card log
    // are checked together.
    struct Case {
        const char* what;
        uint32_t expected;
        std::function<KvSlotRc()> call;
    };
    // Slot numbers 0 and 33 are reported as a missing device; the other rows are argument errors.
    const Case cases[] = {
        {"type above 18", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_VerifyPin(h, 19, Bytes(kPin), Length(kPin)); }},
        {"unknown type 8", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_VerifyPin(h, 8, Bytes(kPin), Length(kPin)); }},
        {"PIN without length", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_VerifyPin(h, 1, Bytes(kPin), 0); }},
        {"length without PIN", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_VerifyPin(h, 1, nullptr, 6); }},
        {"slot 0", KV_ERR_SLOT_NO_DEVICE,
         [&] { return SlotCall_VerifyPin(0, 1, Bytes(kPin), Length(kPin)); }},
        {"slot 33", KV_ERR_SLOT_NO_DEVICE,
         [&] { return SlotCall_GetPinInfo(33, 1, nullptr, nullptr, nullptr); }},
        {"device-authentication key of 37 bytes", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_ChangePin(slot, 4, nullptr, 0, key37, 37); }},
        {"device-authentication key with an old value", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_ChangePin(slot, 4, Bytes("1"), 1, key37, 16); }},
        {"change without the new PIN", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_ChangePin(h, 1, Bytes(kPin), Length(kPin), nullptr, 0); }},
        {"change of type 3", KV_ERR_SLOT_BAD_ARG,
         [&] {
             return SlotCall_ChangePin(h, 3, Bytes(kPin), Length(kPin), Bytes(kPin), Length(kPin));
         }},
        {"unblock without the administrator PIN", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_UnblockPin(h, nullptr, 0, Bytes(kPin), Length(kPin)); }},
        {"figures of type 3", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_GetPinInfo(h, 3, nullptr, nullptr, nullptr); }},
        {"remote request of an unknown kind", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_UnblockPinRemote(h, &unknownKind, 1, Bytes(kPin), Length(kPin)); }},
        {"remote unblock without a request", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_UnblockPinRemote(h, nullptr, 1, Bytes(kPin), Length(kPin)); }},
        {"remote parameters without a buffer", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_GetRemoteAuthParamEx(h, 1, nullptr, 0, &length); }},
        {"device-level remote parameters of an application", KV_ERR_SLOT_BAD_ARG,
         [&] { return SlotCall_GetRemoteAuthParamEx(h, 2, data, 0, &length); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        // An empty head matches every command, so even a harmless query sent before the refusal
        // would fail the row.
        EXPECT_EQ(CardAnswers(""), Answers{});
    }
}

TEST_F(SlotPinVerifyTest, LogoutEndsTheVerifiedStateAndTheCachedLogin) {
    for (const uint32_t mode : {KV_PIN_CACHE_PROCESS, KV_PIN_CACHE_SHARED}) {
        SCOPED_TRACE("store " + std::to_string(mode));
        // The mode is set before the verification, because that call writes the record to the
        // store then in force.
        profile_->pinCacheMode = mode;
        ASSERT_EQ(Verify(kPin), 0u);
        CardAnswers("");
        ASSERT_EQ(SlotCall_ClearSecureState(h_), 0u);
        EXPECT_EQ(CardAnswers("801C"), Answers{"9000"});
        // The logout has to drop the cached record as well, or this login would silently restore
        // the state just ended.
        EXPECT_EQ(SlotCall_CachePinVerifyEx(h_, 0), KV_ERR_SLOT_NO_CACHED_PIN);
    }
}

}  // namespace
}  // namespace KvSlotTest
