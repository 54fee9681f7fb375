// Two processes on one token: what one process changes in the store (a certificate written, an
// application deleted) is seen by the other at its next call, through the change bits the store
// functions record.

#include <string>
#include <vector>

#include "EncTestUtil.h"
#include "StoreFixture.h"
#include "slot/client/SlotClient.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotTest {
namespace {

// Runs the test process and a child against the same slot, with a gate and lines of text keeping
// them in step. The parent creates the application and container, then opens the gate; the child
// writes a certificate, reports, waits for the gate again and deletes the application. The parent
// makes its own calls after reading each report, so a stale view would show as a failed check.
class SlotStoreProcessesTest : public CStoreTest {
protected:
    // Keeps the fixture from starting the client, so that the child is created first and both
    // processes attach for themselves.
    bool StartsClient() const override { return false; }
};

TEST_F(SlotStoreProcessesTest, ChangesOfAnotherProcessAreSeen) {
    OpensslDir dir;
    ASSERT_TRUE(
        dir.Run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k "
                "-subj /CN=other -days 30 -outform DER -out cert.der"));
    const Bytes cert = dir.Read("cert.der");
    ASSERT_FALSE(cert.empty());

    CGate gate;
    const std::string userPin = userPin_;
    // The return values 1 to 3 tell at which stage the child gave up.
    auto child = RunChild([&](CChild& self) {
        if (!gate.Wait()) {
            return 1;
        }
        const uint32_t slot = AttachClient();
        uint32_t app = 0;
        uint32_t cnt = 0;
        if (slot == 0 || SlotCall_AppOpen(slot, "SHARED", &app) != 0 ||
            SlotCall_CntFind(app, "cnt", &cnt) != 0 ||
            SlotCall_VerifyPin(app, KV_SLOT_PIN_USER,
                               reinterpret_cast<const uint8_t*>(userPin.data()),
                               static_cast<uint32_t>(userPin.size())) != 0) {
            return 2;
        }
        const uint32_t written =
            SlotCall_CntWriteCert(cnt, kSigning, cert.data(), static_cast<uint32_t>(cert.size()))
                .code();
        self.Say("written " + std::to_string(written));
        if (!gate.Wait()) {
            return 3;
        }
        self.Say("deleted " + std::to_string(SlotCall_AppDelete(slot, "SHARED").code()));
        SlotClientFinal();
        return 0;
    });

    ASSERT_NE(StartClient(), 0u);
    const uint32_t app = CreateApp("SHARED");
    ASSERT_NE(app, 0u);
    ASSERT_EQ(VerifyUser(app), 0u);
    uint32_t cnt = 0;
    ASSERT_EQ(SlotCall_CntCreate(app, "cnt", &cnt), 0u);
    uint32_t length = 0;
    // Makes this process look at the container before the change, so the later success cannot come
    // from what it saw first.
    ASSERT_EQ(SlotCall_CntReadCert(cnt, kSigning, nullptr, &length), KV_ERR_SLOT_NO_CERT);

    std::string line;
    gate.Open();
    // Waiting for the line ensures that the write has finished before the certificate is read
    // here.
    ASSERT_TRUE(child->ReadLine(&line));
    ASSERT_EQ(line, "written 0");
    ASSERT_EQ(SlotCall_CntReadCert(cnt, kSigning, nullptr, &length), 0u);
    Bytes read(length);
    ASSERT_EQ(SlotCall_CntReadCert(cnt, kSigning, read.data(), &length), 0u);
    EXPECT_EQ(read, cert);

    gate.Open();
    ASSERT_TRUE(child->ReadLine(&line));
    ASSERT_EQ(line, "deleted 0");
    SlotAppInfo info{};
    EXPECT_NE(SlotCall_AppGetInfo(app, &info), 0u) << "the application is gone for this process";
    uint32_t reopened = 0;
    EXPECT_NE(SlotCall_AppOpen(slot_, "SHARED", &reopened), 0u);

    std::vector<std::string> lines;
    EXPECT_TRUE(child->Wait(&lines));
}

}  // namespace
}  // namespace KvSlotTest
