#pragma once
// GoogleTest fixture: a daemon of the test's own with one token plugged in at kPort and a
// HID client that has it open.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KvSimClientFixture.h"
#include "KvSimDaemonProcess.h"
#include "KvSimHidClient.h"

namespace KvSim {

class CKvSimTokenTest : public CKvSimClientFixture<::testing::Test, CKvSimHidClient> {
protected:
    static constexpr const char* kPort = "1-2";

    // Options of the plugged token (see "vtokenctl help").
    virtual std::string PlugOptions() const { return ""; }

    void SetUp() override {
        ASSERT_TRUE(daemon_.Start());
        std::string reply;
        ASSERT_TRUE(daemon_.Ctl(std::string("plug ") + kPort + " " + PlugOptions(), &reply))
            << reply;
        client_ = std::make_unique<CKvSimHidClient>();
        ASSERT_EQ(client_->Open(kPort), 0);
    }
};

}  // namespace KvSim
