#pragma once
// A second-family token with one application (user PIN 123456) and one container DF, built as
// the second driver builds them, the container DF current.

#include <string>

#include "KvSim2Apdus.h"
#include "KvSim2Host.h"
#include "KvSim2Layout.h"
#include "KvSim2TokenFixture.h"
#include "KvSimPkCrypto.h"
#include "KvSimVerify.h"

namespace KvSim {

class CKvSim2KeyTest : public CKvSim2TokenTest {
protected:
    static constexpr uint16_t kContainer = Layout2::ContainerDfId(Layout2::AppDfId(0), 1);

    std::string PlugOptions() const override { return "app=APP"; }
    void SetUp() override {
        CKvSim2TokenTest::SetUp();
        ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
        ASSERT_EQ(Sw(Apdu2::SelectDf(Layout2::AppDfId(0))), 0x9000);
        ASSERT_EQ(Host2::AuthDir(*client_), 0x9000);
        ASSERT_EQ(Sw(Apdu2::CreateDf(kContainer, 0x1C00)), 0x9000);
        ASSERT_EQ(Host2::AuthDir(*client_), 0x9000);
    }
    void VerifyUser() { ASSERT_EQ(Host2::VerifyUser(*client_, "123456"), 0x9000); }
    // The data of a command's answer, which must be 9000.
    Bytes Data(const Bytes& apdu) {
        const BlkSimAnswerTag a = Run(apdu);
        EXPECT_EQ(a.sw, 0x9000);
        return a.data;
    }
};

}  // namespace KvSim
