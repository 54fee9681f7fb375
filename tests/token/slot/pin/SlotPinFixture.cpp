/*
 * Prepares a token with a known application and PINs for the PIN tests, and gives them helpers to
 * verify a PIN, read the cached PIN record and see how the card answered. The edition profile is
 * shared state: set-up saves it and switches the PIN cache to process mode, and tear-down puts it
 * back. The token is provisioned before the client starts and the application is opened.
 */
#include "SlotPinFixture.h"

#include <cstring>
#include <sstream>

#include "driver/ctx/pincache/KvTokPinCache.h"
#include "slot/library/SlotDevice.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace KvSlotTest {

uint32_t Length(const char* text) {
    return static_cast<uint32_t>(strlen(text));
}

// Zero stands for failure, so callers test the handle and not a return code.
uint32_t OpenAppOn(uint32_t slot) {
    uint32_t h = 0;
    return SlotCall_AppOpen(slot, kApp, &h) == 0 ? h : 0;
}

uint32_t OpenApp() {
    const uint32_t slot = AttachClient();
    return slot == 0 ? 0 : OpenAppOn(slot);
}

void CSlotPinTokenTest::SetUp() {
    CSlotTest::SetUp();
    // A failed ASSERT in the base set-up returns only from that function, so it has to be checked
    // for here.
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(KvGetEditionProfile(&profile_), 0u);
    // Copied before the changes below, which go straight into the profile behind the pointer.
    saved_ = *profile_;
    profile_->pinCacheMode = KV_PIN_CACHE_PROCESS;
    profile_->pinCacheLifetime = 0;
    const std::string provision =
        std::string(" app=") + kApp + " userpin=" + kPin + " adminpin=" + kAdmin;
    // Without plug options the token already in the port is provisioned in place; otherwise it is
    // removed and plugged again, since the options go with the plug command.
    if (PlugOptions().empty()) {
        Ctl(std::string("provision ") + kPort + provision);
    } else {
        Ctl(std::string("remove ") + kPort);
        Ctl(std::string("plug ") + kPort + " serial=" + serial_ + " " + PlugOptions() + provision);
    }
}

void CSlotPinTokenTest::TearDown() {
    CSlotTest::TearDown();
    // Set-up may have ended before it got a profile, and then there is nothing to restore.
    if (profile_ != nullptr) {
        *profile_ = saved_;
    }
}

KvSlotRc CSlotPinTest::Verify(const char* pin) {
    return SlotCall_VerifyPin(h_, 1, Bytes(pin), Length(pin));
}

void CSlotPinTest::SetUp() {
    CSlotPinTokenTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_NE(StartClient(), 0u);
    h_ = OpenAppOn(slot_);
    ASSERT_NE(h_, 0u);
    // Drops what opening the application logged, so a test sees only its own commands.
    CardAnswers("");
}

// Reading also clears the log, so each call returns the answers since the one before.
std::vector<std::string> CSlotPinTokenTest::CardAnswers(const std::string& head) {
    std::istringstream text(Ctl(std::string("log ") + kPort));
    Ctl(std::string("log ") + kPort + " clear");
    std::vector<std::string> answers;
    std::string line;
    while (std::getline(text, line)) {
        for (char& c : line) {
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        // Lines are in upper case by now, so head must be too. An empty head matches every line; a
        // line ending in "9000" adds "9000".
        if (line.compare(0, head.size(), head) == 0 && line.size() >= 4) {
            answers.push_back(line.substr(line.size() - 4));
        }
    }
    return answers;
}

bool CSlotPinTest::ReadRecord(uint32_t type, uint32_t store, SlotPinCacheRecord* record) {
    SlotDeviceLease device;
    // The driver is called only once the device is acquired; a failure of either gives false.
    return device.Acquire(KvSlotId{slot_}) == 0 &&
           SLOT_DRIVER(device.get(), KvTokCachePinGet, KV_TOK_FN_CACHE_PIN_GET, slot_, h_ >> 8,
                       type, store, record->bytes()) == 0;
}

}  // namespace KvSlotTest
