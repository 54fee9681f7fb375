#pragma once
// A token with an application ("APP", user PIN verified) and a container ("C"), for the tests
// of the key, session-key and tagged commands.

#include <string>

#include "KvSimApdus.h"
#include "KvSimTokenFixture.h"
#include "KvSimTokenOps.h"

namespace KvSim {

class CKvSimKeyTest : public CKvSimTokenTest {
protected:
    static constexpr const char* kUserPin = "123456";

    void SetUp() override {
        CKvSimTokenTest::SetUp();
        ASSERT_EQ(Sw(Apdu::AppCreate("APP", "admin123", 5, kUserPin, 3, 0x10)), 0x9000);
        app_ = OpenApp(*client_, "APP");
        ASSERT_NE(app_, 0);
        ASSERT_EQ(VerifyPin(*client_, app_, 1, kUserPin).sw, 0x9000);
        const BlkSimAnswerTag c = Run(Apdu::CntCreate(app_, "C"));
        ASSERT_EQ(c.sw, 0x9000);
        cnt_ = static_cast<uint16_t>(c.data[0] << 8 | c.data[1]);
    }

    Bytes Ids() const { return Apdu::Ids(app_, cnt_); }

    uint16_t app_ = 0;
    uint16_t cnt_ = 0;
};

}  // namespace KvSim
