#pragma once
// GoogleTest fixture: a daemon of the test's own with one second-family token plugged in at
// kPort, over the framing of the test's parameter, and a client that has it open.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KvSim2Client.h"
#include "KvSimClientFixture.h"

namespace KvSim {

class CKvSim2TokenTest
    : public CKvSimClientFixture<::testing::TestWithParam<EnSim2Transport>, CKvSim2Client> {
protected:
    static constexpr const char* kPort = "1-2";

    // Options of the plugged token beside family and transport (see "vtokenctl help").
    virtual std::string PlugOptions() const { return ""; }
    std::string TransportWord() const {
        return GetParam() == EnSim2Transport::kHid ? "hid" : "bulk";
    }

    void SetUp() override {
        ASSERT_TRUE(daemon_.Start());
        Ctl(std::string("plug ") + kPort + " family=2 transport=" + TransportWord() + " " +
            PlugOptions());
        client_ = std::make_unique<CKvSim2Client>();
        ASSERT_EQ(client_->OpenAtPort(kPort), 0);
    }

    // GET RESPONSE follows 61xx, as the driver's exchange does.
    BlkSimAnswerTag Send(const Bytes& apdu) override { return client_->Exchange(apdu); }
};

// Runs a fixture's tests over both framings.
#define KV_SIM2_BOTH_TRANSPORTS(fixture)                                                       \
    INSTANTIATE_TEST_SUITE_P(Framings, fixture,                                                \
                             ::testing::Values(EnSim2Transport::kBulk, EnSim2Transport::kHid), \
                             [](const ::testing::TestParamInfo<EnSim2Transport>& i) {          \
                                 return i.param == EnSim2Transport::kHid ? "Hid" : "Bulk";     \
                             })

}  // namespace KvSim
