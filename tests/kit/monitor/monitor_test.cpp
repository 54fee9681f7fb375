// The device monitor over the tests' SKF library: a call with the list when it changes, none
// while it stays, across stops and starts; stopping from the callback; a null callback. A pass
// is known to be over by the monitor's log record "myCallbak is running.".

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "KitMockSkf.h"
#include "KitVirtualToken.h"
#include "KvTestWait.h"
#include "cfg/drav_c_config.h"
#include "log/drav_logger.h"
#include "monitor/drav_monitor.h"

namespace {

// The monitor lists every 3 seconds; a change is seen within one period and a listing, which a
// loaded machine may stretch to many.
constexpr int kPatienceMs = 60000;

struct Observed {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lists;
    int passes = 0;
    bool nullSeen = false;
};
Observed g_seen;

void OnList(const char* list) {
    std::lock_guard<std::mutex> guard(g_seen.lock);
    g_seen.lists.push_back(list);
    g_seen.changed.notify_all();
}

void OnLog(const char* record) {
    const std::string text = record;
    std::lock_guard<std::mutex> guard(g_seen.lock);
    if (text.find("myCallbak is running.") != std::string::npos) {
        ++g_seen.passes;
    }
    if (text.find("cb is null.") != std::string::npos) {
        g_seen.nullSeen = true;
    }
    g_seen.changed.notify_all();
}

// Waits until done() holds; it runs with g_seen.lock held.
template <typename Predicate>
bool WaitFor(Predicate done) {
    std::unique_lock<std::mutex> guard(g_seen.lock);
    return kvtest::WaitCondition(g_seen.changed, guard, "the monitor's callback", kPatienceMs,
                                 done);
}

class MonitorTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        ASSERT_EQ(
            DRAV_C_SetConfigInfo(
                KitTest::ConfigArray({KitTest::ConfigRecord(10, "MOCK", KIT_MOCK_SKF)}).c_str()),
            0);
        mock_ = new KitTest::CKitMockSkf(KIT_MOCK_SKF);
        // The monitor's passes are told at the debug level.
        setenv("DRAV_LOG_DEBUG", "1", 1);
        setLogCallback(OnLog);
    }
    static void TearDownTestSuite() {
        stopCryptoDeviceMonitor();
        setLogCallback(nullptr);
        unsetenv("DRAV_LOG_DEBUG");
        delete mock_;
    }

protected:
    void SetUp() override { ASSERT_TRUE(mock_->Ready()); }
    void TearDown() override { stopCryptoDeviceMonitor(); }

    size_t Lists() {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        return g_seen.lists.size();
    }
    std::string Last() {
        std::lock_guard<std::mutex> guard(g_seen.lock);
        return g_seen.lists.empty() ? "" : g_seen.lists.back();
    }
    // Waits for the monitor to finish one more pass than now.
    bool NextPass() {
        int passes = 0;
        {
            std::lock_guard<std::mutex> guard(g_seen.lock);
            passes = g_seen.passes;
        }
        return WaitFor([&] { return g_seen.passes > passes; });
    }

    static KitTest::CKitMockSkf* mock_;
};
KitTest::CKitMockSkf* MonitorTest::mock_ = nullptr;

TEST_F(MonitorTest, CallsBackWhenTheListChangesOnly) {
    mock_->Reset("S1");
    const size_t before = Lists();
    ASSERT_EQ(startCryptoDeviceMonitor(OnList), 0);
    EXPECT_EQ(startCryptoDeviceMonitor(OnList), 1);  // one runs already
    ASSERT_TRUE(WaitFor([&] { return g_seen.lists.size() > before; }));
    EXPECT_NE(Last().find("\"keySN\":\"MOCK_S1\""), std::string::npos);

    // Nothing changes: passes go by without a call.
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(Lists(), before + 1);

    mock_->Reset("S1,S2");
    ASSERT_TRUE(WaitFor([&] { return g_seen.lists.size() > before + 1; }));
    EXPECT_NE(Last().find("MOCK_S2"), std::string::npos);

    mock_->Reset("");
    ASSERT_TRUE(WaitFor([&] { return g_seen.lists.size() > before + 2; }));
    EXPECT_EQ(Last(), "[]");
}

TEST_F(MonitorTest, NoCallAfterRestartWithTheSameListNorAfterStop) {
    mock_->Reset("R1");
    ASSERT_EQ(startCryptoDeviceMonitor(OnList), 0);
    ASSERT_TRUE(WaitFor([] {
        return !g_seen.lists.empty() && g_seen.lists.back().find("MOCK_R1") != std::string::npos;
    }));
    stopCryptoDeviceMonitor();
    const size_t seen = Lists();
    // The digest outlives the monitor: a new one with the same list stays silent.
    ASSERT_EQ(startCryptoDeviceMonitor(OnList), 0);
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(Lists(), seen);
    stopCryptoDeviceMonitor();
    mock_->Reset("R2");
    // Stopped: the change is not reported, however long one waits for the next pass.
    ASSERT_EQ(startCryptoDeviceMonitor(nullptr), 0);  // a monitor that ends at once
    EXPECT_TRUE(WaitFor([] { return g_seen.nullSeen; }));
    EXPECT_EQ(Lists(), seen);
}

std::atomic<int> g_stopsInCallback{0};
void StopFromCallback(const char* list) {
    OnList(list);
    stopCryptoDeviceMonitor();
    ++g_stopsInCallback;
}

TEST_F(MonitorTest, StoppedFromItsOwnCallback) {
    mock_->Reset("C1");
    ASSERT_EQ(startCryptoDeviceMonitor(StopFromCallback), 0);
    ASSERT_TRUE(WaitFor([] { return g_stopsInCallback.load() == 1; }));
    // The stop took: a new monitor starts (after the old thread ended).
    EXPECT_EQ(startCryptoDeviceMonitor(OnList), 0);
}

}  // namespace
