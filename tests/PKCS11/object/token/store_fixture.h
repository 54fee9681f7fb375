#pragma once
// The token object storage on the virtual token: a user's token (application "VeltoRsa" with an
// RSA and an SM2 container, keys and certificates) in the fixture's slot, the slot client
// started, the application opened and its user PIN verified; the edition's default application
// is "VeltoRsa", where new objects go. Keys and certificates are made by the openssl command.

#include <string>
#include <vector>

#include "P11AttrBlob.h"
#include "P11TokenStore.h"
#include "SlotFixture.h"

class TokenStoreTest : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The blob of a handle through a fresh store (as every entry opens one).
    CK_RV ReadBack(CK_OBJECT_HANDLE handle, P11Bytes* blob);
    // Verifies the user PIN of the application (as SetUp does), for a child process.
    static uint32_t VerifyUser(uint32_t app);
    // A container of the application by name, 0 when it has none.
    uint32_t FindContainer(const std::string& name);

    // Runs the openssl command with these arguments in the test's directory; its exit status.
    int Openssl(const std::string& args);
    std::vector<uint8_t> FileBytes(const std::string& name);
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    uint32_t app_ = 0;
    std::string dir_;
};
