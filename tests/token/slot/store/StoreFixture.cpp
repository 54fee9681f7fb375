/*
 * Prepares a token for the store tests and wraps the calls they share. Setup runs in layers: the
 * slot fixture, then PINs of the profile's minimum length and the client start, then an
 * application with its user PIN verified. CreateApp and VerifyUser use the same stored PINs, so
 * the PINs must be set before either is called.
 */
#include "StoreFixture.h"

#include <cstring>

#include "base/KvEditionProfile.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotTest {

void CStoreTest::SetUp() {
    CSlotTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so each layer has to stop
    // here itself.
    if (HasFatalFailure()) {
        return;
    }
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    userPin_ = std::string(profile->userPinMin, '1');
    adminPin_ = std::string(profile->adminPinMin, '8');
    if (StartsClient()) {
        ASSERT_NE(StartClient(), 0u);
    }
}

void CStoreAppTest::SetUp() {
    CStoreTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    app_ = CreateApp("STOREAPP");
    ASSERT_NE(app_, 0u);
    ASSERT_EQ(VerifyUser(app_), 0u);
}

uint32_t CStoreTest::CreateApp(const std::string& name) {
    uint32_t app = 0;
    const KvSlotRc rc =
        SlotCall_AppCreate(slot_, name.c_str(), reinterpret_cast<const uint8_t*>(adminPin_.data()),
                           static_cast<uint32_t>(adminPin_.size()), 10,
                           reinterpret_cast<const uint8_t*>(userPin_.data()),
                           static_cast<uint32_t>(userPin_.size()), 10, 0x11, &app);
    EXPECT_EQ(rc, 0u) << name;
    return rc == 0 ? app : 0;
}

KvSlotRc CStoreTest::VerifyUser(uint32_t app) {
    return SlotCall_VerifyPin(app, KV_SLOT_PIN_USER,
                              reinterpret_cast<const uint8_t*>(userPin_.data()),
                              static_cast<uint32_t>(userPin_.size()));
}

std::vector<std::string> CStoreTest::SplitNames(const char* list, uint32_t length) {
    std::vector<std::string> names;
    uint32_t at = 0;
    while (at < length && list[at] != '\0') {
        const std::string name(list + at, strnlen(list + at, length - at));
        names.push_back(name);
        // Steps over the name and its terminator: for "ALPHA\0BETA\0\0" at goes 0, 6, 11, and the
        // empty name there ends the loop.
        at += static_cast<uint32_t>(name.size()) + 1;
    }
    return names;
}

}  // namespace KvSlotTest
