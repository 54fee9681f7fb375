#pragma once
// The provider on the virtual token through its function list: a token provisioned with the
// application the user logs in to, an RSA-2048 and an SM2 container, the library initialised,
// a read/write session logged in as the user. Keys are found by class, key type and label.

#include <string>
#include <vector>

#include "KvP11Types.h"
#include "SlotFixture.h"

namespace KvP11Test {

using Bytes = std::vector<uint8_t>;

constexpr const char* kApp = "VeltoRsa";  // the application of CKU_USER
constexpr const char* kPin = "24681357";

class CP11TokenTest : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The first object of the class and key type whose CKA_LABEL contains `labelPart`.
    CK_OBJECT_HANDLE FindKey(CK_OBJECT_CLASS cls, CK_KEY_TYPE type, const std::string& labelPart = "");
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

    CK_FUNCTION_LIST* f_ = nullptr;
    CK_SLOT_ID slotId_ = 0;
    CK_SESSION_HANDLE session_ = 0;
};

}  // namespace KvP11Test
