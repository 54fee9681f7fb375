// Listings under trouble: a faulty token beside a good one costs only itself, and only at some
// listings, and a lock that another process keeps (stopped while it holds it) holds up neither a
// listing nor a stop.
// Bounds are checked with generous margins: a listing that waits without limit, or for the
// minute an exchange may wait, fails them; one that keeps its few seconds passes with room.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "SlotFixture.h"
#include "platform/ipc/KvShareMem.h"
#include "base/device/KvDevTable.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotDeviceSet.h"
#include "slot/library/SlotLibrary.h"

namespace KvSlotTest {
namespace {

constexpr const char* kSecondPort = "1-3";
// Far above what a listing may now take (a device's lock wait of 2 s, a few seconds of busy
// answers), far below what it took before (no limit, or a minute per command); times the tests'
// time scale.
constexpr int kListingBoundMs = 20000;

class CStoppedHolder;

// The commands a token received so far, from the daemon's statistics.
uint64_t Commands(const std::string& stats) {
    const size_t at = stats.find("commands=");
    return at == std::string::npos ? 0 : std::stoull(stats.substr(at + 9));
}

class SlotRefreshTest : public CSlotTest {
protected:
    std::unique_ptr<CStoppedHolder> StopAHolder(bool tableLock);
    // A second token, with a fault armed for good.
    void PlugFaulty(const std::string& fault) {
        Ctl(std::string("plug ") + kSecondPort);
        Ctl(std::string("fault ") + kSecondPort + " " + fault + " count=0");
    }
    uint64_t SecondTokenCommands() { return Commands(Ctl(std::string("stats ") + kSecondPort)); }
};

struct TimedList {
    KvSlotRc rc{0u};
    std::vector<uint32_t> slots;
    bool inTime = false;  // within kListingBoundMs
    std::chrono::steady_clock::duration took{};
};

TimedList ListNow() {
    TimedList result;
    uint32_t ids[KV_SLOT_MAX] = {};
    uint32_t count = 0;
    const kvtest::CWait listing("the listing", kListingBoundMs);
    const auto start = std::chrono::steady_clock::now();
    result.rc = SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count);
    result.took = std::chrono::steady_clock::now() - start;
    result.inTime = listing.Within();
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
        EXPECT_TRUE(listed.inTime);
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

// A token whose open keeps failing is left alone at the next listings, not tried at every one
// (an application that lists every second would pay each open's seconds); plugged in again, it
// is tried at once, and once it answers as a token should, a later listing opens it.
TEST_F(SlotRefreshTest, AFailedTokenWaitsForALaterListing) {
    const uint32_t good = StartClient();
    ASSERT_NE(good, 0u);
    PlugFaulty("sw 6F00");
    // A first failure may be a passing one: the next listing tries again.
    EXPECT_EQ(ListNow().slots, std::vector<uint32_t>{good});
    const uint64_t first = SecondTokenCommands();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(ListNow().slots, std::vector<uint32_t>{good});
    const uint64_t tried = SecondTokenCommands();
    EXPECT_GT(tried, first);
    EXPECT_EQ(ListNow().slots, std::vector<uint32_t>{good});
    EXPECT_EQ(SecondTokenCommands(), tried) << "tried at every listing";

    Ctl(std::string("replug ") + kSecondPort);
    const uint64_t beforeReplugged = SecondTokenCommands();
    EXPECT_EQ(ListNow().slots, std::vector<uint32_t>{good});
    EXPECT_GT(SecondTokenCommands(), beforeReplugged) << "plugged in again, yet not tried";

    Ctl(std::string("fault ") + kSecondPort + " clear");
    EXPECT_EQ(WaitForSlots(2).size(), 2u);
    Ctl(std::string("unplug ") + kSecondPort);
    EXPECT_EQ(WaitForSlots(1), std::vector<uint32_t>{good});
}

// Another process of the user that takes a lock (a device's, or the device table's) and is
// stopped while it holds it. Should the test's process wait for it after all, a watchdog lets it
// go after a while, so that the test ends and reports how long the wait took.
class CStoppedHolder {
public:
    using Runner = std::function<std::unique_ptr<CChild>(const std::function<int(CChild&)>&)>;

    // `run` starts a child process (the fixture's RunChild); `productId` names the table.
    CStoppedHolder(const Runner& run, uint32_t productId, bool tableLock) {
        char table[64];
        KvDevTableName(productId, table, sizeof table);
        child_ = run([this, tableLock, table](CChild& c) {
            const uint32_t slot = AttachClient();
            BlkUnixShmTag* shm = nullptr;
            const uint32_t locked = !tableLock ? SlotCall_Lock(slot).code()
                                    : KvShareMemOpen(table, 0, &shm) != 0
                                        ? 1u
                                        : KvShareMemLockTimeout(shm, 0);
            if (slot == 0 || locked != 0) {
                return 1;
            }
            c.Say("locked");
            if (!release_.Wait()) {
                return 2;
            }
            if (tableLock) {
                KvShareMemUnlock(shm);
                KvShareMemClose(shm);
            } else {
                SlotCall_Unlock(slot);
            }
            SlotClientFinal();
            return 0;
        });
        std::string line;
        stopped_ = child_->ReadLine(&line) && line == "locked" && kill(child_->Pid(), SIGSTOP) == 0;
        watchdog_ = std::thread([this] {
            {
                std::unique_lock<std::mutex> hold(mutex_);
                doneSaid_.wait_for(hold,
                                   std::chrono::milliseconds(kvtest::ScaledMs(3 * kListingBoundMs)),
                                   [this] { return done_; });
            }
            Release();
        });
    }
    ~CStoppedHolder() { Wait(); }

    bool Stopped() const { return stopped_; }
    // The holder goes on and lets go; true when it ended well.
    bool Wait() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        doneSaid_.notify_one();
        if (watchdog_.joinable()) {
            watchdog_.join();
        }
        if (child_ != nullptr) {
            std::vector<std::string> lines;
            ended_ = child_->Wait(&lines);
            child_.reset();
        }
        return ended_;
    }

private:
    void Release() {
        kill(child_->Pid(), SIGCONT);
        release_.Open();
    }

    CGate release_;
    std::unique_ptr<CChild> child_;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable doneSaid_;
    bool done_ = false;  // under mutex_
    bool stopped_ = false;
    bool ended_ = false;
};

std::unique_ptr<CStoppedHolder> SlotRefreshTest::StopAHolder(bool tableLock) {
    return std::make_unique<CStoppedHolder>(
        [this](const std::function<int(CChild&)>& body) { return RunChild(body); },
        Config().productId, tableLock);
}

// A process that starts while the holder is stopped lists within its bound. A device whose own
// lock is held is listed all the same, unread, and described at once; one that the stopped
// holder hides by keeping the device table's lock is found by the next listing after it let go.
TEST_F(SlotRefreshTest, AStoppedHolderDoesNotHoldUpTheListing) {
    for (bool tableLock : {false, true}) {
        SCOPED_TRACE(tableLock ? "the device table's lock" : "the device's lock");
        TimedList first;
        {
            const auto holder = StopAHolder(tableLock);
            ASSERT_TRUE(holder->Stopped());
            ASSERT_EQ(SlotClientInit(), 0u);
            first = ListNow();
            if (!first.slots.empty()) {
                const kvtest::CWait info("the held device's slot information", kListingBoundMs);
                BlkSlotInfoTag slot{};
                EXPECT_EQ(SlotCall_GetInfo(first.slots[0], &slot), 0u);
                EXPECT_NE(slot.flags & 1u, 0u) << "the held device is shown absent";
                EXPECT_TRUE(info.Within());
            }
            EXPECT_TRUE(holder->Wait());
        }
        EXPECT_EQ(first.rc, 0u);
        EXPECT_EQ(first.slots.size(), tableLock ? 0u : 1u) << "a busy token is left out";
        EXPECT_TRUE(first.inTime);
        EXPECT_EQ(WaitForSlots(1).size(), 1u);
        EXPECT_EQ(SlotClientFinal(), 0u);
    }
}

// The library's stop does not wait without limit either: a device held beyond the wait is let go
// as a process that ended would leave it, and the device serves again after a new start.
TEST_F(SlotRefreshTest, AStoppedHolderDoesNotHoldUpTheStop) {
    ASSERT_NE(StartClient(), 0u);
    bool inTime = false;
    {
        const auto holder = StopAHolder(false);
        ASSERT_TRUE(holder->Stopped());
        const kvtest::CWait stop("the library's stop", kListingBoundMs);
        EXPECT_EQ(StopClient(), 0u);
        inTime = stop.Within();
        EXPECT_TRUE(holder->Wait());
    }
    EXPECT_TRUE(inTime);
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    BlkSlotInfoTag info{};
    EXPECT_EQ(SlotCall_GetInfo(slot, &info), 0u);
}

// Each bounded wait is paid once per device and start: the listing inside C_Initialize and the
// first C_GetSlotList after it do not both wait out a faulty token's busy answers, nor a device
// lock that another process keeps; once the device answers or is let go, a listing opens it.
TEST_F(SlotRefreshTest, EachBoundedWaitIsPaidOnce) {
    const uint32_t good = StartClient();
    ASSERT_NE(good, 0u);
    PlugFaulty("busy 1000000");
    EXPECT_EQ(ListNow().slots, std::vector<uint32_t>{good});
    const uint64_t asked = SecondTokenCommands();
    EXPECT_GT(asked, 0u);
    EXPECT_EQ(ListNow().slots, std::vector<uint32_t>{good});
    EXPECT_EQ(SecondTokenCommands(), asked) << "its busy answers waited out a second time";
    Ctl(std::string("fault ") + kSecondPort + " clear");
    EXPECT_EQ(WaitForSlots(2).size(), 2u);
    Ctl(std::string("unplug ") + kSecondPort);
    EXPECT_EQ(WaitForSlots(1), std::vector<uint32_t>{good});
    ASSERT_EQ(StopClient(), 0u);

    const auto holder = StopAHolder(false);
    ASSERT_TRUE(holder->Stopped());
    ASSERT_EQ(SlotClientInit(), 0u);
    const TimedList first = ListNow();
    const TimedList second = ListNow();
    EXPECT_EQ(first.slots.size(), 1u) << "the held device is listed, unread";
    EXPECT_EQ(second.slots, first.slots);
    EXPECT_GE(first.took, std::chrono::milliseconds(KV_SLOT_REFRESH_WAIT_MS)) << "no wait at all";
    EXPECT_LT(second.took, std::chrono::milliseconds(KV_SLOT_REFRESH_WAIT_MS))
        << "the lock waited for a second time";
    EXPECT_TRUE(holder->Wait());
    EXPECT_EQ(WaitForSlots(1).size(), 1u) << "tried without a wait once let go";
    EXPECT_EQ(SlotClientFinal(), 0u);
}

}  // namespace
}  // namespace KvSlotTest
