#include "token_session.h"

namespace KvP11Test {

void CP11SessionTest::SetUp() {
    CP11Test::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(CKR_OK, Init());
    f_ = fl_;
    session_ = Open(true);
    ASSERT_EQ(CKR_OK, f_->C_Login(session_, CKU_USER, Pin(kUserPin), PinLen(kUserPin)));
}

CK_OBJECT_HANDLE CP11SessionTest::FindKey(CK_OBJECT_CLASS cls, CK_KEY_TYPE type,
                                          uint32_t keySpec) {
    for (CK_OBJECT_HANDLE key : Find(session_, {{CKA_CLASS, &cls, sizeof cls},
                                                {CKA_KEY_TYPE, &type, sizeof type}})) {
        if (((key >> 16) & 0xF) == keySpec) {  // a container key handle names its side there
            return key;
        }
    }
    return 0;
}

Bytes CP11SessionTest::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const std::string value = Attr(session_, object, type);
    return Bytes(value.begin(), value.end());
}

}  // namespace KvP11Test
