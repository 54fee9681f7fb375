#pragma once
// The provider on the virtual token, reached only through its function list as an application
// reaches it. The token is provisioned as a user receives it: the edition's main application
// with an RSA and an SM2 container, each holding a signing and an exchange key pair with
// certificates.
//
//     TEST_F(CP11Test, Something) {
//         ASSERT_EQ(Init(), CKR_OK);            // C_Initialize and the token's slot
//         CK_SESSION_HANDLE s = Open(true);     // read/write session
//         EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
//     }                                         // finalised at tear-down

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p11/types/KvP11Types.h"
#include "SlotFixture.h"

namespace KvP11Test {

constexpr const char* kApp = "VeltoRsa";
constexpr const char* kUserPin = "user1234";
constexpr const char* kSoPin = "12345678";

inline CK_UTF8CHAR_PTR Pin(const char* pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
}
inline CK_ULONG PinLen(const char* pin) {
    return static_cast<CK_ULONG>(std::char_traits<char>::length(pin));
}

// A template entry that points at the text's bytes (which must outlive it).
inline CK_ATTRIBUTE Text(CK_ATTRIBUTE_TYPE type, const std::string& value) {
    return {type, const_cast<char*>(value.data()), value.size()};
}

// In a child process: the provider started and a read/write session on the one token, logged
// in as the user when asked.
bool ChildSession(CK_FUNCTION_LIST** fl, CK_SESSION_HANDLE* session, bool login);

class CP11Test : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // C_Initialize (no arguments) and the slot of the one token present; CKR_* of the first
    // failing step.
    CK_RV Init();
    // A session on the token's slot (fails the test when it cannot be opened).
    CK_SESSION_HANDLE Open(bool readWrite);
    // A read/write session with the user logged in.
    CK_SESSION_HANDLE UserSession();
    CK_STATE State(CK_SESSION_HANDLE session);
    // The handles a search with this template finds.
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session,
                                       std::vector<CK_ATTRIBUTE> tmpl = {});
    // One attribute's value ("" when it cannot be read).
    std::string Attr(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    CK_ULONG UlongAttr(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

    CK_FUNCTION_LIST* fl_ = nullptr;
    CK_SLOT_ID slot_ = 0;
    bool initialised_ = false;
};

}  // namespace KvP11Test
