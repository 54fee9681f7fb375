// The secure channel: a full negotiation in each mode, checked by the host's formulas against
// the built-in public keys the product is given; protected commands; expired sessions; and
// several hosts holding sessions of their own on one card.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include "KvSimApdus.h"
#include "KvSimSecureHost.h"
#include "KvSimTokenFixture.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

class SecureTest : public CKvSimTokenTest {
protected:
    CKvSimSecureHost Host() {
        return CKvSimSecureHost([this](const Bytes& apdu) { return client_->Transmit(apdu); });
    }
};

TEST_F(SecureTest, EachModeNegotiatesASessionThatCarriesCommands) {
    for (int mode : {2, 3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        CKvSimSecureHost host = Host();
        std::string failure;
        ASSERT_TRUE(host.Negotiate(mode, &failure)) << failure;
        const BlkSimAnswerTag info = host.Send(Apdu::DevInfo());
        EXPECT_EQ(info.rc, 0);
        EXPECT_EQ(info.sw, 0x9000);
        EXPECT_EQ(info.data.size(), 288u);
        // Status words of the protected command travel inside the protection.
        const BlkSimAnswerTag open = host.Send(Apdu::AppOpen("NONE"));
        EXPECT_EQ(open.rc, 0);
        EXPECT_EQ(open.sw, 0x6A88);
        // A long command and answer, past the short length forms.
        const BlkSimAnswerTag random = host.Send(Apdu::Random(1000));
        EXPECT_EQ(random.sw, 0x9000);
        EXPECT_EQ(random.data.size(), 1000u);
    }
}

TEST_F(SecureTest, ModeTwoUsesTheSmallBuiltInKeyWhenTheCardSaysSo) {
    Ctl("plug 1-3 authkey=1024");
    CKvSimHidClient other;
    ASSERT_EQ(other.Open("1-3"), 0);
    CKvSimSecureHost host([&other](const Bytes& apdu) { return other.Transmit(apdu); });
    std::string failure;
    ASSERT_TRUE(host.Negotiate(2, &failure)) << failure;
    EXPECT_EQ(host.Send(Apdu::DevInfo()).sw, 0x9000);
}

TEST_F(SecureTest, ExpiredOrUnknownSessionsAndBadProtectionAreRefused) {
    CKvSimSecureHost host = Host();
    std::string failure;
    ASSERT_TRUE(host.Negotiate(4, &failure)) << failure;
    // A padding that is not 80 00...: wrong data, which the host turns into a new session.
    Bytes bad = host.Protect(Apdu::DevInfo());
    bad[8] = 0x0F;  // the padding count
    EXPECT_EQ(Sw(bad), 0x6A80);
    EXPECT_EQ(host.Send(Apdu::DevInfo()).sw, 0x9000);

    Ctl("expire 1-2");
    EXPECT_EQ(host.Send(Apdu::DevInfo()).sw, 0x6FFB);
    ASSERT_TRUE(host.Negotiate(4, &failure)) << failure;
    EXPECT_EQ(host.Send(Apdu::DevInfo()).sw, 0x9000);
    // Power loss ends sessions too.
    Ctl("replug 1-2");
    ASSERT_EQ(client_->Open(kPort), 0);
    EXPECT_EQ(host.Send(Apdu::DevInfo()).sw, 0x6FFB);

    // Mode 2's second command needs its first, and a host signature that verifies.
    const Bytes orphan = {0x80, 0x33, 0x4B, 0x4E, 0x00, 0x01, 0x04, 0x01, 0x01, 0x00, 0x00};
    Bytes second = orphan;
    second.resize(7 + 0x104, 0x11);
    EXPECT_EQ(Sw(second), 0x6985);
    EXPECT_EQ(Sw({0x80, 0x33, 0x4B, 0x4E, 0x04, 0x09, 0x09, 0x09, 0x09}), 0x6A80);
}

// Each child negotiates its own session and uses it while the parent's stays valid.
int Child(int mode) {
    CKvSimHidClient client;
    int rc = LIBUSB_ERROR_BUSY;
    for (int tries = 0; rc == LIBUSB_ERROR_BUSY && tries < 200000; ++tries) {
        rc = client.Open("1-2");  // the other child may hold the interface
        if (rc == LIBUSB_ERROR_BUSY) {
            sched_yield();
        }
    }
    if (rc != 0) {
        return 2;
    }
    CKvSimSecureHost host([&client](const Bytes& apdu) { return client.Transmit(apdu); });
    std::string failure;
    if (!host.Negotiate(mode, &failure)) {
        return 3;
    }
    for (int i = 0; i < 20; ++i) {
        if (host.Send(Apdu::Random(16)).data.size() != 16) {
            return 1;
        }
    }
    return 0;
}

TEST_F(SecureTest, HostsInTwoProcessesHoldSessionsOfTheirOwn) {
    CKvSimSecureHost mine = Host();
    std::string failure;
    ASSERT_TRUE(mine.Negotiate(3, &failure)) << failure;
    client_->Close();  // the children claim the interface in turn
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            _exit(Child(i == 0 ? 4 : 2));
        }
        ASSERT_GT(children[i], 0);
    }
    for (pid_t child : children) {
        EXPECT_EQ(kvtest::WaitChild(child, 120000), 0);
    }
    ASSERT_EQ(client_->Open(kPort), 0);
    EXPECT_EQ(mine.Send(Apdu::DevInfo()).sw, 0x9000);
}

}  // namespace
}  // namespace KvSim
