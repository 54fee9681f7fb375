#pragma once
// GoogleTest fixture: a daemon of the test's own with one token plugged in at kPort and a
// HID client that has it open.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KvSimDaemonProcess.h"
#include "KvSimHidClient.h"

namespace KvSim {

class CKvSimTokenTest : public ::testing::Test {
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

    void TearDown() override {
        client_.reset();
        EXPECT_TRUE(daemon_.Stop()) << "the daemon did not end cleanly";
    }

    // The answer of a command that the transport carried without error.
    BlkSimAnswerTag Run(const Bytes& apdu) {
        BlkSimAnswerTag a = client_->Transmit(apdu);
        EXPECT_EQ(a.rc, 0);
        return a;
    }
    uint16_t Sw(const Bytes& apdu) { return Run(apdu).sw; }

    std::string Ctl(const std::string& line) {
        std::string reply;
        EXPECT_TRUE(daemon_.Ctl(line, &reply)) << line << ": " << reply;
        return reply;
    }

    CKvSimDaemonProcess daemon_;
    std::unique_ptr<CKvSimHidClient> client_;
};

}  // namespace KvSim
