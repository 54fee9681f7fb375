// The transport on simulated tokens of both variants: listing, opening by name, exchanges,
// serial records, busy answers, the limits of each framing, and tokens that go away.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/apdu/Skf2Serial.h"
#include "KvSimProto.h"
#include "Skf2SimToken.h"
#include "skf2/usb/ZrTransport.h"

using namespace Skf2Test;

namespace {

// Runs the transport against tokens plugged into the simulator, from listing and opening to
// exchanges and removal. Token objects plug a token in and later take it away, and expected device
// names are rebuilt from the daemon's own list, so a listing is compared with an independent
// source. The plain fixture covers listing and opening, while the parameterised one repeats the
// exchange tests for bulk and HID. Several tests clear the token's log just before a call, so that
// its log shows what really reached the card.
std::vector<std::string> Names() {
    char names[1024];
    size_t size = sizeof(names);
    EXPECT_EQ(0, zr_get_device_list(names, &size));
    std::vector<std::string> out;
    // The list ends with an empty name, so an empty bus, whose list is a single NUL, gives no
    // names.
    for (const char* n = names; *n != '\0'; n += strlen(n) + 1) {
        out.push_back(n);
    }
    return out;
}

std::string NameOf(const CSkf2SimToken& t, const char* pid) {
    // The port "b-p" is bus b; the daemon tells the address.
    std::string list;
    Skf2SimCtl("list", &list);
    // The space after the port keeps 4-1 from matching the start of 4-10. The address is then
    // searched for from this point on, so that it is not taken from an earlier line.
    const size_t line = list.find(t.port() + " ");
    const size_t at = list.find("address=", line);
    // 8 is the length of "address=", and the value runs up to the next space.
    const std::string address = list.substr(at + 8, list.find(' ', at) - at - 8);
    const int bus = std::stoi(t.port().substr(0, t.port().find('-')));
    return "zric-3a59-" + std::string(pid) + "-" +
           std::to_string(KvSim::UsbBusOf(static_cast<uint8_t>(bus))) + "-" + address;
}

class Skf2Transport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Skf2SimReady()); }
};

TEST_F(Skf2Transport, EmptyBus) {
    size_t size = 0;
    ASSERT_EQ(0, zr_get_device_list(nullptr, &size));
    // A query without a buffer answers 16 bytes more than are needed: 2 for an empty list, so 18.
    // The call that fills the buffer reports the bytes used instead, here the single NUL.
    EXPECT_EQ(18u, size);
    char names[4] = {'x', 'x', 'x', 'x'};
    size = sizeof(names);
    ASSERT_EQ(0, zr_get_device_list(names, &size));
    EXPECT_EQ(1u, size);
    EXPECT_EQ('\0', names[0]);
    // One byte is refused although the empty list uses only one, and the size then tells what to
    // provide.
    size = 1;
    EXPECT_EQ(-300, zr_get_device_list(names, &size)) << "the size needed is 2";
    EXPECT_EQ(2u, size);
}

TEST_F(Skf2Transport, ListsAndOpensBothVariants) {
    const CSkf2SimToken bulk("3-2", "bulk"), hid("3-3", "hid");
    ASSERT_TRUE(bulk.ok()) << bulk.reply();
    ASSERT_TRUE(hid.ok()) << hid.reply();
    const std::vector<std::string> names = Names();
    ASSERT_EQ((std::vector<std::string>{NameOf(bulk, "0001"), NameOf(hid, "0013")}), names);

    // 3 counts the NUL after each of the two names and the one that ends the list.
    const size_t needed = names[0].size() + names[1].size() + 3;
    size_t size = 0;
    ASSERT_EQ(0, zr_get_device_list(nullptr, &size));
    EXPECT_EQ(needed + 16, size);
    // One byte short must fail and still report the exact need, which the second attempt then uses
    // as its capacity.
    std::vector<char> buffer(needed - 1);
    size = buffer.size();
    EXPECT_EQ(-300, zr_get_device_list(buffer.data(), &size));
    EXPECT_EQ(needed, size);
    buffer.resize(needed);
    size = needed;
    ASSERT_EQ(0, zr_get_device_list(buffer.data(), &size));
    EXPECT_EQ(needed, size);

    for (const auto& [token, name] : {std::pair{&bulk, names[0]}, std::pair{&hid, names[1]}}) {
        SCOPED_TRACE(name);
        zr_handle* h = nullptr;
        ASSERT_EQ(0, zr_connect_device(name.c_str(), &h));
        EXPECT_EQ(token == &bulk ? ZR_TRANSPORT_BULK : ZR_TRANSPORT_HID, h->dev->type);
        EXPECT_STREQ(name.c_str(), h->dev->name);
        uint8_t bcd[4];
        ASSERT_EQ(0, ZQ_GET_BCDSN(h, bcd));
        // Four BCD bytes give eight digits, and the ninth place is for the closing NUL.
        char text[9];
        HextoStr(bcd, text, 4);
        EXPECT_EQ(token->serial(), text);
        uint8_t record[15];
        ASSERT_EQ(0, ZQ_Get_SN(h, record));
        // An exchange through the exported entry point: GET INFO, 15 bytes and 9000.
        const uint8_t getInfo[] = {0xBF, 0xC8, 0x00, 0x00, 0x0F};
        std::vector<uint8_t> reply(ZR_REPLY_MAX);
        uint16_t len = 0;
        EXPECT_EQ(0x9000, ZQ_APDUT0(h, getInfo, sizeof(getInfo), reply.data(), &len));
        EXPECT_EQ(15, len);
        // A refused command's status word passes up.
        const uint8_t selectMissing[] = {0x00, 0xA4, 0x01, 0x00, 0x02, 0x12, 0x34};
        EXPECT_EQ(0x6A82, ZQ_APDUT0(h, selectMissing, sizeof(selectMissing), reply.data(), &len));
        // A refusal carries no data, so the length must drop from the 15 of the previous exchange
        // to 0.
        EXPECT_EQ(0, len);
        EXPECT_EQ(0, zr_disconnect_device(h));
    }
}

TEST_F(Skf2Transport, OpeningWhatIsNotThere) {
    const CSkf2SimToken other("3-4", "hid", "pid=0002");
    ASSERT_TRUE(other.ok()) << other.reply();
    EXPECT_TRUE(Names().empty()) << "another product id of the vendor is not listed";
    zr_handle* h = nullptr;
    // The token is plugged in and the name holds its real bus and address, so only the product id
    // can make the open fail.
    EXPECT_EQ(-1, zr_connect_device(NameOf(other, "0002").c_str(), &h));
    std::string name;
    {
        const CSkf2SimToken gone("3-5", "bulk");
        ASSERT_TRUE(gone.ok());
        // The name has to be built while the token is plugged in, because its address comes from
        // the daemon's list. The token goes away at the end of this block.
        name = NameOf(gone, "0001");
    }
    EXPECT_EQ(-1, zr_connect_device(name.c_str(), &h));
    EXPECT_EQ(-1, zr_connect_device("zric-nothing", &h));
}

TEST_F(Skf2Transport, AtMostFourTokensAreListed) {
    // Owning the tokens here keeps all five plugged in until the names are counted.
    std::vector<std::unique_ptr<CSkf2SimToken>> tokens;
    for (int i = 0; i < 5; ++i) {
        tokens.push_back(std::make_unique<CSkf2SimToken>("4-" + std::to_string(i + 1), "hid"));
        ASSERT_TRUE(tokens.back()->ok());
    }
    EXPECT_EQ(4u, Names().size());
}

class Skf2TransportOfVariant : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(Skf2SimReady()); }
    bool Bulk() const { return std::string(GetParam()) == "bulk"; }
};

TEST_P(Skf2TransportOfVariant, BusyAnswersAreSkipped) {
    const CSkf2SimToken t("5-2", GetParam());
    ASSERT_TRUE(t.ok());
    // Get_Info below must still return its 15 bytes and a good status, so busy answers have to be
    // absorbed beneath it and never reach the caller as a result.
    ASSERT_TRUE(Skf2SimCtl("fault " + t.port() + " busy 5"));
    const CSkf2Connection c(t.serial());
    ASSERT_NE(nullptr, c.get());
    uint8_t info[15];
    uint8_t status[2];
    EXPECT_EQ(15, Get_Info(c.get(), info, status));
    EXPECT_EQ(SKF2_SW_OK, Skf2StatusWord(status));
}

TEST_P(Skf2TransportOfVariant, LongestCommands) {
    const CSkf2SimToken t("5-3", GetParam());
    ASSERT_TRUE(t.ok());
    const CSkf2Connection c(t.serial());
    ASSERT_NE(nullptr, c.get());
    std::vector<uint8_t> reply(ZR_REPLY_MAX);
    uint16_t len = 0;
    // The longest command each framing carries reaches the card (which refuses it); one byte
    // more is not sent.
    const size_t longest = Bulk() ? 8176 : 4092;
    // The limits are the frame sizes less the headers: 8192 - 16 = 8176 for bulk and 4096 - 4 =
    // 4092 for HID. Seven bytes are the command's header and extended length, so the length field
    // holds the rest: for HID 4092 - 7 = 4085, or 0x0FF5.
    std::vector<uint8_t> cmd = {0x80, 0xD2, 0x20, 0x02, 0x00};
    cmd.push_back(static_cast<uint8_t>((longest - 7) >> 8));
    cmd.push_back(static_cast<uint8_t>(longest - 7));
    cmd.resize(longest, 0x5a);
    t.ClearLog();
    const int64_t sw =
        ZQ_APDUT0(c.get(), cmd.data(), static_cast<int16_t>(cmd.size()), reply.data(), &len);
    // A positive value is a status word from the card, whereas a transport failure is negative.
    // With the one log entry, this shows that the command arrived and was refused there.
    EXPECT_GT(sw, 0);
    EXPECT_NE(0x9000, sw);
    EXPECT_EQ(1u, t.Log().size());
    cmd.push_back(0x5a);
    // The length field is raised along with the data, so the command stays well formed and its
    // size alone is the cause of the refusal. The empty log shows that nothing was sent, not even
    // a part.
    cmd[5] = static_cast<uint8_t>((longest - 6) >> 8);
    cmd[6] = static_cast<uint8_t>(longest - 6);
    t.ClearLog();
    EXPECT_EQ(-300,
              ZQ_APDUT0(c.get(), cmd.data(), static_cast<int16_t>(cmd.size()), reply.data(), &len));
    EXPECT_TRUE(t.Log().empty());

    // HID headers of 14, 15 and 241 bytes: the commands get through as they are.
    for (const size_t n : {14, 15, 241}) {
        SCOPED_TRACE(n);
        // The fifth byte is the data length, the total less the 5 header bytes: 241 gives 236.
        std::vector<uint8_t> c2 = {0x00, 0xD6, 0x00, 0x00, static_cast<uint8_t>(n - 5)};
        c2.resize(n, 0x11);
        t.ClearLog();
        ZQ_APDUT0(c.get(), c2.data(), static_cast<int16_t>(n), reply.data(), &len);
        ASSERT_EQ(1u, t.Commands().size());
        // The log keeps commands as hex text, two characters a byte, so 14 bytes appear as 28. The
        // card's answer does not matter here, only that the command arrived whole.
        EXPECT_EQ(2 * n, t.Commands()[0].size());
    }
}

TEST_P(Skf2TransportOfVariant, TokenThatGoesAwayFailsTheExchange) {
    const CSkf2SimToken t("5-4", GetParam());
    ASSERT_TRUE(t.ok());
    const CSkf2Connection c(t.serial());
    ASSERT_NE(nullptr, c.get());
    // The token is pulled only after the connection is open, so the failure arises in an exchange
    // and not in opening.
    ASSERT_TRUE(Skf2SimCtl("unplug " + t.port()));
    uint8_t info[15];
    uint8_t status[2];
    // The same loss shows in two ways: Get_Info returns no bytes and puts the transport error in
    // the status word, while ZQ_Get_SN returns -300 itself.
    EXPECT_EQ(0, Get_Info(c.get(), info, status));
    EXPECT_EQ(SKF2_SW_TRANSPORT, Skf2StatusWord(status));
    uint8_t record[15];
    EXPECT_EQ(-300, ZQ_Get_SN(c.get(), record));
}

INSTANTIATE_TEST_SUITE_P(Variants, Skf2TransportOfVariant, ::testing::Values("bulk", "hid"));

}  // namespace
