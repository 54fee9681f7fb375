// A listing under trouble: a faulty token beside a good one costs only itself, and a device that
// another process keeps (stopped while it holds the device) does not hold up a listing.
// Bounds are checked with generous margins: a listing that waits without limit, or for the
// minute an exchange may wait, fails them; one that keeps its few seconds passes with room.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KvDevTable.h"
#include "KvShareMem.h"
#include "SlotClient.h"
#include "SlotFixture.h"
#include "SlotLibrary.h"

namespace KvSlotTest {
namespace {

constexpr const char* kSecondPort = "1-3";
// Far above what a listing may now take (a device's lock wait of 2 s, a few seconds of busy
// answers), far below what it took before (no limit, or a minute per command).
constexpr auto kListingBound = std::chrono::seconds(20);

using SlotRefreshTest = CSlotTest;

struct TimedList {
    uint32_t rc = 0;
    std::vector<uint32_t> slots;
    std::chrono::steady_clock::duration took{};
};

TimedList ListNow() {
    TimedList result;
    uint32_t ids[KV_SLOT_MAX] = {};
    uint32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    result.rc = SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count);
    result.took = std::chrono::steady_clock::now() - start;
    result.slots.assign(ids, ids + count);
    return result;
}

TEST_F(SlotRefreshTest, AFaultyTokenBesideAGoodOneCostsOnlyItself) {
    const uint32_t good = StartClient();
    ASSERT_NE(good, 0u);
    const char* const faults[] = {
        "sw 6F00", "malformed badlen", "malformed short", "oversize 300",
        "error 5", "resend",           "busy 1000000",
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Ctl(std::string("plug ") + kSecondPort);
        Ctl(std::string("fault ") + kSecondPort + " " + fault + " count=0");
        const TimedList listed = ListNow();
        EXPECT_EQ(listed.rc, 0u);
        EXPECT_EQ(listed.slots, std::vector<uint32_t>{good});
        EXPECT_LT(listed.took, kListingBound);
        // The good token goes on answering meanwhile.
        BlkSlotInfoTag info{};
        EXPECT_EQ(SlotCall_GetInfo(good, &info), 0u);
        // Once it answers as a token should, the next listing finds it.
        Ctl(std::string("fault ") + kSecondPort + " clear");
        EXPECT_EQ(WaitForSlots(2).size(), 2u);
        Ctl(std::string("unplug ") + kSecondPort);
        EXPECT_EQ(WaitForSlots(1), std::vector<uint32_t>{good});
    }
}

// Another process of the user takes a lock and is stopped while it holds it: the listing of a
// process that starts meanwhile returns within its bound, and the next listing after the holder
// lets go reports the device.
TEST_F(SlotRefreshTest, AStoppedHolderDoesNotHoldUpTheListing) {
    char table[64];
    KvDevTableName(Config().productId, table, sizeof table);
    const struct {
        const char* what;
        bool tableLock;
    } holders[] = {{"the device's lock", false}, {"the device table's lock", true}};
    for (const auto& h : holders) {
        SCOPED_TRACE(h.what);
        CGate release;
        auto holder = RunChild([&](CChild& c) {
            const uint32_t slot = AttachClient();
            BlkUnixShmTag* shm = nullptr;
            const uint32_t locked =
                h.tableLock
                    ? (KvShareMemOpen(table, 0, &shm) != 0 ? 1u : KvShareMemLockTimeout(shm, 0))
                    : SlotCall_Lock(slot);
            if (slot == 0 || locked != 0) {
                return 1;
            }
            c.Say("locked");
            if (!release.Wait()) {
                return 2;
            }
            if (h.tableLock) {
                KvShareMemUnlock(shm);
                KvShareMemClose(shm);
            } else {
                SlotCall_Unlock(slot);
            }
            c.Say("unlocked");
            SlotClientFinal();
            return 0;
        });
        std::string line;
        ASSERT_TRUE(holder->ReadLine(&line));
        ASSERT_EQ(line, "locked");
        ASSERT_EQ(kill(holder->Pid(), SIGSTOP), 0);

        // Should the listing wait for the holder after all, it is let go after a while, so that
        // the test ends and reports the time the listing took.
        std::atomic<bool> listed{false};
        std::thread watchdog([&] {
            const auto end = std::chrono::steady_clock::now() + 3 * kListingBound;
            while (!listed && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(holder->Pid(), SIGCONT);
            release.Open();
        });
        ASSERT_EQ(SlotClientInit(), 0u);
        const TimedList first = ListNow();
        listed = true;
        watchdog.join();
        EXPECT_EQ(first.rc, 0u);
        EXPECT_TRUE(first.slots.empty()) << "the held device was opened";
        EXPECT_LT(first.took, kListingBound);

        // The holder lets go: the next listing reports the device.
        ASSERT_TRUE(holder->ReadLine(&line));
        EXPECT_EQ(line, "unlocked");
        EXPECT_EQ(WaitForSlots(1).size(), 1u);
        std::vector<std::string> rest;
        EXPECT_TRUE(holder->Wait(&rest));
        EXPECT_EQ(SlotClientFinal(), 0u);
    }
}

}  // namespace
}  // namespace KvSlotTest
