#pragma once
// The device layer against a virtual token daemon of the test's own, and helpers to run parts
// of a test in real child processes.
//
// Each fixture uses a product id of its own, so that its shared device table and slot mutexes
// never meet those of other test runs on the machine.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KvSimDaemonProcess.h"
#include "KvTestWait.h"
#include "base/device/KvDevice.h"

namespace KvDevTest {

// The device-information command, which every token answers.
inline const std::vector<uint8_t> kDevInfo = {0x80, 0x04, 0x00, 0x00, 0x00};

class CDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The edition's configuration with this fixture's product id.
    KvDevConfig Config() const { return config_; }
    std::string Ctl(const std::string& line);
    // Initialises the layer in this process and refreshes; the added slots.
    std::vector<uint32_t> InitAndRefresh();
    // Sends a command on a slot under its lock; the answer data in *answer.
    uint32_t Transmit(uint32_t slot, uint32_t mode, const std::vector<uint8_t>& command,
                      std::vector<uint8_t>* answer);

    KvSim::CKvSimDaemonProcess daemon_;
    KvDevConfig config_ = {};
    bool initialised_ = false;
};

// Refreshes this process's layer; the slots added (and removed). 0 or the refresh's failure.
uint32_t Refresh(std::vector<uint32_t>* added, std::vector<uint32_t>* removed = nullptr);
// Initialises the layer in this process and finds the one token plugged in: its slot, or 0.
uint32_t InitOneSlot(const KvDevConfig& config);

// A child process running `body`, which reports through `Say` (one line each); the child's
// exit status is body's result. Wait collects its lines (bounded by timeoutMs).
class CChild {
public:
    explicit CChild(const std::function<int(CChild&)>& body);
    ~CChild();
    void Say(const std::string& line);
    // Lines until the child ends; false when it does not end in time or fails.
    bool Wait(std::vector<std::string>* lines, int timeoutMs = 60000);
    // The next line, waiting at most timeoutMs.
    bool ReadLine(std::string* line, int timeoutMs = 60000);
    void Kill();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;  // parent: read end; child: write end
    kvtest::CLineReader lines_{-1};
};

}  // namespace KvDevTest
