// Two processes take turns on one token: each exchange runs inside the device's open and close
// under a cross-process mutex (as the device layer's slot lock does), and the token never sees
// one process's packets cut into the other's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/ipc/KvMutex.h"
#include "KvSimApdus.h"
#include "KvTestWait.h"
#include "base/usb/KvHidLink.h"
#include "base/usb/KvUsbVariant.h"
#include "usb_sim_fixture.h"

namespace KvUsbTest {
namespace {

constexpr int kExchanges = 40;

// The child's work; its exit status says how it went.
int ExchangeLoop(const std::string& mutexName, uint16_t count) {
    BlkUnixMutexTag* mutex = nullptr;
    if (KvMutexCreate(mutexName.c_str(), &mutex) != KV_OK) {
        return 2;
    }
    int status = 0;
    {
        ManagerPtr manager = ManagerPtr::Share(new KvUsb::CKvUsbDeviceManagerOS);
        DevicePtr device;
        if (manager->Init(EditionConfig(kHid)) == KV_OK) {
            device = DevicePtr::Adopt(manager->FindByName(NameAt("1-2", 3, 0).c_str()));
        }
        if (!device) {
            status = 3;
        }
        KvUsb::KvHidLink link;
        KvUsb::KvHidLinkInit(&link, device.Get(), KV_VARIANT_PACKET);
        const KvSim::Bytes apdu = KvSim::Apdu::Random(count);
        for (int i = 0; i < kExchanges && status == 0; ++i) {
            uint8_t answer[512];
            uint32_t n = sizeof answer;
            KvMutexWait(mutex, -1);
            uint32_t rc = device->Open();
            if (rc == KV_OK) {
                rc = KvUsb::KvHidTransmit(&link, 0, apdu.data(), static_cast<uint32_t>(apdu.size()),
                                          answer, &n);
                device->Close();
            }
            KvMutexRelease(mutex);
            status = rc == KV_OK && n == count ? 0 : 4;
        }
    }
    KvMutexDestroy(mutex);
    return status;
}

class UsbTwoProcesses : public CKvUsbSimTest {};

TEST_F(UsbTwoProcesses, ExchangesOnOneTokenNeverInterleave) {
    Ctl("plug 1-2");
    const std::string mutexName = "KvUsbTwoProc_" + std::to_string(getpid());
    // Long answers (several packets each way) give interleaving every chance.
    const uint16_t counts[2] = {300, 200};
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            _exit(ExchangeLoop(mutexName, counts[i]));
        }
    }
    for (pid_t child : children) {
        EXPECT_EQ(kvtest::WaitChild(child, 120000), 0) << "-1: the child hung or crashed";
    }
    std::string stats;
    ASSERT_TRUE(daemon_.Ctl("stats 1-2", &stats));
    EXPECT_NE(stats.find("commands=" + std::to_string(2 * kExchanges)), std::string::npos) << stats;
    EXPECT_NE(stats.find("interleaved=0"), std::string::npos) << stats;
}

}  // namespace
}  // namespace KvUsbTest
