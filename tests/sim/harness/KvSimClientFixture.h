#pragma once
// What the token fixtures share: a daemon of the test's own, a client of the token, the
// control tool, and commands whose transport must not fail. Base is the GoogleTest class
// (a plain or a parameterised test); Client has Transmit (one command, its answer).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KvSimDaemonProcess.h"
#include "KvSimHidClient.h"

namespace KvSim {

template <typename Base, typename Client>
class CKvSimClientFixture : public Base {
protected:
    void TearDown() override {
        client_.reset();
        EXPECT_TRUE(daemon_.Stop()) << "the daemon did not end cleanly";
    }

    // The answer of a command that the transport carried without error.
    BlkSimAnswerTag Run(const Bytes& apdu) {
        BlkSimAnswerTag a = Send(apdu);
        EXPECT_EQ(a.rc, 0);
        return a;
    }
    uint16_t Sw(const Bytes& apdu) { return Run(apdu).sw; }

    std::string Ctl(const std::string& line) {
        std::string reply;
        EXPECT_TRUE(daemon_.Ctl(line, &reply)) << line << ": " << reply;
        return reply;
    }

    // How a command goes to the card: Transmit unless a fixture says otherwise.
    virtual BlkSimAnswerTag Send(const Bytes& apdu) { return client_->Transmit(apdu); }

    CKvSimDaemonProcess daemon_;
    std::unique_ptr<Client> client_;
};

}  // namespace KvSim
