#pragma once
// The slot layer against the virtual token. Each test gets a daemon of its own with one token
// at port "1-2" (a serial of the test's own), and the edition profile of the process pointed at
// it (a product id of the test's own, the UI switched off), so that SlotClientInit in the test
// process, or in a child process forked from it, finds the token in a slot.
//
//     TEST_F(CSlotTest, Something) {
//         const uint32_t slot = StartClient();   // SlotClientInit + SlotCall_List
//         ASSERT_NE(slot, 0u);
//         ... SlotCall_Xxx(slot, ...) ...
//     }                                          // every client reference taken is dropped
//
// The token comes blank; Ctl("provision 1-2 app=APP keys=sm2") (see tests/sim/README.md) gives
// it an application. A test that wants the UI switches it back on in the profile (uiOff = 0)
// before StartClient.
//
// Two processes: RunChild(body) forks a real process whose body calls StartClient itself
// (the parent's client, if any, is not used there); gates sequence the two sides.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CtxFixture.h"
#include "DeviceFixture.h"
#include "SlotEventLog.h"

namespace KvSlotTest {

using KvCtxTest::CGate;
using KvCtxTest::kPort;
using KvDevTest::CChild;

// In this process: one reference on the slot client, then the slot of the one token listed
// (0 when the client does not start or not exactly one token is open).
uint32_t AttachClient();
// Lists the open slots through the stub (this refreshes and delivers device events).
std::vector<uint32_t> ListSlots();

class CSlotTest : public KvCtxTest::CCtxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // SlotClientInit once more (counted, dropped at tear-down) and the token's slot, or 0.
    uint32_t StartClient();
    // SlotClientFinal once for a reference StartClient took; its result.
    uint32_t StopClient();

    // The token leaves or comes back (the daemon's unplug and plug of kPort).
    void Unplug();
    void Plug();
    // Lists until `count` slots are open (bounded); the slots, or what the last listing saw.
    std::vector<uint32_t> WaitForSlots(size_t count, int timeoutMs = 60000);

    // A real child process running body (exit status = body's result; 0 is success).
    std::unique_ptr<CChild> RunChild(const std::function<int(CChild&)>& body);

    uint32_t slot_ = 0;  // set by StartClient
    int clientRefs_ = 0;
};

}  // namespace KvSlotTest
