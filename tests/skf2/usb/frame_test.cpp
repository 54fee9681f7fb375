// The two framings without a device: command frames, the expected reply length of the HID
// variant, busy replies, and what a malformed reply gives.
#include <gtest/gtest.h>

#include "Skf2Ossl.h"
#include "skf2/usb/ZrFrame.h"
#include "skf2/usb/ZrTransport.h"

using namespace Skf2Test;

namespace {

// Checks the pure framing functions on byte strings, with no token or daemon. Commands go in as
// hex, and the resulting frame, its length and, for HID, the reply length to ask for are compared
// with values worked out by hand. The reply side is fed complete frames and must tell busy from
// finished, and split data from status. Builders answer -1 for what they cannot frame, while the
// reply parsers answer -300.
TEST(Skf2UsbFrame, BulkFrame) {
    std::vector<uint8_t> frame(ZR_BULK_FRAME);
    const Bytes cmd = Hex("00a4000002 3f00");
    // 23 is a 16-byte header plus the 7-byte command. The header holds 01, the length with its low
    // byte first (07 00), and zeros up to 16 bytes.
    ASSERT_EQ(23, zr_bulk_frame(cmd.data(), 7, frame.data()));
    EXPECT_EQ(ToHex(Cat(Hex("010700 00000000000000000000000000"), cmd)),
              ToHex(Bytes(frame.begin(), frame.begin() + 23)));

    const Bytes longest(8176, 0x5a);
    // 8176 + 16 fills the 8192-byte frame exactly, and 8176 is 0x1FF0, hence f0 1f after the 01.
    // One byte more no longer fits.
    ASSERT_EQ(8192, zr_bulk_frame(longest.data(), 8176, frame.data()));
    EXPECT_EQ(Hex("01f01f"), Bytes(frame.begin(), frame.begin() + 3));
    const Bytes tooLong(8177, 0x5a);
    EXPECT_EQ(-1, zr_bulk_frame(tooLong.data(), 8177, frame.data()));
    EXPECT_EQ(-1, zr_bulk_frame(cmd.data(), -1, frame.data()));
}

TEST(Skf2UsbFrame, HidExpectedReplyLength) {
    // An le of 0 means a well-formed command that expects no data, while -1 means the shape was
    // not recognised. Length decides before content for seven bytes: 00a40000 05 0102 gives 0x0102
    // although its fifth byte is not zero. In the last case the extended length says 4 but only 3
    // bytes follow.
    struct Case {
        const char* name;
        Bytes command;
        int le;
    } const cases[] = {
        {"case 2", Hex("80340000 40"), 0x40},
        {"case 3", Hex("00a40200 02 0014"), 0},
        {"case 4", Hex("80f84000 03 010203 03"), 3},
        {"extended case 2", Hex("80d80002 000100"), 256},
        {"extended case 3", Cat(Hex("80d22002 000100"), Bytes(256, 1)), 0},
        {"extended case 4", Cat(Cat(Hex("80384000 000003"), Hex("010203")), Hex("0063")), 99},
        {"too short", Hex("00a40000"), -1},
        {"seven bytes read as an extended Le", Hex("00a40000 05 0102"), 0x0102},
        {"no known shape", Hex("00a40000 05 01"), -1},
        {"no known extended shape", Hex("80d22002 000004 010203"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.le, zr_hid_expected_le(c.command.data(), static_cast<int>(c.command.size())));
    }
}

TEST(Skf2UsbFrame, HidHeadersAndReportLength) {
    // The header grows with the command: 14 bytes take 01 and a length byte, 15 take 02 and a
    // length byte, and 241 (0xf1) take four bytes, 02 00 00 f1. The ask is 16 where no data is
    // expected, and Le + 5 in the last two cases: 128 + 5 = 133 and 256 + 5 = 261.
    struct Case {
        const char* name;
        Bytes command;
        Bytes header;
        uint16_t ask;
    } const cases[] = {
        {"14 bytes", Cat(Hex("00200000 09"), Bytes(9, 1)), Hex("010e"), 16},
        {"15 bytes", Cat(Hex("00200000 0a"), Bytes(10, 1)), Hex("020f"), 16},
        {"241 bytes", Cat(Hex("80f60000 ec"), Bytes(236, 1)), Hex("020000f1"), 16},
        {"Le 0x80", Hex("00b00002 80"), Hex("0105"), 133},
        {"Le 256", Hex("80d82002 000100"), Hex("0107"), 261},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(ZR_HID_FRAME);
        uint16_t ask = 0;
        const int n =
            zr_hid_frame(c.command.data(), static_cast<int>(c.command.size()), frame.data(), &ask);
        ASSERT_EQ(static_cast<int>(c.header.size() + c.command.size()), n);
        EXPECT_EQ(ToHex(Cat(c.header, c.command)), ToHex(Bytes(frame.begin(), frame.begin() + n)));
        EXPECT_EQ(c.ask, ask);
    }
    // A command that does not fit the 4,096-byte frame is not framed.
    const Bytes huge = Cat(Hex("80d22002 000ffd"), Bytes(0x0ffd, 1));
    std::vector<uint8_t> frame(ZR_HID_FRAME);
    uint16_t ask = 0;
    EXPECT_EQ(-1, zr_hid_frame(huge.data(), static_cast<int>(huge.size()), frame.data(), &ask));
}

TEST(Skf2UsbFrame, Busy) {
    // Busy is the single byte 60, so the length matters: 6000 is a two-byte status word and must
    // not be taken for it.
    const Bytes busy = Hex("60"), notBusy = Hex("6000");
    EXPECT_TRUE(zr_bulk_is_busy(busy.data(), 1));
    EXPECT_FALSE(zr_bulk_is_busy(notBusy.data(), 2));
    // The received report is padded to 16 bytes, so its leading length, 0001, and not the received
    // size, shows that the answer is one byte.
    const Bytes hidBusy = Hex("000160 0000000000000000000000000000");
    EXPECT_TRUE(zr_hid_is_busy(hidBusy.data(), static_cast<int>(hidBusy.size())));
    const Bytes hidReply = Hex("000290 00");
    EXPECT_FALSE(zr_hid_is_busy(hidReply.data(), 4));
}

TEST(Skf2UsbFrame, ReplyParsing) {
    // A HID frame starts with a two-byte length, high byte first, that covers data and status:
    // 0004 takes 0102 9000 and leaves the trailing eeee out. It is refused when it exceeds what
    // arrived (8 against 4) or cannot hold a status word (1). Three data bytes against a capacity
    // of 2 are refused in both framings.
    struct Case {
        const char* name;
        bool hid;
        Bytes frame;
        uint16_t capacity;
        int64_t result;
        Bytes data;
    } const cases[] = {
        {"bulk data and status", false, Hex("0102 9000"), 8, 0x9000, Hex("0102")},
        {"bulk status only", false, Hex("6a82"), 8, 0x6A82, {}},
        {"bulk one byte", false, Hex("90"), 8, -300, {}},
        {"bulk over capacity", false, Hex("010203 9000"), 2, -300, {}},
        {"hid data and status", true, Hex("0004 0102 9000 eeee"), 8, 0x9000, Hex("0102")},
        {"hid status only", true, Hex("0002 6983 00000000"), 8, 0x6983, {}},
        {"hid length beyond received", true, Hex("0008 0102 9000"), 8, -300, {}},
        {"hid length under the status", true, Hex("0001 90 00"), 8, -300, {}},
        {"hid too short", true, Hex("0002 90"), 8, -300, {}},
        {"hid over capacity", true, Hex("0005 010203 9000"), 2, -300, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply(8, 0xEE);
        // Starts at a value that no case expects, so a parser that succeeds without setting the
        // length is caught.
        uint16_t len = 0xFFFF;
        const int n = static_cast<int>(c.frame.size());
        const int64_t r =
            c.hid ? zr_hid_parse_reply(c.frame.data(), n, reply.data(), c.capacity, &len)
                  : zr_bulk_parse_reply(c.frame.data(), n, reply.data(), c.capacity, &len);
        EXPECT_EQ(c.result, r);
        // Only a parsed reply has its length and data checked; after -300 the test relies on
        // neither.
        if (r >= 0) {
            EXPECT_EQ(c.data.size(), len);
            EXPECT_EQ(c.data, Bytes(reply.begin(), reply.begin() + len));
        }
    }
}

}  // namespace
