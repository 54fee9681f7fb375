#pragma once
// The token context against the virtual token: a daemon of the test's own with one token (a
// serial of the test's own, so its shared cache meets no other run), the device layer set up
// in the process that calls Attach, and helpers that run driver calls under the device lock.
// Multi-process tests run each side in a real child process (CChild) and sequence them with
// gates.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "driver/ctx/context/KvTokCtx.h"

namespace KvCtxTest {

constexpr const char* kPort = "1-2";

class CCtxTest : public KvDevTest::CDeviceTest {
protected:
    void SetUp() override;
    // APDUs the token received since the last call, as "CLA INS" pairs (upper-case hex).
    std::vector<std::string> TakeLog();
    std::string serial_;
};

// In the calling process: device layer up, the token's slot, its context opened. 0 on failure.
uint32_t Attach(const KvDevConfig& config);
// Runs body under the slot's lock.
template <typename Body>
uint32_t Locked(uint32_t slot, Body&& body) {
    if (KvDevLock(slot, -1) != 0) {
        return KV_ERR_WAIT_FAILED;
    }
    const uint32_t rc = body();
    KvDevUnlock(slot);
    return rc;
}
BlkTokenCtxTag* Ctx(uint32_t slot);
// Verifies the user PIN of an open application with the card's challenge.
uint32_t VerifyUserPin(uint32_t slot, uint16_t appId, const std::string& pin);
uint32_t ChangeUserPin(uint32_t slot, uint16_t appId, const std::string& oldPin,
                       const std::string& newPin);
// An application with a user PIN of its own, created, opened and verified; its session.
uint32_t CreateApp(uint32_t slot, const std::string& name, uint32_t* session);

// A one-way line channel from the parent to a child: the parent Opens, the child Waits.
class CGate {
public:
    CGate();
    ~CGate();
    void Open(const std::string& word = "go");
    bool Wait(std::string* word = nullptr, int timeoutMs = 60000);

private:
    int fds_[2] = {-1, -1};
};

constexpr const char* kUserPin = "123456";
constexpr const char* kAdminPin = "admin1234";

}  // namespace KvCtxTest
