#pragma once
// The PIN slot functions on the virtual token: a provisioned application (user PIN "pin12345",
// administrator PIN "12345678", 10 tries each) opened in this process, the edition profile's
// PIN cache settings under the test's control (put back at tear-down), the card's own answers
// from the daemon's log, and the cached records as the token driver keeps them.

#include <cstdint>
#include <string>
#include <vector>

#include "SlotFixture.h"
#include "base/KvEditionProfile.h"
#include "slot/pin/SlotPinCacheRecord.h"

namespace KvSlotTest {

constexpr const char* kApp = "PINAPP";
constexpr const char* kPin = "pin12345";
constexpr const char* kAdmin = "12345678";
constexpr uint32_t kTries = 10;

// The bytes of a text, as the PIN functions take them.
inline const uint8_t* Bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}
uint32_t Length(const char* text);

// The application opened through the slot client: its slot handle, or 0.
uint32_t OpenAppOn(uint32_t slot);
// In a child process: the client started, then the application opened; its handle, or 0.
uint32_t OpenApp();

// The provisioned token and the profile, without a client in this process (tests whose
// processes each start their own).
class CSlotPinTokenTest : public CSlotTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The card's status words (upper-case hex) for the commands since the last call whose
    // bytes begin with `head` (hex, e.g. "8018" for PIN verification).
    std::vector<std::string> CardAnswers(const std::string& head);
    // Plug options of a token other than the fixture's (it is plugged anew with them).
    virtual std::string PlugOptions() const { return ""; }

    KvEditionProfile* profile_ = nullptr;
    KvEditionProfile saved_{};
};

// The application opened in this process.
class CSlotPinTest : public CSlotPinTokenTest {
protected:
    void SetUp() override;

    KvSlotRc Verify(const char* pin);
    // The cached record of a type in a store, read through the token driver; false when the
    // read fails.
    bool ReadRecord(uint32_t type, uint32_t store, SlotPinCacheRecord* record);

    uint32_t h_ = 0;
};

}  // namespace KvSlotTest
