// CCID: message block checks and the exchange loop with a token that is still working.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/usb/KvCcidLink.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"
#include "usb_scripted_device.h"

namespace KvUsbTest {
namespace {

const Bytes kGetResponse = {0x00, 0xC0, 0x00, 0x00, 0x00};

Bytes Block(const Bytes& data, uint8_t chain = 0) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    // Header and data in one allocation of the whole block.
    Bytes b(10 + data.size(), 0);
    b[0] = 0x80;
    for (int i = 0; i < 4; ++i) {
        b[1 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    b[9] = chain;
    std::copy(data.begin(), data.end(), b.begin() + 10);
    return b;
}

TEST(UsbCcidBlock, DataBlocksMustAnnounceWhatArrived) {
    struct Case {
        const char* what;
        Bytes block;
        int cut;  // bytes missing from what was received
        bool ok;
    };
    Bytes wrongType = Block({1, 2});
    wrongType[0] = 0x81;
    const Case cases[] = {
        {"data block", Block({1, 2, 3}), 0, true},
        {"empty data block", Block({}), 0, true},
        {"shorter than announced", Block({1, 2, 3}), 1, false},
        {"header only in part", Block({}), 1, false},
        {"another message type", wrongType, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t n = 0;
        uint8_t chain = 0;
        EXPECT_EQ(KvUsb::KvCcidParseBlock(
                      c.block.data(), static_cast<uint32_t>(c.block.size()) - c.cut, &n, &chain),
                  c.ok);
    }
    Bytes more = Block({1}, 1);
    more.push_back(0);  // one byte beyond dwLength
    uint32_t n = 0;
    uint8_t chain = 0;
    EXPECT_FALSE(
        KvUsb::KvCcidParseBlock(more.data(), static_cast<uint32_t>(more.size()), &n, &chain));
    EXPECT_TRUE(
        KvUsb::KvCcidParseBlock(more.data(), static_cast<uint32_t>(more.size()) - 1, &n, &chain));
    EXPECT_TRUE(KvUsb::KvCcidChainContinues(chain));
}

uint32_t Exchange(CKvScriptedDevice* device, const Bytes& command, Bytes* data) {
    uint8_t out[256];
    uint32_t n = sizeof out;
    const uint32_t rc = KvUsb::KvCcidExchange(device, command.empty() ? nullptr : command.data(),
                                              static_cast<uint32_t>(command.size()), out, &n);
    data->assign(out, out + n);
    return rc;
}

TEST(UsbCcidExchange, StillWorkingIsAskedAgainWithGetResponse) {
    CKvScriptedDevice device;
    for (int i = 0; i < 3; ++i) {
        device.Answer({0x90, 0x60});
    }
    device.Answer({0xAA, 0x90, 0x00});
    const Bytes apdu = {0x80, 0x50, 0x00, 0x00, 0x01};
    Bytes data;
    EXPECT_EQ(Exchange(&device, apdu, &data), KV_OK);
    EXPECT_EQ(data, Bytes{0xAA});
    const std::vector<Bytes> writes = {apdu, kGetResponse, kGetResponse, kGetResponse};
    EXPECT_EQ(device.Writes(), writes);
}

TEST(UsbCcidExchange, FailedTransfersStartTheExchangeAgain) {
    CKvScriptedDevice device;
    device.Answer({0x90, 0x60});
    device.Fail(KV_ERR_DEV_READ);  // while fetching: the command goes again
    device.Answer({0x90, 0x00});
    const Bytes apdu = {0x80, 0x10, 0x00, 0x00};
    Bytes data;
    EXPECT_EQ(Exchange(&device, apdu, &data), KV_OK);
    const std::vector<Bytes> writes = {apdu, kGetResponse, apdu};
    EXPECT_EQ(device.Writes(), writes);

    CKvScriptedDevice failing;
    for (int i = 0; i < 4; ++i) {
        failing.Fail(KV_ERR_DEV_TIMEOUT);
    }
    EXPECT_EQ(Exchange(&failing, apdu, &data), KV_ERR_DEV_READ);
    EXPECT_EQ(failing.Writes().size(), 4u);

    CKvScriptedDevice unwritable;
    unwritable.FailWrites(4, KV_ERR_DEV_PIPE);
    EXPECT_EQ(Exchange(&unwritable, apdu, &data), KV_ERR_DEV_WRITE);
}

TEST(UsbCcidExchange, ShortAnswersPowerOnAndDeadlines) {
    CKvScriptedDevice device;
    Bytes data;
    device.Answer({0x90});
    EXPECT_EQ(Exchange(&device, {0x80, 0x10, 0x00, 0x00}, &data), KV_ERR_DEV_PIPE);

    device.Answer({0x3B, 0x02, 0x14});
    EXPECT_EQ(Exchange(&device, {}, &data), KV_OK);
    EXPECT_EQ(data, (Bytes{0x3B, 0x02, 0x14})) << "the answer to reset, whole";
    EXPECT_TRUE(device.Writes().back().empty()) << "an empty write powers the card on";

    device.AnswerAlways({0x90, 0x60});
    uint8_t pseudo[KvUsb::KV_PSEUDO_CMD_LEN];
    KvUsb::KvMakePseudoCommand(20, pseudo);
    const size_t before = device.Writes().size();
    EXPECT_EQ(Exchange(&device, Bytes(pseudo, pseudo + 8), &data), KV_ERR_LINK_BUSY_TIMEOUT);
    EXPECT_EQ(device.Writes()[before], kGetResponse) << "the pseudo-command is never sent";
}

TEST(UsbCcidExchange, AnswerBeyondTheBufferIsRefused) {
    CKvScriptedDevice device;
    Bytes answer(300, 0x11);
    answer.push_back(0x90);
    answer.push_back(0x00);
    device.Answer(answer);
    Bytes data;
    EXPECT_EQ(Exchange(&device, {0x80, 0x50, 0x00, 0x00, 0x00, 0x01, 0x2C}, &data),
              KV_ERR_LINK_MALFORMED);
    EXPECT_TRUE(data.empty());
}

}  // namespace
}  // namespace KvUsbTest
