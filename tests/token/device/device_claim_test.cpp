// The device stays claimed while its slot's lock is held, and is given back when the lock goes
// (its handle kept for the next hold), when the device leaves and in a forked child: seen by a
// probe that tries to claim the token's interface on a handle of its own, and by real processes
// taking turns.

#include <libusb.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "KvTestWait.h"
#include "platform/base/KvResult.h"
#include "base/usb/KvUsbDevice.h"
#include "base/usb/KvUsbWaitBudget.h"

namespace KvDevTest {
namespace {

using Bytes = std::vector<uint8_t>;

// Another program's claim of the token's interface: a handle of a libusb context of its own.
class COtherClaim {
public:
    // Claims the interface now; Claimed() says whether that went.
    COtherClaim() {
        if (libusb_init(&ctx_) != LIBUSB_SUCCESS) {
            ctx_ = nullptr;
            return;
        }
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        if (n == 1 && libusb_open(list[0], &handle_) == LIBUSB_SUCCESS) {
            libusb_set_auto_detach_kernel_driver(handle_, 1);
            claimed_ = libusb_claim_interface(handle_, 0) == LIBUSB_SUCCESS;
        }
        if (n >= 0) {
            libusb_free_device_list(list, 1);
        }
    }
    ~COtherClaim() {
        if (claimed_) {
            libusb_release_interface(handle_, 0);
        }
        if (handle_ != nullptr) {
            libusb_close(handle_);
        }
        if (ctx_ != nullptr) {
            libusb_exit(ctx_);
        }
    }
    COtherClaim(const COtherClaim&) = delete;
    COtherClaim& operator=(const COtherClaim&) = delete;
    bool Claimed() const { return claimed_; }

private:
    libusb_context* ctx_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    bool claimed_ = false;
};

// Whether the token's interface is free: a claim on a fresh handle of a context of its own
// succeeds (and is given back at once).
bool InterfaceFree() {
    return COtherClaim().Claimed();
}

uint32_t Send(uint32_t slot) {
    uint8_t answer[512];
    uint32_t length = sizeof answer;
    return KvDevTransmit(slot, 0, kDevInfo.data(), static_cast<uint32_t>(kDevInfo.size()), answer,
                         &length);
}

class DeviceClaimTest : public CDeviceTest {
protected:
    // The layer started with a token at 1-2; its slot.
    uint32_t PluggedSlot() {
        Ctl("plug 1-2");
        const std::vector<uint32_t> slots = InitAndRefresh();
        EXPECT_EQ(slots.size(), 1u);
        return slots.empty() ? 0 : slots[0];
    }
};

// One hold of the slot's lock around an exchange: claimed while held, free once it went.
void ExpectHeldExchange(uint32_t slot) {
    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    EXPECT_EQ(Send(slot), 0u);
    EXPECT_FALSE(InterfaceFree());
    EXPECT_EQ(KvDevUnlock(slot), 0u);
    EXPECT_TRUE(InterfaceFree());
}

TEST_F(DeviceClaimTest, ClaimedFromTheFirstExchangeUntilTheLockGoes) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];
    EXPECT_TRUE(InterfaceFree()) << "opening a slot claims nothing";

    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    EXPECT_TRUE(InterfaceFree()) << "the lock alone claims nothing";
    ASSERT_EQ(Send(slot), 0u);
    EXPECT_FALSE(InterfaceFree());
    // A nested hold keeps it: only the last unlock of the hold gives it back.
    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    ASSERT_EQ(Send(slot), 0u);
    ASSERT_EQ(KvDevUnlock(slot), 0u);
    EXPECT_FALSE(InterfaceFree());
    ASSERT_EQ(Send(slot), 0u);
    ASSERT_EQ(KvDevUnlock(slot), 0u);
    EXPECT_TRUE(InterfaceFree());

    // An exchange made without the lock leaves nothing claimed behind it.
    ASSERT_EQ(Send(slot), 0u);
    EXPECT_TRUE(InterfaceFree());
}

// Two processes take turns on the token: each finds the interface free once the other let its
// lock go, and a forked child never reaches the device through its parent's claimed handle.
TEST_F(DeviceClaimTest, ProcessesTakeTurnsAndAForkedChildClaimsForItself) {
    Ctl("plug 1-2");
    const KvDevConfig config = Config();
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];
    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    ASSERT_EQ(Send(slot), 0u);  // claimed by this process from here on

    CChild child([&](CChild& c) {
        // The parent's layer (and its handle) means nothing here.
        if (Send(slot) != KV_ERR_DEV_NOT_READY || InitOneSlot(config) != slot) {
            return 1;
        }
        // Its own handle cannot claim what the parent holds: the exchange waits for the claim a
        // moment and answers "busy" rather than going out through the parent's claim.
        {
            const KvDevWaitLimit brief(200);
            c.Say(Send(slot) == KV_ERR_DEV_BUSY ? "busy" : "not busy");
        }
        if (KvDevLock(slot, 60000) != 0) {
            return 2;
        }
        const uint32_t rc = Send(slot);
        KvDevUnlock(slot);
        c.Say(rc == 0 ? "sent under the lock" : "failed under the lock");
        return KvDevFinal() == 0 ? 0 : 3;
    });
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ(line, "busy");
    EXPECT_EQ(Send(slot), 0u) << "the parent's claim is untouched by the child";
    ASSERT_EQ(KvDevUnlock(slot), 0u);
    std::vector<std::string> lines;
    EXPECT_TRUE(child.Wait(&lines));
    EXPECT_EQ(lines, std::vector<std::string>{"sent under the lock"});
    EXPECT_TRUE(InterfaceFree());

    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    EXPECT_EQ(Send(slot), 0u);
    EXPECT_EQ(KvDevUnlock(slot), 0u);
}

TEST_F(DeviceClaimTest, UnplugWhileClaimedThenTheTokenComesBack) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];
    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    ASSERT_EQ(Send(slot), 0u);
    Ctl("unplug 1-2");
    EXPECT_NE(Send(slot), 0u);
    std::vector<uint32_t> added;
    std::vector<uint32_t> removed;
    ASSERT_EQ(Refresh(&added, &removed), 0u);
    EXPECT_EQ(removed, std::vector<uint32_t>{slot});
    EXPECT_EQ(KvDevUnlock(slot), 0u);

    Ctl("plug 1-2");
    ASSERT_EQ(Refresh(&added, &removed), 0u);
    ASSERT_EQ(added, std::vector<uint32_t>{slot});
    EXPECT_TRUE(InterfaceFree());
    ExpectHeldExchange(slot);
}

// Between holds a process keeps its handle on the device and only its claim goes: another
// process opens the device and claims it meanwhile, and the first goes on with its handle after.
TEST_F(DeviceClaimTest, AnotherProcessClaimsWhileTheFirstKeepsItsHandle) {
    const uint32_t slot = PluggedSlot();
    const KvDevConfig config = Config();
    ExpectHeldExchange(slot);

    CChild child([&](CChild& c) {
        if (InitOneSlot(config) != slot || KvDevLock(slot, 60000) != 0) {
            return 1;
        }
        const uint32_t rc = Send(slot);
        KvDevUnlock(slot);
        c.Say(rc == 0 ? "sent" : "failed");
        return KvDevFinal() == 0 ? 0 : 2;
    });
    std::vector<std::string> lines;
    EXPECT_TRUE(child.Wait(&lines));
    EXPECT_EQ(lines, std::vector<std::string>{"sent"});
    ExpectHeldExchange(slot);
}

// A token that leaves between holds, while only the handle is kept, fails the next exchange
// instead of reaching a device that is no longer there; the refresh reports it gone, and once
// it is back (a new device to USB) the same slot works on a new handle.
TEST_F(DeviceClaimTest, TokenLeavingBetweenHoldsIsNoticedOnTheKeptHandle) {
    const struct {
        const char* name;
        std::vector<const char*> leave;  // run between two holds
        std::vector<const char*> back;   // run after the failed exchange
    } cases[] = {
        {"unplugged, then plugged back", {"unplug 1-2"}, {"plug 1-2"}},
        {"replugged between two holds", {"replug 1-2"}, {}},
    };
    const uint32_t slot = PluggedSlot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectHeldExchange(slot);
        for (const char* command : c.leave) {
            Ctl(command);
        }
        ASSERT_EQ(KvDevLock(slot, -1), 0u);
        EXPECT_NE(Send(slot), 0u);
        EXPECT_EQ(KvDevUnlock(slot), 0u);
        for (const char* command : c.back) {
            Ctl(command);
        }
        std::vector<uint32_t> added;
        std::vector<uint32_t> removed;
        ASSERT_EQ(Refresh(&added, &removed), 0u);
        EXPECT_EQ(removed, std::vector<uint32_t>{slot});
        EXPECT_EQ(added, std::vector<uint32_t>{slot});
        ExpectHeldExchange(slot);
    }
}

// Another program holds the token's interface claimed (another user's process in its own hold,
// a program that keeps it): an exchange waits for it; one that the other lets go within the wait
// goes through, one that it keeps beyond the wait answers "busy", and the device stays this
// process's, present and not reported gone, its handle kept for the next exchange.
TEST_F(DeviceClaimTest, AnInterfaceClaimedElsewhereIsWaitedForThenBusy) {
    const uint32_t slot = PluggedSlot();
    ExpectHeldExchange(slot);
    for (const bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "let go within the wait" : "kept beyond the wait");
        CChild other([&](CChild& c) {
            COtherClaim claim;
            c.Say(claim.Claimed() ? "claimed" : "not claimed");
            if (letsGo) {
                usleep(300 * 1000);
                return 0;
            }
            for (;;) {
                pause();  // until it is killed: its claim goes with it
            }
        });
        std::string line;
        ASSERT_TRUE(other.ReadLine(&line));
        ASSERT_EQ(line, "claimed");
        {
            const KvDevWaitLimit wait(letsGo ? KvUsb::KV_USB_CALL_WAIT_MS : 500);
            ASSERT_EQ(KvDevLock(slot, -1), 0u);
            EXPECT_EQ(Send(slot), letsGo ? 0u : KV_ERR_DEV_BUSY);
            EXPECT_EQ(KvDevUnlock(slot), 0u);
        }
        uint32_t state = 0;
        EXPECT_EQ(KvDevGetState(slot, &state), 0u);
        EXPECT_EQ(state, KV_DEV_STATE_PRESENT);
        std::vector<uint32_t> added;
        std::vector<uint32_t> removed;
        ASSERT_EQ(Refresh(&added, &removed), 0u);
        EXPECT_TRUE(removed.empty());
        std::vector<std::string> lines;
        if (letsGo) {
            EXPECT_TRUE(other.Wait(&lines));
        } else {
            other.Kill();
        }
        ExpectHeldExchange(slot);
    }
}

// Another process of the user keeps the slot's lock most of the bound and another program keeps
// the interface: the exchange after the lock waits for the claim only what the hold has left, and
// a new hold has the whole bound again.
TEST_F(DeviceClaimTest, TheLockAndTheClaimOfAHoldShareOneBound) {
    const uint32_t slot = PluggedSlot();
    const KvDevConfig config = Config();
    constexpr int kKeptMs = KvUsb::KV_USB_CALL_WAIT_MS * 6 / 10;
    CChild keeper([&](CChild& c) {
        if (InitOneSlot(config) != slot || KvDevLock(slot, 60000) != 0) {
            return 1;
        }
        c.Say("locked");
        usleep(kKeptMs * 1000);
        KvDevUnlock(slot);
        return KvDevFinal() == 0 ? 0 : 2;
    });
    std::string line;
    ASSERT_TRUE(keeper.ReadLine(&line));
    ASSERT_EQ(line, "locked");
    const COtherClaim other;
    ASSERT_TRUE(other.Claimed());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    EXPECT_EQ(Send(slot), KV_ERR_DEV_BUSY);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_EQ(KvDevUnlock(slot), 0u);
    EXPECT_GE(took, KvUsb::KV_USB_CALL_WAIT_MS - 100) << "the claim was not waited for";
    EXPECT_LT(took, kvtest::ScaledMs(KvUsb::KV_USB_CALL_WAIT_MS + kKeptMs / 2))
        << "the claim waited a whole bound after the lock";
    std::vector<std::string> lines;
    EXPECT_TRUE(keeper.Wait(&lines));
}

}  // namespace
}  // namespace KvDevTest
