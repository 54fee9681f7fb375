// Mass storage: the Bulk-Only wrappers and both command sets, with the token's side of each
// command scripted.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>

#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvScsiLink.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"
#include "usb_scripted_device.h"

namespace KvUsbTest {
namespace {

// What the token does for each command: the commands it saw (block and data out), and its
// answers to the commands with data in.
struct Script {
    std::vector<Bytes> blocks;
    std::vector<Bytes> dataOut;
    std::deque<CKvScriptedDevice::Reply> in;
    std::deque<uint32_t> outFailures;
};
Script g_script;

uint32_t ScriptOut(KvUsb::IKvUsbDevice*, uint32_t, const uint8_t* block, uint32_t, uint8_t* data,
                   uint32_t* length) {
    g_script.blocks.emplace_back(block, block + KvUsb::KV_SCSI_CB_LEN);
    g_script.dataOut.emplace_back(data, data + *length);
    if (!g_script.outFailures.empty()) {
        const uint32_t rc = g_script.outFailures.front();
        g_script.outFailures.pop_front();
        return rc;
    }
    return KV_OK;
}

uint32_t ScriptIn(KvUsb::IKvUsbDevice*, uint32_t, const uint8_t* block, uint32_t, uint8_t* data,
                  uint32_t* length) {
    g_script.blocks.emplace_back(block, block + KvUsb::KV_SCSI_CB_LEN);
    if (g_script.in.empty()) {
        return KV_ERR_DEV_TIMEOUT;
    }
    const CKvScriptedDevice::Reply r = g_script.in.front();
    g_script.in.pop_front();
    if (r.rc != KV_OK) {
        return r.rc;
    }
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(r.data.size()));
    std::copy_n(r.data.begin(), n, data);
    *length = n;
    return KV_OK;
}

class UsbScsiCommandSet : public ::testing::Test {
protected:
    void Use(uint32_t variant) {
        g_script = Script{};
        KvUsb::KvScsiLinkInit(&link_, nullptr, variant);
        link_.commandOut = ScriptOut;
        link_.commandIn = ScriptIn;
    }
    void In(const Bytes& data) { g_script.in.push_back({KV_OK, data}); }
    uint32_t Transmit(const Bytes& command, Bytes* data) {
        uint8_t out[256];
        uint32_t n = sizeof out;
        const uint32_t rc =
            KvUsb::KvScsiTransmit(&link_, command.empty() ? nullptr : command.data(),
                                  static_cast<uint32_t>(command.size()), out, &n);
        data->assign(out, out + n);
        return rc;
    }
    KvUsb::KvScsiLink link_;
};

Bytes Gmca(uint8_t op) {
    Bytes b(16, 0);
    b[0] = 0xFE;
    b[1] = op;
    if (op != 0xFF) {
        std::memcpy(b.data() + 2, "REDODAZOR", 9);
    }
    return b;
}

Bytes Kvkey(uint8_t op, uint8_t p1, uint8_t p2) {
    Bytes b = {0xFF, 'K', 'V', 'K', 'E', 'Y', op, p1, p2};
    b.resize(16, 0);
    return b;
}

TEST_F(UsbScsiCommandSet, GmcaSendsADataBlockAndFetchesOne) {
    Use(KV_VARIANT_PACKET);
    In({0x12, 0x00, 0x04, 0xAA, 0xBB, 0x90, 0x00});
    Bytes data;
    const Bytes apdu = {0x80, 0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(Transmit(apdu, &data), KV_OK);
    EXPECT_EQ(data, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(g_script.blocks, (std::vector<Bytes>{Gmca(0x01), Gmca(0x02)}));
    EXPECT_EQ(g_script.dataOut[0], Cat({{0x12, 0x00, 0x05}, apdu}));
}

TEST_F(UsbScsiCommandSet, GmcaChecksTheAnswerBlock) {
    struct Case {
        const char* what;
        Bytes answer;
        uint32_t rc;
    };
    const Case cases[] = {
        {"status word only", {0x12, 0x00, 0x02, 0x6A, 0x82}, KV_ERR_CARD_BASE | 0x6A82},
        {"length beyond what arrived", {0x12, 0x00, 0x05, 0xAA, 0x90, 0x00}, KV_ERR_DEV_GAVE_UP},
        {"other tag", {0x13, 0x00, 0x02, 0x90, 0x00}, KV_ERR_DEV_GAVE_UP},
        {"too short", {0x12, 0x00, 0x01, 0x90}, KV_ERR_DEV_GAVE_UP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(KV_VARIANT_PACKET);
        In(c.answer);
        Bytes data;
        EXPECT_EQ(Transmit({0x80, 0x04, 0x00, 0x00, 0x00}, &data), c.rc);
        EXPECT_EQ(g_script.in.size(), 0u) << "a bad answer is not fetched again";
    }
}

TEST_F(UsbScsiCommandSet, GmcaTriesEachTransferFourTimes) {
    Use(KV_VARIANT_PACKET);
    g_script.outFailures = {KV_ERR_DEV_PIPE, KV_ERR_DEV_PIPE, KV_ERR_DEV_PIPE};
    In({0x12, 0x00, 0x02, 0x90, 0x00});
    Bytes data;
    EXPECT_EQ(Transmit({0x80, 0x04, 0x00, 0x00}, &data), KV_OK);
    EXPECT_EQ(g_script.dataOut.size(), 4u);

    Use(KV_VARIANT_PACKET);
    Bytes receive;
    In({0x12, 0x00, 0x03, 1, 2, 3});
    EXPECT_EQ(Transmit({}, &receive), KV_OK) << "receive-only: raw payload";
    EXPECT_EQ(receive, (Bytes{1, 2, 3}));
    EXPECT_EQ(g_script.blocks, std::vector<Bytes>{Gmca(0xFF)});

    Use(KV_VARIANT_PACKET);
    EXPECT_EQ(Transmit({0x80, 0x04, 0x00, 0x00}, &data), KV_ERR_DEV_GAVE_UP) << "nothing to fetch";
    EXPECT_EQ(g_script.blocks.size(), 5u) << "one send, four fetches";
}

TEST_F(UsbScsiCommandSet, KvkeyFetchesAfterStatusBlocks) {
    Use(KV_VARIANT_SIZED);
    In({0x01, 0x00, 0x00, 0, 0, 3, 2, 0x60, 0, 0});  // busy, 10 ms
    In({0x00, 0x04, 0xAA, 0xBB, 0x90, 0x00});
    Bytes data;
    const Bytes apdu = {0x80, 0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(Transmit(apdu, &data), KV_OK);
    EXPECT_EQ(data, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(g_script.blocks, (std::vector<Bytes>{Kvkey(0x04, 0x00, 0x05), Kvkey(0xC0, 0x10, 0),
                                                   Kvkey(0xC0, 0x10, 0)}));
    EXPECT_EQ(g_script.dataOut[0], apdu);
}

TEST_F(UsbScsiCommandSet, KvkeyBusyModeTwoWaitsSecondsAndATenth) {
    Use(KV_VARIANT_SIZED);
    In({0x01, 0x00, 0x00, 0, 0, 2, 1, 0x60, 0, 0});
    In({0x00, 0x02, 0x90, 0x00});
    Bytes data;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Transmit({0x80, 0x04, 0x00, 0x00}, &data), KV_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
}

TEST_F(UsbScsiCommandSet, KvkeyAnswerCases) {
    struct Case {
        const char* what;
        std::vector<Bytes> answers;
        uint32_t rc;
        Bytes data;
    };
    const Case cases[] = {
        {"token error",
         {{0x01, 0x00, 0x00, 0, 0, 0, 0x33, 0x00, 0, 0}},
         KV_ERR_LINK_CODE_BASE + 0x33,
         {}},
        {"other state: nothing to say", {{0x01, 0x00, 0x00, 0, 0, 0, 0, 0x7F, 0, 0}}, KV_OK, {}},
        {"length word 6FFA", {{0x6F, 0xFA}}, KV_ERR_CARD_BASE | 0x6FFA, {}},
        {"one byte", {{0x00}}, KV_OK, {}},
        {"trailing bytes within the slack", {{0x00, 0x03, 0x01, 0x90, 0x00, 0, 0, 0}}, KV_OK, {1}},
        {"missing bytes read as zero",
         {{0x00, 0x05, 0x01, 0x02}},
         KV_ERR_CARD_BASE | 0x0000,
         {1, 2, 0}},
        {"bad length, then good", {{0x00, 0x40, 0x01}, {0x00, 0x02, 0x90, 0x00}}, KV_OK, {}},
        {"bad length four times",
         {{0x00, 0x40}, {0x00, 0x40}, {0x00, 0x40}, {0x00, 0x40}},
         KV_ERR_DEV_GAVE_UP,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(KV_VARIANT_SIZED);
        for (const Bytes& a : c.answers) {
            In(a);
        }
        Bytes data;
        EXPECT_EQ(Transmit({0x80, 0x04, 0x00, 0x00}, &data), c.rc);
        EXPECT_EQ(data, c.data);
    }
}

TEST_F(UsbScsiCommandSet, KvkeyGivesUpAfterThreeRestarts) {
    Use(KV_VARIANT_SIZED);
    g_script.outFailures = {KV_ERR_DEV_PIPE, KV_ERR_DEV_PIPE, KV_ERR_DEV_PIPE, KV_ERR_DEV_PIPE};
    Bytes data;
    EXPECT_EQ(Transmit({0x80, 0x04, 0x00, 0x00}, &data), KV_ERR_DEV_GAVE_UP);
    EXPECT_EQ(g_script.dataOut.size(), 4u);
}

TEST_F(UsbScsiCommandSet, VariantFiveHasNoCommandsAndArgumentsAreChecked) {
    Use(KV_VARIANT_NO_COMMANDS);
    Bytes data;
    EXPECT_EQ(Transmit({0x80, 0x04, 0x00, 0x00}, &data), KV_ERR_NOT_SUPPORTED);
    const uint8_t apdu[] = {0x80};
    uint32_t n = 0;
    EXPECT_EQ(KvUsb::KvScsiTransmit(&link_, apdu, 0, nullptr, &n), KV_ERR_DEV_BAD_ARG);
    EXPECT_EQ(KvUsb::KvScsiTransmit(&link_, nullptr, 1, nullptr, &n), KV_ERR_DEV_BAD_ARG);
}

TEST(UsbScsiWrapper, StatusMustMatchTheCommandsTag) {
    const uint8_t block[16] = {0xFF, 'K'};
    uint8_t cbw[KvUsb::KV_SCSI_CBW_LEN];
    KvUsb::KvScsiBuildCbw(cbw, block, 0x1234, true);
    EXPECT_EQ(Bytes(cbw, cbw + 4), (Bytes{'U', 'S', 'B', 'C'}));
    EXPECT_EQ(Bytes(cbw + 8, cbw + 15), (Bytes{0x34, 0x12, 0, 0, 0x80, 0, 16}));
    EXPECT_EQ(Bytes(cbw + 15, cbw + 31), Bytes(block, block + 16));

    Bytes csw = {'U', 'S', 'B', 'S', cbw[4], cbw[5], cbw[6], cbw[7], 0, 0, 0, 0, 0};
    EXPECT_EQ(KvUsb::KvScsiCheckCsw(csw.data(), 13, cbw), KV_OK);
    EXPECT_EQ(KvUsb::KvScsiCheckCsw(csw.data(), 12, cbw), KV_ERR_DEV_PIPE);
    csw[4] ^= 1;
    EXPECT_EQ(KvUsb::KvScsiCheckCsw(csw.data(), 13, cbw), KV_ERR_DEV_PIPE);
    csw[4] ^= 1;
    csw[3] = 'C';
    EXPECT_EQ(KvUsb::KvScsiCheckCsw(csw.data(), 13, cbw), KV_ERR_DEV_PIPE);
}

TEST(UsbScsiWrapper, CommandsRunTheirThreeStages) {
    CKvScriptedDevice device;
    const uint8_t block[16] = {0xFF};
    uint8_t data[8] = {};
    uint32_t n = sizeof data;
    EXPECT_EQ(KvUsb::KvScsiCommandIn(&device, 1, block, 15, data, &n), KV_ERR_DEV_BAD_ARG);
    // The status wrapper carries a tag the host draws only when it writes the command, so a
    // device that echoes nothing fails the check.
    device.Answer({1, 2, 3});
    device.Answer(Bytes(13, 0));
    EXPECT_EQ(KvUsb::KvScsiCommandIn(&device, 1, block, 16, data, &n), KV_ERR_DEV_PIPE);
    ASSERT_EQ(device.Writes().size(), 1u);
    EXPECT_EQ(device.Writes()[0].size(), KvUsb::KV_SCSI_CBW_LEN);
    EXPECT_EQ(n, 3u) << "the data stage's length";
}

}  // namespace
}  // namespace KvUsbTest
