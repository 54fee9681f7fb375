// Sized HID frames: size classes, reply decoding, and the send-and-poll loop with the token's
// status reports.

#include <gtest/gtest.h>

#include "base/usb/KvHidSizedFrame.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"
#include "usb_scripted_device.h"

namespace KvUsbTest {
namespace {

using KvUsb::KvHidFrameSize;
using KvUsb::KvHidFrameSizeOfId;

// Checks the frame size arithmetic, then uses it to build the frames for the reply and exchange
// tests. Frame gets its id and padding bytes from KvHidFrameSize, so a wrong size class would show
// up in the later tests as well. The exchange tests queue answers in a scripted device and then
// call Transmit, which sends and polls in one call; the reports are read in the order they were
// queued. The recorded writes show whether the link sent a command, a fetch, a poll or nothing.
TEST(UsbHidSized, FrameSizeClasses) {
    struct Case {
        uint32_t payload;
        uint32_t size;
        uint8_t id;
        uint8_t padding;
    };
    // A frame is the payload plus 3 bytes, rounded up to the next class. Steps are 8 bytes up to
    // 272, 64 up to 528, 128 up to 1040 and 256 up to 4112. Payload 270 needs 273 bytes, so it
    // takes the 336-byte class with 63 bytes of padding.
    const Case cases[] = {
        {5, 8, 1, 0},        {6, 16, 2, 7},         {269, 272, 34, 0},
        {270, 336, 35, 63},  {525, 528, 38, 0},     {526, 656, 39, 127},
        {1037, 1040, 42, 0}, {1038, 1296, 43, 255}, {4109, 4112, 54, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        uint8_t frame[KvUsb::KV_HID_SIZED_MAX];
        // The non-zero fill proves that the padding zeros counted below were written by the call
        // and were not there before.
        std::fill(frame, frame + sizeof frame, 0xEE);
        EXPECT_EQ(KvHidFrameSize(frame, c.payload), c.size);
        EXPECT_EQ(frame[0], c.id);
        EXPECT_EQ(frame[1], c.padding);
        EXPECT_EQ(std::count(frame + c.size - c.padding, frame + c.size, 0), c.padding);
    }
    uint8_t frame[KvUsb::KV_HID_SIZED_MAX];
    // 4110 + 3 is 4113, one byte more than the largest class, and size 0 signals the refusal.
    EXPECT_EQ(KvHidFrameSize(frame, 4110), 0u) << "beyond the largest report";
}

TEST(UsbHidSized, ReportIdsAnnounceTheSizesTheyAreGiven) {
    uint8_t frame[KvUsb::KV_HID_SIZED_MAX];
    for (uint32_t payload = 0; payload <= 4109; ++payload) {
        const uint32_t size = KvHidFrameSize(frame, payload);
        ASSERT_EQ(KvHidFrameSizeOfId(frame[0]), size) << payload;
    }
    // Id 0x33 is 51, nine steps of 256 past id 42, which makes 1040 + 9 * 256 = 3344 bytes.
    EXPECT_EQ(KvHidFrameSizeOfId(0x33), KvUsb::KV_HID_SIZED_READ);
    EXPECT_EQ(KvHidFrameSizeOfId(0), 0u);
}

Bytes Frame(uint8_t command, const Bytes& payload) {
    // The buffer starts at full size because the class is known only after KvHidFrameSize has run;
    // the resize at the end trims it to that class.
    Bytes f(KvUsb::KV_HID_SIZED_MAX);
    const uint32_t size = KvHidFrameSize(f.data(), static_cast<uint32_t>(payload.size()));
    f[2] = command;
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    f.resize(size);
    return f;
}

Bytes Status(uint8_t mode, uint8_t value, uint8_t state) {
    Bytes s(16, 0);
    // Id 2 is the 16-byte class. Byte 2, where Frame puts the command, stays 0 in a status report.
    s[0] = 2;
    s[5] = mode;
    s[6] = value;
    s[7] = state;
    return s;
}

TEST(UsbHidSized, ParseReplyChecksPaddingAndLength) {
    KvUsb::KvHidLink link;
    // No device is needed, since the test calls the parser alone and nothing is sent or read.
    KvUsb::KvHidLinkInit(&link, nullptr, KV_VARIANT_SIZED);
    struct Case {
        const char* what;
        Bytes frame;
        uint32_t received;
        uint32_t rc;
        Bytes data;
    };
    Bytes padded8 = Frame(0x04, {1, 2, 3, 0x90, 0x00, 0, 0});  // id 2, padding 6
    // Padding in an 8-step class can be 7 at most, because 8 bytes more would have meant the next
    // smaller class.
    padded8[1] = 8;
    Bytes unknown = Frame(0x55, {1, 2, 3});
    // Command 0x04 marks a card answer, whose last two bytes are taken off as the status word;
    // 0x08 passes its payload through unchanged. An empty 0x04 frame has no status word to take,
    // so it is malformed.
    const Case cases[] = {
        {"plain answer", Frame(0x04, {1, 2, 0x90, 0x00}), 8, KV_OK, {1, 2}},
        {"status word", Frame(0x04, {0x6A, 0x82}), 8, KV_ERR_CARD_BASE | 0x6A82, {}},
        {"poll answer is raw", Frame(0x08, {1, 2, 3}), 8, KV_OK, {1, 2, 3}},
        {"padding 8 in an 8-step class", padded8, 16, KV_ERR_LINK_MALFORMED, {}},
        {"frame longer than received",
         Frame(0x04, {1, 2, 0x90, 0x00}),
         7,
         KV_ERR_LINK_MALFORMED,
         {}},
        {"answer without status word", Frame(0x04, {}), 8, KV_ERR_LINK_MALFORMED, {}},
        {"unknown command byte", unknown, 8, KV_ERR_LINK_UNKNOWN_FRAME, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t out[64];
        // Holds the capacity on entry and the length on return, so it is set anew for each case.
        // The rows with empty data expect it to come back as 0.
        uint32_t n = sizeof out;
        EXPECT_EQ(KvUsb::KvHidParseReply(&link, out, &n, c.frame.data(), c.received), c.rc);
        if (c.rc != KV_ERR_LINK_UNKNOWN_FRAME) {
            EXPECT_EQ(Bytes(out, out + n), c.data);
        } else {
            EXPECT_EQ(n, 3u) << "the payload length is reported";
        }
    }
}

class UsbHidSizedExchange : public ::testing::Test {
protected:
    void SetUp() override { KvUsb::KvHidLinkInit(&link_, &device_, KV_VARIANT_SIZED); }
    // An empty command is passed as a null pointer with length 0, which makes the link poll. The
    // data is copied whatever the result, so a failed call must also leave a usable length in n.
    uint32_t Transmit(const Bytes& command, Bytes* data) {
        uint8_t out[256];
        uint32_t n = sizeof out;
        const uint32_t rc =
            KvUsb::KvHidTransmit(&link_, 0, command.empty() ? nullptr : command.data(),
                                 static_cast<uint32_t>(command.size()), out, &n);
        data->assign(out, out + n);
        return rc;
    }
    CKvScriptedDevice device_;
    KvUsb::KvHidLink link_;
};

TEST_F(UsbHidSizedExchange, BusyReportsAreWaitedOut) {
    // The wait is counted in units of 5 ms: value 2 gives 10 ms here, and value 4 gives 20 ms in
    // the deadline test.
    device_.Answer(Status(3, 2, 0x60));     // 10 ms
    device_.Answer(Status(0, 0x86, 0x00));  // keep waiting
    device_.Answer(Status(0, 0, 0x42));     // unknown state: read again
    device_.Answer(Frame(0x04, {0xAA, 0xBB, 0x90, 0x00}));
    Bytes data;
    EXPECT_EQ(Transmit({0x00, 0x84, 0x00, 0x00, 0x02}, &data), KV_OK);
    EXPECT_EQ(data, (Bytes{0xAA, 0xBB}));
    ASSERT_EQ(device_.Writes().size(), 1u) << "waiting sends nothing";
    EXPECT_EQ(device_.Writes()[0], Frame(0x04, {0x00, 0x84, 0x00, 0x00, 0x02}));
}

TEST_F(UsbHidSizedExchange, AnswerReadyIsFetchedWithGetResponse) {
    device_.Answer(Status(0, 0, 0xC0));
    device_.Answer(Frame(0x04, {0x01, 0x90, 0x00}));
    Bytes data;
    EXPECT_EQ(Transmit({0x80, 0x10, 0x00, 0x00}, &data), KV_OK);
    ASSERT_EQ(device_.Writes().size(), 2u);
    // State 0xC0 says the answer is waiting, so the second write is GET RESPONSE (INS 0xC0), and
    // the caller receives its data as if the first command had returned it.
    EXPECT_EQ(device_.Writes()[1], Frame(0x04, {0x00, 0xC0, 0x00, 0x00, 0x00}));
}

TEST_F(UsbHidSizedExchange, TokenErrorsAndPollsAndDeadlines) {
    Bytes data;
    // The mode and state are those of the keep-waiting report with 0x86, but value 0x12 ends the
    // exchange and is added to the code base.
    device_.Answer(Status(0, 0x12, 0x00));
    EXPECT_EQ(Transmit({0x80, 0x10, 0x00, 0x00}, &data), KV_ERR_LINK_CODE_BASE + 0x12);

    // If this were treated as a card answer, 3B 01 would be stripped as a status word; a poll
    // reply keeps both bytes.
    device_.Answer(Frame(0x08, {0x3B, 0x01}));
    EXPECT_EQ(Transmit({}, &data), KV_OK);
    EXPECT_EQ(data, (Bytes{0x3B, 0x01}));
    EXPECT_EQ(device_.Writes().back(), Frame(0x08, {})) << "the poll frame";

    // The pseudo-command sends nothing and waits no longer than it says.
    const size_t written = device_.Writes().size();
    // Two reports use up 40 of the 50 ms, so the wait asked for by a third would pass the
    // deadline.
    device_.AnswerAlways(Status(3, 4, 0x60));  // 20 ms each
    uint8_t pseudo[KvUsb::KV_PSEUDO_CMD_LEN];
    KvUsb::KvMakePseudoCommand(50, pseudo);
    EXPECT_EQ(Transmit(Bytes(pseudo, pseudo + 8), &data), KV_ERR_LINK_BUSY_TIMEOUT);
    EXPECT_EQ(device_.Writes().size(), written);
}

TEST_F(UsbHidSizedExchange, ReadTimeoutsAreRepeatedThenReported) {
    // Eleven timeouts in a row are survived because the twelfth read succeeds. The second round
    // fails all twelve, and the timeout is then reported.
    for (int i = 0; i < 11; ++i) {
        device_.Fail(KV_ERR_DEV_TIMEOUT);
    }
    device_.Answer(Frame(0x04, {0x90, 0x00}));
    Bytes data;
    EXPECT_EQ(Transmit({0x80, 0x10, 0x00, 0x00}, &data), KV_OK);
    for (int i = 0; i < 12; ++i) {
        device_.Fail(KV_ERR_DEV_TIMEOUT);
    }
    EXPECT_EQ(Transmit({0x80, 0x10, 0x00, 0x00}, &data), KV_ERR_DEV_TIMEOUT);
    // A pipe error comes back under its own code after a single failed read.
    device_.Fail(KV_ERR_DEV_PIPE);
    EXPECT_EQ(Transmit({0x80, 0x10, 0x00, 0x00}, &data), KV_ERR_DEV_PIPE);
}

}  // namespace
}  // namespace KvUsbTest
