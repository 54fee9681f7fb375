// Faults armed with the control tool reach the client as the framing defines them.

#include <gtest/gtest.h>

#include <string>

#include "KvSimApdus.h"
#include "KvSimTokenFixture.h"

namespace KvSim {
namespace {

// Adds nothing to the fixture and just gives these tests a suite name of their own.
class FaultTest : public CKvSimTokenTest {};

TEST_F(FaultTest, EachFaultShowsInTheNextExchange) {
    // A DevInfo answer has 288 bytes, so oversize 5000 makes 5288. Busy and resend change only the
    // counters, because the client waits or repeats by itself and still delivers the full answer.
    // An error packet's code is combined into rc, 0x86 in this case.
    struct {
        const char* fault;
        int rc;
        uint16_t sw;
        size_t dataSize;
        int busy;
        int resend;
    } const cases[] = {
        {"busy 3", 0, 0x9000, 288, 3, 0},
        {"resend", 0, 0x9000, 288, 0, 1},
        {"error 0x86", kClientErrorPacket | 0x86, 0, 0, 0, 0},
        {"sw 6986", 0, 0x6986, 0, 0, 0},
        {"oversize 5000", 0, 0x9000, 288 + 5000, 0, 0},
        {"malformed badid", kClientMalformed, 0, 0, 0, 0},
        {"malformed badlen", kClientMalformed, 0, 0, 0, 0},
        {"malformed badseq", kClientMalformed, 0, 0, 0, 0},
        {"malformed badhdr", kClientMalformed, 0, 0, 0, 0},
        {"malformed short", kClientMalformed, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The counters keep running from case to case, so each case compares the difference.
        const int busy = client_->BusySeen();
        const int resend = client_->ResendSeen();
        Ctl(std::string("fault 1-2 ") + c.fault);
        const BlkSimAnswerTag a = client_->Transmit(Apdu::DevInfo());
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.sw, c.sw);
        EXPECT_EQ(a.data.size(), c.dataSize);
        EXPECT_EQ(client_->BusySeen() - busy, c.busy);
        EXPECT_EQ(client_->ResendSeen() - resend, c.resend);
        // One command used the fault up; the next is answered normally.
        const BlkSimAnswerTag next = client_->Transmit(Apdu::DevInfo());
        EXPECT_EQ(next.rc, 0);
        EXPECT_EQ(next.sw, 0x9000);
    }
}

TEST_F(FaultTest, CountsAndClearingDecideHowLongAFaultLasts) {
    // Both faults act on the same commands. The first runs out after two of the three below, which
    // gives two busy packets in all; count=0 does not run out, so all three end with 6A82 until
    // the faults are cleared.
    Ctl("fault 1-2 busy 1 count=2");
    Ctl("fault 1-2 sw 6A82 count=0");
    EXPECT_EQ(Ctl("fault 1-2"), "busy 1 count=2\nsw 6A82 count=0\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Run(Apdu::Random(8)).sw, 0x6A82);
    }
    EXPECT_EQ(client_->BusySeen(), 2);
    Ctl("fault 1-2 clear");
    EXPECT_EQ(Run(Apdu::Random(8)).sw, 0x9000);

    std::string reply;
    // Refused in turn are half a status word, a chain of zero, an unknown fault and a port without
    // a card.
    EXPECT_FALSE(daemon_.Ctl("fault 1-2 sw 69", &reply));
    EXPECT_FALSE(daemon_.Ctl("fault 1-2 chain 0", &reply));
    EXPECT_FALSE(daemon_.Ctl("fault 1-2 jam 3", &reply));
    EXPECT_FALSE(daemon_.Ctl("fault 9-9 busy 1", &reply));
}

TEST_F(FaultTest, ADelayBeyondTheReadTimeOutTimesTheReadOut) {
    Ctl("fault 1-2 delay 300");
    // WritePacket only sends, which leaves the reading and its time-out to the test.
    ASSERT_EQ(client_->WritePacket(0x00, Apdu::Random(8)), 0);
    Bytes packet;
    EXPECT_EQ(client_->ReadPacket(&packet, 100), LIBUSB_ERROR_TIMEOUT);
    // The answer is still there for the next read.
    ASSERT_EQ(client_->ReadPacket(&packet, 100), 0);
    EXPECT_EQ(packet[1], 0x00);
    EXPECT_EQ(packet[2], 10);  // 8 bytes and the status word

    Ctl("fault 1-2 delay 20");
    EXPECT_EQ(Run(Apdu::Random(8)).sw, 0x9000);  // shorter than the time-out: just slower
}

TEST_F(FaultTest, TheLinkRefusesBrokenPacketStreams) {
    Bytes packet;
    // A continuation without a start, then a read with nothing to read.
    ASSERT_EQ(client_->WritePacket(0x01, {0x80}), 0);
    // The link answers a broken packet with 21 C3 01 and a reason: 01 for a wrong sequence, 02 for
    // a read with nothing waiting, 03 for an unknown header.
    ASSERT_EQ(client_->ReadPacket(&packet), 0);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 4), Bytes({0x21, 0xC3, 0x01, 0x01}));
    ASSERT_EQ(client_->ReadPacket(&packet), 0);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 4), Bytes({0x21, 0xC3, 0x01, 0x02}));
    // A sequence gap inside a command.
    ASSERT_EQ(client_->WritePacket(0x20, Bytes(61, 0x80)), 0);
    // Header 0x20 opened a command that goes on in further packets. The next one should carry 01,
    // so 02 leaves a gap.
    ASSERT_EQ(client_->WritePacket(0x02, {0x00}), 0);
    ASSERT_EQ(client_->ReadPacket(&packet), 0);
    EXPECT_EQ(packet[3], 0x01);
    // Unknown header bits.
    ASSERT_EQ(client_->WritePacket(0x40, {0x80}), 0);
    ASSERT_EQ(client_->ReadPacket(&packet), 0);
    EXPECT_EQ(packet[3], 0x03);
    // After all these errors a normal command still works, so no half-received command is left in
    // the way.
    EXPECT_EQ(Run(Apdu::Random(8)).sw, 0x9000);
}

TEST_F(FaultTest, TheReceiveOnlyPacketResetsTheCard) {
    ASSERT_EQ(Run(Apdu::AppCreate("APP", "admin123", 5, "123456", 3, 0xFF)).sw, 0x9000);
    // The application is opened so that its closing by the reset can be seen afterwards.
    ASSERT_EQ(Run(Apdu::AppOpen("APP")).sw, 0x9000);
    const BlkSimAnswerTag atr = client_->Receive();
    ASSERT_EQ(atr.rc, 0);
    // The answer to reset: the low digit of 0x86 counts the six historical bytes, which spell
    // VTOKEN.
    EXPECT_EQ(atr.data, Bytes({0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'}));
    EXPECT_EQ(Run(Apdu::PinInfo(1, 1)).sw, 0x6A88);  // the application is closed again
    EXPECT_EQ(Run(Apdu::AppList()).sw, 0x9000);      // its content stays
}

}  // namespace
}  // namespace KvSim
