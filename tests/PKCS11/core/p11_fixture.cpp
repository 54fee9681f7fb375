/*
 * Provisions the virtual token and drives the PKCS#11 provider for the tests through its function
 * list. SetUp fetches the list but starts nothing; a test calls Init, which starts the library and
 * fills slot_, and only then can the session helpers open and inspect sessions there. Init also
 * sets initialised_, which TearDown reads to decide whether to finalise. ChildSession makes a
 * similar start without a fixture and reports failure as false instead of through gtest.
 */
#include "p11_fixture.h"

namespace KvP11Test {

bool ChildSession(CK_FUNCTION_LIST** fl, CK_SESSION_HANDLE* session, bool login) {
    CK_SLOT_ID slot = 0;
    // Room for one slot: the list call itself fails when two tokens are present, and count == 1
    // rejects none.
    CK_ULONG count = 1;
    return C_GetFunctionList(fl) == CKR_OK && (*fl)->C_Initialize(nullptr) == CKR_OK &&
           (*fl)->C_GetSlotList(CK_TRUE, &slot, &count) == CKR_OK && count == 1 &&
           (*fl)->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                session) == CKR_OK &&
           (!login ||
            (*fl)->C_Login(*session, CKU_USER, Pin(kUserPin), PinLen(kUserPin)) == CKR_OK);
}

void CP11Test::SetUp() {
    CSlotTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here.
    if (HasFatalFailure())
        return;
    Ctl(std::string("provision ") + KvSlotTest::kPort + " app=" + kApp + " userpin=" + kUserPin +
        " adminpin=" + kSoPin + " keys=rsa,sm2");
    ASSERT_EQ(C_GetFunctionList(&fl_), CKR_OK);
}

void CP11Test::TearDown() {
    if (initialised_) {
        EXPECT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
    }
    CSlotTest::TearDown();
}

CK_RV CP11Test::Init() {
    CK_RV rv = fl_->C_Initialize(nullptr);
    if (rv != CKR_OK)
        return rv;
    // Set before the slot checks, so that TearDown finalises even when one of them fails.
    initialised_ = true;
    CK_SLOT_ID slots[32];
    CK_ULONG count = 32;
    rv = fl_->C_GetSlotList(CK_TRUE, slots, &count);
    if (rv != CKR_OK)
        return rv;
    if (count != 1)
        return CKR_TOKEN_NOT_PRESENT;
    slot_ = slots[0];
    return CKR_OK;
}

CK_SESSION_HANDLE CP11Test::Open(bool readWrite) {
    CK_SESSION_HANDLE session = 0;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    EXPECT_EQ(fl_->C_OpenSession(slot_, flags, nullptr, nullptr, &session), CKR_OK);
    return session;
}

CK_SESSION_HANDLE CP11Test::UserSession() {
    const CK_SESSION_HANDLE s = Open(true);
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    return s;
}

CK_STATE CP11Test::State(CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(fl_->C_GetSessionInfo(session, &info), CKR_OK);
    return info.state;
}

std::vector<CK_OBJECT_HANDLE> CP11Test::Find(CK_SESSION_HANDLE session,
                                             std::vector<CK_ATTRIBUTE> tmpl) {
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(fl_->C_FindObjectsInit(session, tmpl.empty() ? nullptr : tmpl.data(),
                                     static_cast<CK_ULONG>(tmpl.size())),
              CKR_OK);
    CK_OBJECT_HANDLE batch[7];
    CK_ULONG n = 0;
    // Reads up to seven handles at a time until a call yields none: ten objects come as 7, 3 and
    // 0.
    do {
        EXPECT_EQ(fl_->C_FindObjects(session, batch, 7, &n), CKR_OK);
        found.insert(found.end(), batch, batch + n);
    } while (n > 0);
    EXPECT_EQ(fl_->C_FindObjectsFinal(session), CKR_OK);
    return found;
}

std::string CP11Test::Attr(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                           CK_ATTRIBUTE_TYPE type) {
    // The first call, with a null pointer, only asks for the length; the second fills a buffer of
    // that size.
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (fl_->C_GetAttributeValue(session, object, &a, 1) != CKR_OK ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return "";
    std::string value(a.ulValueLen, '\0');
    a.pValue = &value[0];
    if (fl_->C_GetAttributeValue(session, object, &a, 1) != CKR_OK)
        return "";
    return value;
}

CK_ULONG CP11Test::UlongAttr(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                             CK_ATTRIBUTE_TYPE type) {
    CK_ULONG value = 0;
    CK_ATTRIBUTE a{type, &value, sizeof(value)};
    EXPECT_EQ(fl_->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
    return value;
}

}  // namespace KvP11Test
