// The timing model: packets and card work take their time when it is on, and the statistics
// count packets and bytes per direction either way.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "KvSimApdus.h"
#include "KvSimTokenFixture.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A flash write long enough that the client's first look comes within it however loaded the
// machine.
const long kFlashMs = kvtest::ScaledMs(1000);

class TimingTest : public CKvSimTokenTest {
protected:
    std::string PlugOptions() const override {
        return "timing=on packetms=20 cost=flash:" + std::to_string(kFlashMs);
    }
};

TEST_F(TimingTest, EachPacketAndEachPieceOfWorkTakesItsTime) {
    Ctl("log 1-2 clear");
    const std::string before = Ctl("stats 1-2");
    auto start = Clock::now();
    // One packet out, five packets of answer in (288 + 2 bytes).
    ASSERT_EQ(Run(Apdu::DevInfo()).data.size(), 288u);
    EXPECT_GE(MsSince(start), 6 * 20);
    const std::string after = Ctl("stats 1-2");
    EXPECT_NE(after.find("packets-out=1 bytes-out=64 packets-in=5 bytes-in=320"), std::string::npos)
        << before << " / " << after;

    // A change of the content writes flash: the answer is busy until it is done.
    start = Clock::now();
    EXPECT_EQ(Sw(Apdu::SetLabel("slow")), 0x9000);
    EXPECT_GE(MsSince(start), kFlashMs + 20);  // the work, then the answer's packet
    EXPECT_GT(client_->BusySeen(), 0);
}

TEST_F(TimingTest, TheDaemonSwitchRulesDevicesWithoutTheirOwnSetting) {
    Ctl("plug 1-3");
    Ctl("plug 1-4 timing=off");
    Ctl("timing on");
    CKvSimHidClient follows;
    CKvSimHidClient off;
    ASSERT_EQ(follows.Open("1-3"), 0);
    ASSERT_EQ(off.Open("1-4"), 0);
    auto start = Clock::now();
    ASSERT_EQ(follows.Transmit(Apdu::DevInfo()).sw, 0x9000);
    EXPECT_GE(MsSince(start), 6);  // 1 ms per packet unless set
    Ctl("timing off");
    // Off: the counts go on without the time.
    ASSERT_EQ(off.Transmit(Apdu::DevInfo()).sw, 0x9000);
    EXPECT_NE(Ctl("stats 1-4").find("packets-out=1 bytes-out=64 packets-in=5"), std::string::npos);
}

}  // namespace
}  // namespace KvSim
