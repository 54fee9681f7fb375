#pragma once
// The store's slot functions on the virtual token: the slot client started in the test process
// with the fixture's token in a slot, and an application of the test's own created and opened
// through the stubs.

#include <string>
#include <vector>

#include "SlotFixture.h"
#include "slot/store/SlotStore.h"

namespace KvSlotTest {

// A container's key pairs: for key exchange and for signing.
constexpr uint32_t kExchange = 1;
constexpr uint32_t kSigning = 2;

class CStoreTest : public CSlotTest {
protected:
    void SetUp() override;
    // Whether SetUp starts the slot client (a test that forks first starts it itself).
    virtual bool StartsClient() const { return true; }

    // Creates (through SlotCall_AppCreate) an application with PINs inside the profile's limits;
    // its handle, or 0.
    uint32_t CreateApp(const std::string& name);
    // Verifies the user PIN of an application made by CreateApp (through SlotCall_VerifyPin).
    KvSlotRc VerifyUser(uint32_t app);
    // The names of a multi-string of length bytes.
    static std::vector<std::string> SplitNames(const char* list, uint32_t length);
    // APDUs the token received since the last call ("CLA INS" pairs).
    size_t CommandsSent() { return TakeLog().size(); }

    std::string userPin_;
    std::string adminPin_;
};

// With an application of the test's own, created and its user PIN verified.
class CStoreAppTest : public CStoreTest {
protected:
    void SetUp() override;

    uint32_t app_ = 0;
};

}  // namespace KvSlotTest
