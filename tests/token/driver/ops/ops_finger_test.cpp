// Fingerprint flows through the driver table, with the UI switched off (the wait runs the
// device polls alone) and touches of the virtual sensor from a second thread.

#include <strings.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "OpsFixture.h"
#include "base/KvEditionProfile.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/pin/KvTokPin.h"
#include "uiclient/UiRequests.h"

namespace KvOpsTest {
namespace {

// Touches the sensor once an operation waits for it; gives up after a generous bound.
class CToucher {
public:
    // Starts the thread at once with its own copies of the touch list and the daemon pointer. The
    // daemon must outlive this object. Touches are offered in order, and those the daemon reports
    // as taken are counted.
    CToucher(KvSim::CKvSimDaemonProcess* daemon, std::vector<std::string> touches)
        : thread_([this, daemon, touches] {
              for (const std::string& touch : touches) {
                  touched_ += daemon->CtlOnceTaken("finger 1-2 " + touch, 60000, &stop_) ? 1 : 0;
              }
          }) {}
    ~CToucher() {
        // Set before joining, so that the wait for a touch nobody takes can end before its bound.
        stop_ = true;
        thread_.join();
    }
    // Waits for the touches to finish and returns how many were taken. An empty thread takes the
    // old one's place because the destructor joins again, and joining a thread that was already
    // joined would throw.
    int Join() {
        thread_.join();
        thread_ = std::thread([] {});
        return touched_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> touched_{0};
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // the flag and the counter as soon as it starts.
    std::thread thread_;
};

class COpsFingerTest : public COpsTest {
protected:
    std::string PlugOptions() const override { return "fingerprint=1"; }
    void SetUp() override {
        // The UI client is set up before the base fixture and closed after it in TearDown, so it
        // is there for as long as the token is in use.
        ASSERT_TRUE(UiClientInit(1, 0, nullptr));
        COpsTest::SetUp();
        ASSERT_EQ(CreateApp("FPAPP", &session_), 0u);
        ASSERT_EQ(VerifyUser(session_, kUserPin), 0u);
    }
    void TearDown() override {
        COpsTest::TearDown();
        UiClientClose();
    }
    uint32_t Enrol(uint32_t index, const char* alias) {
        // Enrolment blocks until the finger has been read three times, so the touches have to come
        // from a thread started before the call. The count checked below proves that three were
        // used.
        CToucher toucher(&daemon_, {"ok", "ok", "ok"});
        const uint32_t rc = Call<decltype(KvTokFpRegister)>(KV_TOK_FN_FP_REGISTER, slot_, session_,
                                                            KV_PIN_USER_FP, index, 0u, alias);
        EXPECT_EQ(toucher.Join(), 3);
        return rc;
    }
    uint32_t Verify(const std::string& touch, uint32_t attempts, uint8_t* credential,
                    uint32_t* length) {
        // Repeats one touch for all attempts. This suits one attempt, or a touch that fails each
        // time, since a match would leave the rest untaken.
        return VerifyTouched(std::vector<std::string>(attempts, touch), attempts, credential,
                             length);
    }
    uint32_t VerifyTouched(const std::vector<std::string>& touches, uint32_t attempts,
                           uint8_t* credential, uint32_t* length) {
        CToucher toucher(&daemon_, touches);
        const uint32_t rc = Call<decltype(KvTokFpVerify)>(
            KV_TOK_FN_FP_VERIFY, slot_, session_, KV_PIN_USER_FP, attempts, credential, length);
        // Every touch given must have been taken, so a flow that stops too early fails here even
        // if its return code is right.
        EXPECT_EQ(toucher.Join(), static_cast<int>(touches.size()));
        return rc;
    }
    // The fingerprint verifications (80 57 03) the token got since the log was cleared.
    size_t VerifyCommands() {
        std::istringstream lines(Ctl("log 1-2"));
        size_t n = 0;
        for (std::string line; std::getline(lines, line);) {
            // The log has one command per line in hex, so six digits compare the first three
            // bytes, whatever their case.
            n += strncasecmp(line.c_str(), "805703", 6) == 0 ? 1 : 0;
        }
        return n;
    }
    uint32_t CachedRemaining() {
        uint32_t maximum = 0, remaining = 0, deflt = 0;
        EXPECT_EQ((Call<decltype(KvTokGetPinInfo)>(KV_TOK_FN_GET_PIN_INFO, slot_, session_,
                                                   KV_PIN_USER_FP, &maximum, &remaining, &deflt)),
                  0u);
        return remaining;
    }
    uint32_t session_ = 0;
};

TEST_F(COpsFingerTest, EnrolListVerifyAndProveTheCredential) {
    ASSERT_EQ(Enrol(2, "thumb"), 0u);
    uint8_t indexes[10] = {};
    uint32_t count = 10;
    ASSERT_EQ((Call<decltype(KvTokFpEnum)>(KV_TOK_FN_FP_ENUM, slot_, session_, KV_PIN_USER_FP,
                                           indexes, &count)),
              0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(indexes[0], 2);
    uint8_t alias[32] = {};
    uint32_t aliasLen = sizeof(alias);
    ASSERT_EQ((Call<decltype(KvTokFpGetAlias)>(KV_TOK_FN_FP_GET_ALIAS, slot_, session_,
                                               KV_PIN_USER_FP, uint8_t(2), alias, &aliasLen)),
              0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(alias), aliasLen), "thumb");
    // Nothing was enrolled at index 12, so it is reported as not found.
    EXPECT_EQ((Call<decltype(KvTokFpGetAlias)>(KV_TOK_FN_FP_GET_ALIAS, slot_, session_,
                                               KV_PIN_USER_FP, uint8_t(12), alias, &aliasLen)),
              KV_ERR_TOK_NOT_FOUND);

    uint8_t credential[64] = {};
    uint32_t credentialLen = sizeof(credential);
    ASSERT_EQ(Verify("ok", 1, credential, &credentialLen), 0u);
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    // The edition decides whether a verification releases a credential, so the test follows the
    // profile instead of assuming one result.
    if (profile->pinCacheMode != 0) {
        ASSERT_EQ(credentialLen, KV_FP_CREDENTIAL_LEN);
        // A credential the caller cannot take is not a silent success.
        uint8_t small[8] = {};
        uint32_t smallLen = sizeof(small);
        EXPECT_EQ(Verify("ok", 1, small, &smallLen), KV_ERR_BUFFER_TOO_SMALL);
        // The length comes back as the size needed, although nothing usable was delivered.
        EXPECT_EQ(smallLen, KV_FP_CREDENTIAL_LEN);
        EXPECT_EQ((Call<decltype(KvTokFpCacheVerify)>(KV_TOK_FN_FP_CACHE_VERIFY, slot_, session_,
                                                      KV_PIN_USER_FP, credential, 24u)),
                  0u);
        // One flipped bit must be enough for the credential to be refused.
        credential[0] ^= 1;
        EXPECT_NE((Call<decltype(KvTokFpCacheVerify)>(KV_TOK_FN_FP_CACHE_VERIFY, slot_, session_,
                                                      KV_PIN_USER_FP, credential, 24u)),
                  0u);
    } else {
        EXPECT_EQ(credentialLen, 0u);  // the profile keeps no PIN cache: nothing released
    }
    // 23 bytes is one short of the length used above, and is refused for its length whether or not
    // the profile keeps a cache.
    EXPECT_EQ((Call<decltype(KvTokFpCacheVerify)>(KV_TOK_FN_FP_CACHE_VERIFY, slot_, session_,
                                                  KV_PIN_USER_FP, credential, 23u)),
              KV_ERR_TOK_BAD_ARG);
}

TEST_F(COpsFingerTest, WrongFingerTimeOutAndCancel) {
    ASSERT_EQ(Enrol(0, "index"), 0u);
    uint32_t none = 0;
    const uint32_t wrong = Verify("fail", 1, nullptr, &none);
    // The status is 63Cx with the tries left in its low four bits, so these are masked off: 63C4
    // would mean four tries left.
    EXPECT_EQ(wrong & 0xFFFFFFF0, KV_ERR_CARD_BASE | 0x63C0);
    uint32_t maximum = 0, remaining = 0, deflt = 0;
    ASSERT_EQ((Call<decltype(KvTokGetPinInfo)>(KV_TOK_FN_GET_PIN_INFO, slot_, session_,
                                               KV_PIN_USER_FP, &maximum, &remaining, &deflt)),
              0u);
    // The PIN information must agree with the tries that the refusal itself reported.
    EXPECT_EQ(remaining, wrong & 0x0F);

    EXPECT_EQ(Verify("timeout", 1, nullptr, &none), KV_ERR_TOK_DEVICE_TIMEOUT);
    ASSERT_EQ((Call<decltype(KvTokFpUnregister)>(KV_TOK_FN_FP_UNREGISTER, slot_, session_,
                                                 KV_PIN_USER_FP, 0xFFu)),
              0u);
    uint32_t count = 0;
    // With a null list the call returns just the count, which must be 0 after index 0xFF removed
    // the enrolled finger.
    EXPECT_EQ((Call<decltype(KvTokFpEnum)>(KV_TOK_FN_FP_ENUM, slot_, session_, KV_PIN_USER_FP,
                                           nullptr, &count)),
              0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(
        (Call<decltype(KvTokFpEnum)>(KV_TOK_FN_FP_ENUM, slot_, session_, 5u, nullptr, &count)),
        KV_ERR_TOK_BAD_ARG);
}

TEST_F(COpsFingerTest, BareMismatchStatusTellsItsOwnTriesLeft) {
    ASSERT_EQ(Enrol(0, "index"), 0u);
    ASSERT_EQ(CachedRemaining(), 5u);
    // The token refuses the finger at once with 63CF, without a verdict answer to read.
    ASSERT_TRUE(daemon_.Ctl("fault 1-2 sw 63CF"));
    uint32_t none = 0;
    // No touches are given, because the token refuses before the sensor is ever waited for.
    EXPECT_EQ(VerifyTouched({}, 1, nullptr, &none), KV_FP_WRONG_FINGER);
    // The low four bits of 63CF are 15. The cached value must follow them, not count down from 5
    // to 4.
    EXPECT_EQ(CachedRemaining(), 15u);
}

// A token that answers a wrong finger with a verdict and the tries left, which the flow reads to
// try again within the caller's attempts.
class COpsFingerVerdictTest : public COpsFingerTest {
protected:
    std::string PlugOptions() const override { return "fingerprint=1 fingermiss=answer"; }
};

TEST_F(COpsFingerVerdictTest, WrongFingerIsRetriedWithinTheAttemptsUntilBlocked) {
    ASSERT_EQ(Enrol(0, "index"), 0u);
    // The cases run in this order on one token and pass the counter on. It starts at 5, drops to 4
    // and returns to 5 on the match. Three misses leave 2, two more leave 0, and the last case
    // finds the token blocked.
    struct Case {
        const char* name;
        std::vector<std::string> touches;
        uint32_t attempts;
        uint32_t result;
        uint32_t remaining;  // as the driver caches them afterwards
        size_t verifications;
    } const cases[] = {
        // 5 tries: a miss, then the match restores them.
        {"miss then match", {"fail", "ok"}, 3, 0, 5, 2},
        {"every attempt missed", {"fail", "fail", "fail"}, 3, KV_FP_WRONG_FINGER, 2, 3},
        // The second miss leaves no try: the verdict says blocked and the flow stops.
        {"blocked on the way", {"fail", "fail"}, 3, KV_ERR_CARD_BASE | 0x63C0, 0, 2},
        {"blocked before", {}, 3, KV_ERR_CARD_BASE | 0x6983, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so that the count below covers this case's verification commands and
        // not the earlier ones.
        Ctl("log 1-2 clear");
        uint32_t none = 0;
        EXPECT_EQ(VerifyTouched(c.touches, c.attempts, nullptr, &none), c.result);
        EXPECT_EQ(CachedRemaining(), c.remaining);
        // Shows that the flow stops when it should: with three attempts allowed, a match or a
        // block on the second sends two commands, and a token already blocked gets one.
        EXPECT_EQ(VerifyCommands(), c.verifications);
    }
}

}  // namespace
}  // namespace KvOpsTest
