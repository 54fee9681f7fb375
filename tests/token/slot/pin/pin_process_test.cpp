// The PIN cache across real processes on one token: a PIN change in one process drops the
// other's cached PIN (process-local store through the change counters, shared store directly),
// and a PIN cached in the shared store logs a restarted process in. Each side is a process of
// its own; the test process only sequences them.
//
// A process that opens the token trusts the shared token cache only when another process used
// it within the last 800 ms (else it rebuilds it, cached PINs included), so the process that
// runs throughout keeps using the token, as a live peer would, while the other one starts.

#include <gtest/gtest.h>

#include <cstdio>

#include "SlotPinFixture.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotLibrary.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotTest {
namespace {

using Answers = std::vector<std::string>;
using SlotPinProcessTest = CSlotPinTokenTest;

std::string Result(uint32_t rc) {
    char text[16];
    snprintf(text, sizeof(text), "%08X", rc);
    return text;
}

// The process that runs throughout: opens the application, says "open", then uses the token
// until the gate says "stop"; "change" changes the user PIN to "654321" and says the result.
int KeepUsingToken(CChild& self, CGate& gate) {
    const uint32_t h = OpenApp();
    if (h == 0) {
        return 1;
    }
    self.Say("open");
    for (int round = 0; round < 6000; ++round) {
        if (SlotCall_GetEvent(h & 0xFF, nullptr) != 0) {
            return 2;
        }
        std::string word;
        if (!gate.Wait(&word, 10)) {
            continue;
        }
        if (word == "stop") {
            return 0;
        }
        self.Say(
            Result(SlotCall_ChangePin(h, 1, Bytes(kPin), Length(kPin), Bytes("654321"), 6).code()));
    }
    return 3;
}

TEST_F(SlotPinProcessTest, PinChangeInOneProcessDropsTheOthersCachedPin) {
    for (const uint32_t mode : {KV_PIN_CACHE_PROCESS, KV_PIN_CACHE_SHARED}) {
        SCOPED_TRACE("store " + std::to_string(mode));
        profile_->pinCacheMode = mode;
        CGate toChanger;
        CGate toOther;
        auto changer = RunChild([&](CChild& self) { return KeepUsingToken(self, toChanger); });
        std::string line;
        ASSERT_TRUE(changer->ReadLine(&line));
        ASSERT_EQ(line, "open");
        auto other = RunChild([&](CChild& self) {
            const uint32_t h = OpenApp();
            const uint32_t cached =
                h == 0 ? KV_ERR_SLOT_NO_DEVICE
                       : SlotCall_VerifyPin(h, 1, Bytes(kPin), Length(kPin)).code() |
                             SlotCall_CachePinVerifyEx(h, 0).code();
            self.Say(Result(cached));
            if (cached != 0 || !toOther.Wait()) {
                return 1;
            }
            self.Say(Result(SlotCall_CachePinVerifyEx(h, 0).code()));
            return 0;
        });
        ASSERT_TRUE(other->ReadLine(&line));
        ASSERT_EQ(line, Result(0)) << "verified and logged in again from the cache";
        toChanger.Open("change");
        ASSERT_TRUE(changer->ReadLine(&line));
        ASSERT_EQ(line, Result(0));
        toOther.Open();
        ASSERT_TRUE(other->ReadLine(&line));
        EXPECT_EQ(line, Result(KV_ERR_SLOT_NO_CACHED_PIN));
        toChanger.Open("stop");
        std::vector<std::string> rest;
        EXPECT_TRUE(other->Wait(&rest));
        EXPECT_TRUE(changer->Wait(&rest));
        // The next round starts from the provisioned PIN.
        Ctl(std::string("remove ") + kPort);
        Ctl(std::string("plug ") + kPort + " serial=" + serial_ + "B" + std::to_string(mode) +
            " app=" + kApp + " userpin=" + kPin + " adminpin=" + kAdmin);
    }
}

TEST_F(SlotPinProcessTest, SharedCachedLoginOutlivesARestartOfTheOtherProcess) {
    profile_->pinCacheMode = KV_PIN_CACHE_SHARED;
    CGate toPeer;
    auto peer = RunChild([&](CChild& self) { return KeepUsingToken(self, toPeer); });
    std::string line;
    ASSERT_TRUE(peer->ReadLine(&line));
    ASSERT_EQ(line, "open");
    CardAnswers("");
    // The other process verifies (the PIN goes to the shared store) and ends; started again,
    // it logs in with the cached PIN without being given one.
    const std::function<KvSlotRc(uint32_t h)> lives[] = {
        [](uint32_t h) { return SlotCall_VerifyPin(h, 1, Bytes(kPin), Length(kPin)); },
        [](uint32_t h) { return SlotCall_CachePinVerifyEx(h, 0); },
    };
    for (const auto& life : lives) {
        auto other = RunChild([&](CChild& self) {
            const uint32_t h = OpenApp();
            self.Say(Result(h == 0 ? KV_ERR_SLOT_NO_DEVICE : life(h).code()));
            return 0;
        });
        ASSERT_TRUE(other->ReadLine(&line));
        EXPECT_EQ(line, Result(0));
        std::vector<std::string> rest;
        EXPECT_TRUE(other->Wait(&rest));
    }
    EXPECT_EQ(CardAnswers("8018"), (Answers{"9000", "9000"}));
    toPeer.Open("stop");
    std::vector<std::string> rest;
    EXPECT_TRUE(peer->Wait(&rest));
}

}  // namespace
}  // namespace KvSlotTest
