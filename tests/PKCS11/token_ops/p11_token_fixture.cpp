/*
 * Brings up the provider on a freshly provisioned virtual token and leaves the test a logged-in
 * read/write session. Setup runs strictly in order: provision, fetch the function list,
 * initialise, find the one slot, open, log in. The lookups then work through that session, and
 * teardown finalises the library before the slot fixture beneath it goes.
 */
#include "p11_token_fixture.h"

namespace KvP11Test {

void CP11TokenTest::SetUp() {
    CSlotTest::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so it has to be asked for
    // here.
    if (HasFatalFailure()) {
        return;
    }
    const std::string reply = Ctl(std::string("provision ") + KvCtxTest::kPort + " app=" +
                                  kApp + " userpin=" + kPin + " keys=rsa,sm2");
    ASSERT_NE(std::string::npos, reply.find("ca-rsa=")) << reply;
    ASSERT_EQ(CKR_OK, C_GetFunctionList(&f_));
    ASSERT_EQ(CKR_OK, f_->C_Initialize(nullptr));
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    ASSERT_EQ(CKR_OK, f_->C_GetSlotList(CK_TRUE, slots, &count));
    ASSERT_EQ(1u, count);
    slotId_ = slots[0];
    ASSERT_EQ(CKR_OK, f_->C_OpenSession(slotId_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                        nullptr, &session_));
    const std::string pin = kPin;
    ASSERT_EQ(CKR_OK, f_->C_Login(session_, CKU_USER,
                                  reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                                  pin.size()));
}

void CP11TokenTest::TearDown() {
    // f_ is still null when setup stopped before the function list was fetched.
    if (f_ != nullptr) {
        f_->C_Finalize(nullptr);
    }
    CSlotTest::TearDown();
}

CK_OBJECT_HANDLE CP11TokenTest::FindKey(CK_OBJECT_CLASS cls, CK_KEY_TYPE type,
                                        const std::string& labelPart) {
    CK_ATTRIBUTE query[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    EXPECT_EQ(CKR_OK, f_->C_FindObjectsInit(session_, query, 2));
    // Only the first 64 matches are looked at. An empty labelPart is found in every label, so it
    // takes the first match.
    CK_OBJECT_HANDLE found[64];
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, f_->C_FindObjects(session_, found, 64, &count));
    EXPECT_EQ(CKR_OK, f_->C_FindObjectsFinal(session_));
    for (CK_ULONG i = 0; i < count; ++i) {
        const Bytes label = Attribute(found[i], CKA_LABEL);
        if (std::string(label.begin(), label.end()).find(labelPart) != std::string::npos) {
            return found[i];
        }
    }
    return 0;
}

Bytes CP11TokenTest::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    // The first call, without a buffer, gets the length; the second fills the value. An attribute
    // that cannot be read gives empty bytes.
    if (f_->C_GetAttributeValue(session_, object, &a, 1) != CKR_OK) {
        return {};
    }
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(CKR_OK, f_->C_GetAttributeValue(session_, object, &a, 1));
    return value;
}

}  // namespace KvP11Test
