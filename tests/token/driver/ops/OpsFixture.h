#pragma once
// The driver table against a virtual token of the test's own: the token opened through entry
// 0, an application created and opened, and calls through the table's numbered entries under
// the device lock.

#include <gtest/gtest.h>

#include <string>

#include "DeviceFixture.h"
#include "KvTokFuncList.h"

namespace KvOpsTest {

constexpr const char* kUserPin = "123456";
constexpr const char* kAdminPin = "admin1234";
constexpr uint32_t kTries = 10;

class COpsTest : public KvDevTest::CDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls entry n of the table, typed as F, under the slot's lock.
    template <typename F, typename... Args>
    uint32_t Call(uint32_t n, Args... args) {
        if (KvDevLock(slot_, -1) != 0) {
            return KV_ERR_WAIT_FAILED;
        }
        const uint32_t rc = reinterpret_cast<F*>(table_.entries[n])(args...);
        KvDevUnlock(slot_);
        return rc;
    }
    // An application with the test's PINs, its session.
    uint32_t CreateApp(const std::string& name, uint32_t* session);
    uint32_t VerifyUser(uint32_t session, const std::string& pin);
    uint32_t CreateContainer(uint32_t session, const std::string& name, uint32_t* handle);

    BlkTokenFuncListTag table_ = {};
    uint32_t slot_ = 0;
};

}  // namespace KvOpsTest
