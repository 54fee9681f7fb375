// The cache against changes it did not see: another host session (a client of its own on the
// token, with nothing of this user's cache) changes the token, and this process's cache either
// finds it at its next check or, inside the window in which it trusts itself, at the first
// command the token refuses for it. Holds are made as the slot layer makes them: the change check
// at the acquisition, the touch at the release.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CtxFixture.h"
#include "KvSimApdus.h"
#include "KvSimHidClient.h"
#include "platform/os/KvOs.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "driver/ops/pin/KvTokPin.h"

namespace KvCtxTest {
namespace {

using KvSim::Bytes;
namespace Apdu = KvSim::Apdu;

constexpr uint32_t kAppNotFound = KV_ERR_CARD_BASE | 0x6A88;
// The check of a cache with one application open.
const std::string kCheck[] = {"80 04", "80 26", "80 46"};

class CacheTrustTest : public CCtxTest {
protected:
    void SetUp() override {
        CCtxTest::SetUp();
        slot_ = Attach(Config());
        initialised_ = slot_ != 0;
        ASSERT_NE(slot_, 0u);
        ASSERT_EQ(CreateApp(slot_, "APP", &session_), 0u);
        const std::vector<uint8_t> cert(600, 0x30);
        ASSERT_EQ(Hold([&] {
                      uint32_t rc = KvTokCntCreate(slot_, session_, "CNT", &handle_);
                      return rc != 0 ? rc
                                     : KvTokCntWriteCert(slot_, session_, handle_, 2, cert.data(),
                                                         static_cast<uint32_t>(cert.size()));
                  }),
                  0u);
        ASSERT_EQ(Hold([&] { return KvTokAppGetId(slot_, session_, &appId_); }), 0u);
        TakeLog();
    }
    void TearDown() override {
        if (slot_ != 0) {
            Locked(slot_, [&] { return KvTokCtxClose(Ctx(slot_), 0); });
        }
        CCtxTest::TearDown();
    }

    // One hold as the slot layer makes it: the change check first (its bits in bits_), the body,
    // the touch at the release.
    uint32_t Hold(const std::function<uint32_t()>& body) {
        return Locked(slot_, [&] {
            uint32_t rc = KvTokGetChangeFlags(slot_, 0, &bits_);
            if (rc == 0) {
                KvTokApplyChanges(slot_, bits_);
                rc = body();
            }
            KvTokTouch(slot_);
            return rc;
        });
    }
    uint32_t Acquire() {
        return Hold([] { return 0u; });
    }
    // The window in which the cache trusts its witness has passed.
    void LetTheWindowPass() {
        KvTokCacheTrustRecord(Ctx(slot_)->cache)->confirmedAt =
            KvOsGetTickCount64() - KV_TOK_FRESH_MS - 1;
    }
    // Another host session: a client of its own sends the commands and lets the token go.
    void Outside(const std::vector<Bytes>& commands) {
        KvSim::CKvSimHidClient other;
        ASSERT_EQ(other.Open(kPort), 0);
        for (const Bytes& command : commands) {
            const KvSim::BlkSimAnswerTag answer = other.Transmit(command);
            ASSERT_EQ(answer.rc, 0);
            ASSERT_EQ(answer.sw, 0x9000);
        }
    }
    BlkTokenCntRecTag* CachedContainer(const char* name) {
        for (BlkTokenCntRecTag& cnt : Ctx(slot_)->cache->cnts) {
            if (strcmp(cnt.name, name) == 0) {
                return &cnt;
            }
        }
        return nullptr;
    }
    uint32_t VerifyPin() {
        return Hold([&] {
            return KvTokVerifyPin(slot_, session_, KV_PIN_USER,
                                  reinterpret_cast<const uint8_t*>(kUserPin),
                                  static_cast<uint32_t>(strlen(kUserPin)));
        });
    }
    static size_t Count(const std::vector<std::string>& log, const std::string& apdu) {
        return static_cast<size_t>(std::count(log.begin(), log.end(), apdu));
    }

    uint32_t slot_ = 0;
    uint32_t session_ = 0;
    uint32_t handle_ = 0;
    uint32_t appId_ = 0;
    uint32_t bits_ = 0;
};

// Within the window nothing goes to the token; after it, three commands confirm an unchanged
// token and the cache keeps what it read (the certificate comes without a command).
TEST_F(CacheTrustTest, AnUnchangedTokenIsConfirmedAndKept) {
    ASSERT_EQ(Acquire(), 0u);
    EXPECT_TRUE(TakeLog().empty());
    LetTheWindowPass();
    ASSERT_EQ(Acquire(), 0u);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"80 04", "80 26", "80 46"}));
    EXPECT_EQ(bits_, 0u);
    ASSERT_EQ(Acquire(), 0u);
    EXPECT_TRUE(TakeLog().empty()) << "confirmed for the window again";
    uint8_t cert[1024];
    uint32_t length = sizeof(cert);
    EXPECT_EQ(Hold([&] { return KvTokCntReadCert(slot_, session_, handle_, 2, cert, &length); }),
              0u);
    EXPECT_EQ(length, 600u);
    EXPECT_TRUE(TakeLog().empty());
}

// This process's own changes go into the witness at the end of their hold, still under its
// claim of the token: the next check finds the token as the cache has it and keeps everything.
TEST_F(CacheTrustTest, OwnChangesDoNotCountAsAnotherSessions) {
    uint32_t second = 0;
    ASSERT_EQ(Hold([&] { return KvTokCntCreate(slot_, session_, "SECOND", &second); }), 0u);
    const std::vector<std::string> made = TakeLog();
    EXPECT_EQ(made, (std::vector<std::string>{"80 40", "80 04", "80 46"}))
        << "the creation, then the witness read again at the release";
    LetTheWindowPass();
    ASSERT_EQ(Acquire(), 0u);
    TakeLog();
    const BlkTokenCntRecTag* cnt = CachedContainer("CNT");
    ASSERT_NE(cnt, nullptr);
    const uint32_t state = cnt->state;
    EXPECT_NE(state, 0u) << "the container records stay";
}

// What another host session may change, each seen at the next check after the window: the
// content counter moves (the user's other processes drop what they keep), and what the cache
// read of the token is read again.
TEST_F(CacheTrustTest, ChangesOfAnotherHostSessionAreSeenAtTheNextCheck) {
    struct Case {
        const char* what;
        std::function<std::vector<Bytes>(uint16_t app)> commands;
        const char* containerAfter;  // a container the cache must (not) know afterwards
        bool known;
    };
    const Case cases[] = {
        {"a container deleted",
         [](uint16_t app) { return std::vector<Bytes>{Apdu::CntDelete(app, "CNT")}; }, "CNT",
         false},
        {"a container created",
         [](uint16_t app) { return std::vector<Bytes>{Apdu::CntCreate(app, "NEW")}; }, nullptr,
         false},
        {"the label changed", [](uint16_t) { return std::vector<Bytes>{Apdu::SetLabel("other")}; },
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A holder lists the containers, as a face does before it keeps a listing.
        uint32_t handles[8];
        uint32_t count = 8;
        ASSERT_EQ(Hold([&] { return KvTokCntList(slot_, session_, handles, &count); }), 0u);
        Outside(c.commands(static_cast<uint16_t>(appId_)));
        LetTheWindowPass();
        ASSERT_EQ(Acquire(), 0u);
        EXPECT_NE(bits_ & 0x10, 0u);
        if (c.containerAfter != nullptr) {
            EXPECT_EQ(CachedContainer(c.containerAfter) != nullptr, c.known);
        }
    }
    BlkTokenInfoTag info = {};
    ASSERT_EQ(Hold([&] { return KvTokGetTokenInfo(slot_, &info); }), 0u);
    EXPECT_EQ(std::string(info.label, info.labelLen), "other");
}

// An application deleted and created again by another session has another id: the check reopens
// it by name, the cache takes the new id, and the PIN verifies against the new application.
TEST_F(CacheTrustTest, AnApplicationMadeAgainElsewhereIsTakenUnderItsNewId) {
    Outside({Apdu::AppDelete("APP"), Apdu::AppCreate("APP", kAdminPin, 10, kUserPin, 10, 0xFF)});
    LetTheWindowPass();
    ASSERT_EQ(Acquire(), 0u);
    EXPECT_NE(bits_ & 0x10, 0u);
    EXPECT_EQ(VerifyPin(), 0u);
    uint32_t appId = 0;
    ASSERT_EQ(Hold([&] { return KvTokAppGetId(slot_, session_, &appId); }), 0u);
    EXPECT_NE(appId, appId_);
}

// Inside the window another session closes the application (its last close: the card forgets
// the application and its verified PINs). The first command the token refuses for it (6A88)
// makes the cache check itself at once, which opens it again, and the entry runs once more: the
// PIN verifies at the first call, and a signature-class command meets the PIN the card forgot
// (6982, which the faces answer with their cached PIN) rather than a device error.
TEST_F(CacheTrustTest, AnApplicationClosedInsideTheWindowIsOpenedAgainAtTheFirstRefusal) {
    ASSERT_EQ(Acquire(), 0u);
    TakeLog();
    Outside({Apdu::AppClose(static_cast<uint16_t>(appId_))});
    TakeLog();
    EXPECT_EQ(VerifyPin(), 0u);
    const std::vector<std::string> log = TakeLog();
    // The first command for the application is refused (6A88), the check follows (80 04, 80 26,
    // 80 46), then the entry again.
    const auto check = std::search(log.begin(), log.end(), std::begin(kCheck), std::end(kCheck));
    EXPECT_NE(check, log.begin()) << ::testing::PrintToString(log);
    EXPECT_NE(check, log.end()) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "80 26"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(log.back(), "80 18");

    Outside({Apdu::AppClose(static_cast<uint16_t>(appId_))});
    uint32_t maximum = 0;
    uint32_t remaining = 0;
    uint32_t defaultFlag = 0;
    EXPECT_EQ(Hold([&] {
                  return KvTokGetPinInfo(slot_, session_, KV_PIN_ADMIN, &maximum, &remaining,
                                         &defaultFlag);
              }),
              0u);
    EXPECT_EQ(maximum, 10u);
}

// The last close of the application keeps what the cache read of it; the next open asks the token
// for the application and its container list and keeps that content only when the token still
// shows the application as it was closed. An application gone meanwhile fails to open and leaves
// no record.
TEST_F(CacheTrustTest, AnApplicationClosedByItsLastUserKeepsItsContentWhileTheTokenShowsItSo) {
    struct Case {
        const char* what;
        std::vector<Bytes> outside;
        uint32_t open;  // the reopening's result
        bool kept;      // the container read before the close is still known
    };
    const Case cases[] = {
        {"unchanged", {}, 0, true},
        {"made again elsewhere",
         {Apdu::AppDelete("APP"), Apdu::AppCreate("APP", kAdminPin, 10, kUserPin, 10, 0xFF)},
         0,
         false},
        {"deleted elsewhere", {Apdu::AppDelete("APP")}, kAppNotFound, false},
    };
    bool known = true;  // the cache knows the container
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Hold([&] { return KvTokAppClose(slot_, session_); }), 0u);
        EXPECT_EQ(Count(TakeLog(), "80 28"), 1u) << "the last close is sent";
        EXPECT_EQ(CachedContainer("CNT") != nullptr, known) << "the content stays";
        const uint32_t content = Ctx(slot_)->cache->counters[KV_TOK_CNT_CONTENT];
        Outside(c.outside);
        TakeLog();

        ASSERT_EQ(Hold([&] { return KvTokAppOpen(slot_, "APP", &session_); }), c.open);
        const std::vector<std::string> opening = TakeLog();
        EXPECT_EQ(Count(opening, "80 26"), 1u) << ::testing::PrintToString(opening);
        known = CachedContainer("CNT") != nullptr;
        EXPECT_EQ(known, c.kept);
        if (c.open != 0) {
            EXPECT_EQ(KvTokAppRecFind(Ctx(slot_), "APP"), nullptr);
            break;
        }
        EXPECT_EQ(Ctx(slot_)->cache->counters[KV_TOK_CNT_CONTENT] != content, !c.kept);
        // What stayed serves without a command; what went is read again from the token.
        uint8_t cert[1024];
        uint32_t length = sizeof(cert);
        const uint32_t read = Hold([&] {
            uint32_t rc = KvTokCntFind(slot_, session_, "CNT", &handle_);
            return rc != 0 ? rc : KvTokCntReadCert(slot_, session_, handle_, 2, cert, &length);
        });
        EXPECT_EQ(read, c.kept ? 0u : KV_ERR_CARD_BASE | 0x6A82);
        EXPECT_EQ(TakeLog().empty(), c.kept);
    }
}

// A token that lost nothing does not make a refusal of its own a reason to check: an
// application that does not exist is refused once, with its own answer.
TEST_F(CacheTrustTest, ARefusalOfAnAbsentApplicationIsNotRetried) {
    uint32_t other = 0;
    EXPECT_EQ(Hold([&] { return KvTokAppOpen(slot_, "ABSENT", &other); }), kAppNotFound);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"80 26"}));
}

}  // namespace
}  // namespace KvCtxTest
