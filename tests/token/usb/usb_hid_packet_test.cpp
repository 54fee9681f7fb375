// 64-byte HID packets: the reassembly rules, the packet split, and round trips with the
// virtual token, with its busy, resend, error and malformed answers.

#include <gtest/gtest.h>

#include "KvSimApdus.h"
#include "KvSimHidClient.h"
#include "base/usb/KvHidLink.h"
#include "base/usb/KvHidPacket.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"
#include "usb_framing_fixture.h"
#include "usb_scripted_device.h"

namespace KvUsbTest {
namespace {

using KvUsb::CKvHidPacketAssembler;
using Step = CKvHidPacketAssembler::Step;

// Feeds hand-built packets straight to the assembler, then runs KvHidTransmit against a scripted
// device whose recorded writes are checked byte by byte, and last exchanges commands with the
// virtual token through the fixture. The assembler tests settle the packet rules that the
// exchanges depend on. Scripted answers must be queued before the transmit call, because that one
// call both writes the command and reads the reply. Faults set on the virtual token with Ctl stay
// until cleared, so the tests that go on with normal exchanges clear them first.
Bytes Packet(uint8_t header, const Bytes& payload, uint8_t id = 0x21) {
    Bytes p(64, 0);
    p[0] = id;
    p[1] = header;
    // The length byte counts the payload alone. With three bytes in front of it, a 64-byte packet
    // holds at most 61, and a longer payload would be copied past the end of the vector.
    p[2] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), p.begin() + 3);
    return p;
}

TEST(UsbHidPacketAssembler, FollowsSequenceAndKindRules) {
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
        Step last;
        uint32_t error;
    };
    // Bit 0x20 says more packets follow, and the low four bits carry the sequence number, so 0x2F
    // is number 15 and the next packet, 0x00, is number 0. A 0xC3 packet means busy when empty,
    // but a payload byte turns it into an error: 5 gives the code base plus 5. A busy packet takes
    // no sequence number, which is why 0x01 still fits after it.
    const Case cases[] = {
        {"one packet", {Packet(0x00, {1, 2, 0x90, 0})}, Step::Done, 0},
        {"next number", {Packet(0x20, {1}), Packet(0x01, {0x90, 0})}, Step::Done, 0},
        {"sequence gap",
         {Packet(0x20, {1}), Packet(0x02, {0x90, 0})},
         Step::Failed,
         KV_ERR_LINK_MALFORMED},
        {"numbers wrap", {Packet(0x2F, {1}), Packet(0x00, {0x90, 0})}, Step::Done, 0},
        {"unknown kind bits", {Packet(0x40, {1})}, Step::Failed, KV_ERR_LINK_MALFORMED},
        {"other report id", {Packet(0x00, {1}, 0x22)}, Step::Failed, KV_ERR_LINK_MALFORMED},
        {"error packet", {Packet(0xC3, {0x05})}, Step::Failed, KV_ERR_LINK_CODE_BASE + 5},
        {"busy", {Packet(0xC3, {})}, Step::Busy, 0},
        {"resend", {Packet(0x20, {1}), Packet(0xC4, {})}, Step::Resend, 0},
        {"busy between packets",
         {Packet(0x20, {1}), Packet(0xC3, {}), Packet(0x01, {2})},
         Step::Done,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit of 1000 is far above each row's payload, so a failure here comes from the
        // sequence, kind or id rules and not from the size.
        CKvHidPacketAssembler a(1000);
        Step s = Step::More;
        for (const Bytes& p : c.packets) {
            // Each call overwrites the step, so the table judges just the last packet of a row.
            s = a.Feed(p.data(), static_cast<uint32_t>(p.size()));
        }
        EXPECT_EQ(s, c.last);
        if (s == Step::Failed) {
            // The code is compared after a failure only; the 0 in the other rows is not checked.
            EXPECT_EQ(a.Error(), c.error);
        }
    }
}

TEST(UsbHidPacketAssembler, LengthsBeyondThePacketOrTheLimitAreMalformed) {
    CKvHidPacketAssembler a(3);
    Bytes p = Packet(0x00, {1, 2});
    // One more than the 61 bytes that fit behind the three header bytes, although all 64 bytes
    // were received.
    p[2] = 62;
    EXPECT_EQ(a.Feed(p.data(), 64), Step::Failed);
    p[2] = 2;
    EXPECT_EQ(a.Feed(p.data(), 4), Step::Failed) << "2 payload bytes announced, 1 received";
    a.Reset();
    // After Reset the same packet is taken as the start of a new answer, and its 2 bytes stay
    // within the limit of 3.
    EXPECT_EQ(a.Feed(p.data(), 64), Step::Done);
    a.Reset();
    const Bytes big = Packet(0x00, {1, 2, 3, 4});
    EXPECT_EQ(a.Feed(big.data(), 64), Step::Failed) << "beyond the limit";
}

TEST(UsbHidPacket, LongCommandGoesInNumberedPackets) {
    CKvScriptedDevice device;
    device.Answer(Packet(0x00, {0x90, 0x00}));
    KvUsb::KvHidLink link;
    KvUsb::KvHidLinkInit(&link, &device, KV_VARIANT_PACKET);
    const Bytes apdu(130, 0xAB);
    ASSERT_EQ(KvUsb::KvHidTransmit(&link, 0, apdu.data(), 130, nullptr, nullptr), KV_OK);
    ASSERT_EQ(device.Writes().size(), 3u);
    // 130 bytes split into 61 + 61 + 8. The first two headers have the more-follows bit with
    // numbers 0 and 1; the last drops the bit and keeps number 2.
    const uint8_t headers[] = {0x20, 0x21, 0x02};
    const uint8_t lengths[] = {61, 61, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(device.Writes()[i][1], headers[i]);
        EXPECT_EQ(device.Writes()[i][2], lengths[i]);
    }
}

TEST(UsbHidPacket, FailedWriteStartsTheCommandAgainFromItsFirstPacket) {
    CKvScriptedDevice device;
    device.FailWrites(1, KV_ERR_DEV_WRITE);
    device.Answer(Packet(0x00, {0x90, 0x00}));
    KvUsb::KvHidLink link;
    KvUsb::KvHidLinkInit(&link, &device, KV_VARIANT_PACKET);
    const Bytes apdu(100, 0x11);
    ASSERT_EQ(KvUsb::KvHidTransmit(&link, 0, apdu.data(), 100, nullptr, nullptr), KV_OK);
    // 100 bytes need two packets, 61 + 39. The third recorded write is the failed first attempt,
    // which the device logs too, so the retry starts at index 1.
    ASSERT_EQ(device.Writes().size(), 3u);
    EXPECT_EQ(device.Writes()[1][1], 0x20) << "sequence 0 again, first part again";
    EXPECT_EQ(device.Writes()[2][1], 0x01);
}

class UsbHidPacketSim : public CKvUsbFramingTest {
protected:
    void SetUp() override {
        CKvUsbFramingTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be tested here before the framing is chosen.
        if (!HasFatalFailure()) {
            Use(kFramings[0]);
        }
    }
};

TEST_F(UsbHidPacketSim, RoundTripsSplitDataFromStatusWord) {
    Bytes data;
    EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo(), &data), KV_OK);
    EXPECT_EQ(data.size(), 288u);
    EXPECT_EQ(Transmit(KvSim::Apdu::Random(256), &data), KV_OK);
    EXPECT_EQ(data.size(), 256u);
    // The two status bytes never reach the data: success returns the payload alone, while another
    // status word becomes part of the result code and leaves the data empty.
    EXPECT_EQ(Transmit(KvSim::Apdu::Random(0), &data), KV_ERR_CARD_BASE | 0x6700);
    EXPECT_TRUE(data.empty());
}

TEST_F(UsbHidPacketSim, TokenFaultsMapToResults) {
    struct Case {
        const char* fault;
        uint32_t rc;
    };
    // Busy, resend and a late answer are absorbed by the link, so the caller still sees KV_OK.
    // Token errors and card status words keep their number inside the result, and the broken
    // packets share one code.
    const Case cases[] = {
        {"busy 3", KV_OK},
        {"resend", KV_OK},
        {"delay 3500", KV_OK},  // the first read times out and is repeated
        {"error 5", KV_ERR_LINK_CODE_BASE + 5},
        {"sw 6A82", KV_ERR_CARD_BASE | 0x6A82},
        {"malformed badid", KV_ERR_LINK_MALFORMED},
        {"malformed badlen", KV_ERR_LINK_MALFORMED},
        {"malformed badseq", KV_ERR_LINK_MALFORMED},
        {"malformed badhdr", KV_ERR_LINK_MALFORMED},
        {"malformed short", KV_ERR_LINK_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Ctl(std::string("fault 1-2 ") + c.fault);
        Bytes data;
        EXPECT_EQ(Transmit(KvSim::Apdu::Random(200), &data), c.rc);
        if (c.rc == KV_OK) {
            EXPECT_EQ(data.size(), 200u);
        }
        Ctl("fault 1-2 clear");
        // The link is usable again after each fault.
        EXPECT_EQ(Transmit(KvSim::Apdu::Random(8)), KV_OK);
    }
}

TEST_F(UsbHidPacketSim, AnswersBeyondTheBufferAreRefused) {
    Bytes data;
    // One byte short is enough for refusal, and nothing is handed over in part. The next call
    // shows that an exact fit of 256 passes.
    EXPECT_EQ(Transmit(KvSim::Apdu::Random(256), &data, 255), KV_ERR_LINK_MALFORMED);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(Transmit(KvSim::Apdu::Random(256), &data, 256), KV_OK);
    Ctl("fault 1-2 oversize 300");
    EXPECT_EQ(Transmit(KvSim::Apdu::Random(16), &data, 256), KV_ERR_LINK_MALFORMED);
    Ctl("fault 1-2 clear");

    // Without a buffer only the length is reported.
    ASSERT_EQ(device_->Open(), KV_OK);
    // Starts at 0 to show that, with a null buffer, this value is not taken as a capacity: the
    // 100-byte answer still succeeds and its length is written here.
    uint32_t n = 0;
    const Bytes apdu = KvSim::Apdu::Random(100);
    EXPECT_EQ(FramedExchange(framing_, device_.Get(), apdu.data(), 7, nullptr, &n), KV_OK);
    EXPECT_EQ(n, 100u);
    device_->Close();
}

TEST_F(UsbHidPacketSim, ReceiveOnlyGivesTheAnswerToReset) {
    Bytes data;
    EXPECT_EQ(Transmit({}, &data), KV_OK);
    // The low digit of 0x86 counts the historical bytes, here the six letters at the end.
    const Bytes atr = {0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'};
    EXPECT_EQ(data, atr);
}

TEST_F(UsbHidPacketSim, PseudoCommandFetchesThePendingAnswer) {
    // Another handle sends the command and leaves its answer with the token.
    KvSim::CKvSimHidClient sender;
    ASSERT_EQ(sender.Open("1-2"), 0);
    const Bytes apdu = KvSim::Apdu::Random(32);
    Ctl("fault 1-2 busy 2");
    // The command fits in one packet, so header 0x00 is both number 0 and the end. The sender
    // closes without reading, which leaves the answer for the next reader.
    ASSERT_EQ(sender.WritePacket(0x00, apdu), 0);
    sender.Close();
    uint8_t pseudo[KvUsb::KV_PSEUDO_CMD_LEN];
    // The time is in milliseconds. Ten seconds leaves ample room for the two busy answers set
    // above.
    KvUsb::KvMakePseudoCommand(10000, pseudo);
    Bytes data;
    EXPECT_EQ(Transmit(Bytes(pseudo, pseudo + 8), &data), KV_OK);
    EXPECT_EQ(data.size(), 32u);

    // A token busy beyond the pseudo-command's time.
    ASSERT_EQ(sender.Open("1-2"), 0);
    Ctl("fault 1-2 busy 1000");
    ASSERT_EQ(sender.WritePacket(0x00, apdu), 0);
    sender.Close();
    KvUsb::KvMakePseudoCommand(200, pseudo);
    EXPECT_EQ(Transmit(Bytes(pseudo, pseudo + 8), &data), KV_ERR_LINK_BUSY_TIMEOUT);
}

TEST_F(UsbHidPacketSim, DeviceThatLeftReportsNoDevice) {
    ASSERT_EQ(device_->Open(), KV_OK);
    // The device is unplugged while open, so it is the exchange that meets the loss. After Close,
    // a new Open fails with a different code.
    Ctl("unplug 1-2");
    const Bytes apdu = KvSim::Apdu::Random(8);
    uint8_t buffer[64];
    uint32_t n = sizeof buffer;
    EXPECT_EQ(FramedExchange(framing_, device_.Get(), apdu.data(), 7, buffer, &n),
              KV_ERR_DEV_NO_DEVICE);
    device_->Close();
    EXPECT_EQ(device_->Open(), KV_ERR_DEV_OPEN);
}

}  // namespace
}  // namespace KvUsbTest
