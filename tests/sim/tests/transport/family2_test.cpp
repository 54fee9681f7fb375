// The second family's USB side: what the stand-in lists, how a device opens as a driver of the
// family opens it, both framings byte by byte, busy answers, the timing model and an unplug
// in the middle of a command.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "KvSim2Apdus.h"
#include "KvSim2Client.h"
#include "KvSim2TokenFixture.h"
#include "KvSimDaemonProcess.h"
#include "KvSimProto.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

// "zric-vvvv-pppp-BUS-ADDRESS" of the device at a port, from the control tool's list.
std::string NameOf(const std::string& list, const std::string& port, const char* ids) {
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(port + " ", 0) == 0) {
            const size_t at = line.find("address=") + 8;
            const int address = std::stoi(line.substr(at));
            const int bus = std::stoi(port.substr(0, port.find('-')));
            return std::string("zric-") + ids + "-" +
                   std::to_string(UsbBusOf(static_cast<uint8_t>(bus))) + "-" +
                   std::to_string(address);
        }
    }
    return "";
}

TEST(Family2ListTest, TheStandInListsEveryDeviceOfTheFamilyInPlugOrder) {
    CKvSimDaemonProcess daemon;
    ASSERT_TRUE(daemon.Start());
    // Five of the family (more than a driver takes), one of another product, one of another
    // vendor, one of the first family.
    const std::pair<const char*, const char*> plugs[] = {
        {"1-5", "family=2 transport=hid"},
        {"1-2", "family=2"},
        {"2-1", "family=2 transport=hid"},
        {"1-3", "family=2 pid=0002"},
        {"1-4", "family=2"},
        {"1-6", "family=2 vid=1234"},
        {"1-7", ""},
        {"3-1.2", "family=2"},
        {"1-8", "family=2 transport=hid"},
    };
    for (const auto& plug : plugs) {
        ASSERT_TRUE(daemon.Ctl(std::string("plug ") + plug.first + " " + plug.second));
    }
    std::string list;
    ASSERT_TRUE(daemon.Ctl("list", &list));
    CKvSim2Client client;
    const std::vector<std::string> expected = {
        NameOf(list, "1-5", "3a59-0013"),   NameOf(list, "1-2", "3a59-0001"),
        NameOf(list, "2-1", "3a59-0013"),   NameOf(list, "1-4", "3a59-0001"),
        NameOf(list, "3-1.2", "3a59-0001"), NameOf(list, "1-8", "3a59-0013")};
    EXPECT_EQ(client.List(), expected);
    EXPECT_EQ(client.List(0x1234), std::vector<std::string>{NameOf(list, "1-6", "1234-0001")});
    // A device is opened by its name; a name that is gone is not found.
    EXPECT_EQ(client.Open(expected[2]), 0);
    EXPECT_EQ(client.Transport(), EnSim2Transport::kHid);
    EXPECT_EQ(client.Transmit(Apdu2::GetChallenge(8)).sw, 0x9000);
    ASSERT_TRUE(daemon.Ctl("replug 2-1"));
    EXPECT_EQ(client.Open(expected[2]), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_TRUE(daemon.Stop());
}

class Family2UsbTest : public CKvSim2TokenTest {
protected:
    std::string PlugOptions() const override { return "config=0 serial=4711"; }
};

TEST_P(Family2UsbTest, TheDeviceOpensAsADriverOpensIt) {
    // The client found configuration 0 and set configuration 1.
    int config = -1;
    ASSERT_EQ(libusb_get_configuration(client_->Handle(), &config), 0);
    EXPECT_EQ(config, 1);
    libusb_config_descriptor* d = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(client_->Handle()), &d), 0);
    const libusb_interface_descriptor& i0 = d->interface[0].altsetting[0];
    if (GetParam() == EnSim2Transport::kHid) {
        EXPECT_EQ(i0.bInterfaceClass, LIBUSB_CLASS_HID);
    } else {
        EXPECT_EQ(i0.bInterfaceClass, LIBUSB_CLASS_VENDOR_SPEC);
        ASSERT_EQ(i0.bNumEndpoints, 2);
        EXPECT_EQ(i0.endpoint[0].bEndpointAddress, 0x01);
        EXPECT_EQ(i0.endpoint[1].bEndpointAddress, 0x82);
        EXPECT_EQ(i0.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
    }
    libusb_free_config_descriptor(d);
    // A second opener is kept out while the interface is claimed.
    CKvSim2Client other;
    EXPECT_EQ(other.OpenAtPort(kPort), LIBUSB_ERROR_BUSY);
    client_->Close();
    EXPECT_EQ(other.OpenAtPort(kPort), 0);
    // The serial record: "vtoken", NUL, 4711 little-endian, zeros, 90 00.
    Bytes record;
    ASSERT_EQ(other.SerialRecord(&record), 0);
    const Bytes expected = {'v', 't', 'o', 'k', 'e', 'n', 0, 0x67, 0x12, 0, 0, 0, 0, 0x90, 0x00};
    EXPECT_EQ(record, expected);
}

TEST_P(Family2UsbTest, BusyAnswersComeInTheFramingsOwnForm) {
    Ctl("fault 1-2 busy 3");
    const BlkSimAnswerTag a = client_->Transmit(Apdu2::GetChallenge(8));
    EXPECT_EQ(a.sw, 0x9000);
    EXPECT_EQ(a.data.size(), 8u);
    EXPECT_EQ(client_->BusySeen(), 3);
    Ctl("fault 1-2 busy 1");
    if (GetParam() == EnSim2Transport::kHid) {
        ASSERT_EQ(client_->SetReport(Sim2HidFrame(Apdu2::GetChallenge(8))), 0);
        Bytes report;
        ASSERT_EQ(client_->GetReport(16, &report), 0);
        EXPECT_EQ(report, Bytes({0x00, 0x01, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        ASSERT_EQ(client_->GetReport(13, &report), 0);
        EXPECT_EQ(report[1], 10);
    } else {
        ASSERT_EQ(client_->Out(Sim2BulkFrame(Apdu2::GetChallenge(8))), 0);
        Bytes reply;
        ASSERT_EQ(client_->In(8192, &reply), 0);
        EXPECT_EQ(reply, Bytes{0x60});
        ASSERT_EQ(client_->In(8192, &reply), 0);
        EXPECT_EQ(reply.size(), 10u);
    }
}

// With the timing model the card's work shows as busy answers until it is done. The work
// lasts long enough that the client's first look comes within it however loaded the machine.
TEST_P(Family2UsbTest, TheTimingModelKeepsTheCardBusy) {
    Ctl("remove 1-2");
    Ctl("plug 1-2 family=2 timing=on cost=rsagen1024:" + std::to_string(kvtest::ScaledMs(1000)) +
        " transport=" + TransportWord());
    ASSERT_EQ(client_->OpenAtPort(kPort), 0);
    EXPECT_EQ(Sw(Apdu2::RsaGenerate(0x80, 0x80)), 0x9000);
    EXPECT_GT(client_->BusySeen(), 0);
}

TEST_P(Family2UsbTest, UnpluggingEndsACommandThatWaits) {
    Ctl("fault 1-2 delay 20000");
    const Bytes command = Apdu2::GetChallenge(8);
    int rc = 0;
    if (GetParam() == EnSim2Transport::kHid) {
        ASSERT_EQ(client_->SetReport(Sim2HidFrame(command)), 0);
        std::thread reader([&] {
            Bytes report;
            rc = client_->GetReport(16, &report, 30000);
        });
        Ctl("unplug 1-2");
        reader.join();
    } else {
        ASSERT_EQ(client_->Out(Sim2BulkFrame(command)), 0);
        std::thread reader([&] {
            Bytes reply;
            rc = client_->In(8192, &reply, 30000);
        });
        Ctl("unplug 1-2");
        reader.join();
    }
    EXPECT_EQ(rc, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(client_->Transmit(command).rc, LIBUSB_ERROR_NO_DEVICE);
}

KV_SIM2_BOTH_TRANSPORTS(Family2UsbTest);

class Family2BulkTest : public CKvSim2TokenTest {};

TEST_P(Family2BulkTest, FramesTheDeviceCannotReadAreAnswered6F00) {
    Bytes frame = Sim2BulkFrame(Apdu2::GetChallenge(8));
    Bytes reply;
    ASSERT_EQ(client_->Out(frame), 0);
    ASSERT_EQ(client_->In(8192, &reply), 0);
    EXPECT_EQ(reply.size(), 10u);
    // Nothing asked: the read times out; a short read buffer overflows.
    EXPECT_EQ(client_->In(8192, &reply, 100), LIBUSB_ERROR_TIMEOUT);
    ASSERT_EQ(client_->Out(frame), 0);
    EXPECT_EQ(client_->In(4, &reply), LIBUSB_ERROR_OVERFLOW);
    struct {
        const char* what;
        size_t at;
        uint8_t value;
    } const damages[] = {
        {"type 02", 0, 0x02}, {"length one more", 1, 0x06}, {"a padding byte", 9, 0x01}};
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        Bytes bad = frame;
        bad[d.at] = d.value;
        ASSERT_EQ(client_->Out(bad), 0);
        ASSERT_EQ(client_->In(8192, &reply), 0);
        EXPECT_EQ(reply, Bytes({0x6F, 0x00}));
    }
    ASSERT_EQ(client_->Out(Bytes(10, 0)), 0);
    ASSERT_EQ(client_->In(8192, &reply), 0);
    EXPECT_EQ(reply, Bytes({0x6F, 0x00}));
    Ctl("fault 1-2 malformed short");
    EXPECT_EQ(client_->Transmit(Apdu2::GetChallenge(8)).rc, kClientMalformed);
}

INSTANTIATE_TEST_SUITE_P(Bulk, Family2BulkTest, ::testing::Values(EnSim2Transport::kBulk));

class Family2HidTest : public CKvSim2TokenTest {};

TEST_P(Family2HidTest, HeadersFollowTheCommandsLength) {
    // Commands of 14, 15 and 241 bytes reach the card (it answers them, not the framing).
    struct {
        Bytes apdu;
        Bytes header;
        uint16_t sw;
    } const cases[] = {
        {Apdu2::Short({0x00, 0xA4, 0x01, 0x00}, Bytes(9, 1)), {0x01, 14}, 0x6700},
        {Apdu2::Short({0x00, 0xA4, 0x01, 0x00}, Bytes(10, 1)), {0x02, 15}, 0x6700},
        {Apdu2::UpdateBinary(0, Bytes(236, 1)), {0x02, 0x00, 0x00, 0xF1}, 0x6986},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apdu.size());
        const Bytes frame = Sim2HidFrame(c.apdu);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<long>(c.header.size())),
                  c.header);
        EXPECT_EQ(client_->Transmit(c.apdu).sw, c.sw);
    }
    // The answer fills the report asked for: length, data, status word, zeros.
    ASSERT_EQ(client_->SetReport(Sim2HidFrame(Apdu2::GetInfo())), 0);
    Bytes report;
    ASSERT_EQ(client_->GetReport(64, &report), 0);
    ASSERT_EQ(report.size(), 64u);
    EXPECT_EQ(report[0] << 8 | report[1], 17);
    EXPECT_EQ(report[17], 0x90);
    EXPECT_EQ(report[18], 0x00);
    EXPECT_EQ(Bytes(report.begin() + 19, report.end()), Bytes(45, 0));
}

TEST_P(Family2HidTest, ReportsTheDeviceCannotReadAreRefused) {
    Bytes report;
    EXPECT_EQ(client_->GetReport(16, &report), LIBUSB_ERROR_PIPE);  // nothing asked
    for (const Bytes& bad :
         {Bytes{0x03, 5, 0x00, 0x84, 0x00, 0x00, 0x08},
          Bytes{0x01, 6, 0x00, 0x84, 0x00, 0x00, 0x08}, Bytes{0x02, 0x00, 0x00}}) {
        ASSERT_EQ(client_->SetReport(bad), 0);
        ASSERT_EQ(client_->GetReport(16, &report), 0);
        EXPECT_EQ(Bytes(report.begin(), report.begin() + 4), Bytes({0x00, 0x02, 0x6F, 0x00}));
    }
    // Another report than 1 stalls.
    Bytes frame = Sim2HidFrame(Apdu2::GetChallenge(8));
    EXPECT_EQ(libusb_control_transfer(client_->Handle(), 0x21, 0x09, 0x0302, 0, frame.data(),
                                      static_cast<uint16_t>(frame.size()), 1000),
              LIBUSB_ERROR_PIPE);
    // Malformed answers: one byte, or a length beyond the report.
    for (const char* kind : {"short", "badlen"}) {
        SCOPED_TRACE(kind);
        Ctl(std::string("fault 1-2 malformed ") + kind);
        EXPECT_EQ(client_->Transmit(Apdu2::GetChallenge(8)).rc, kClientMalformed);
    }
}

INSTANTIATE_TEST_SUITE_P(Hid, Family2HidTest, ::testing::Values(EnSim2Transport::kHid));

}  // namespace
}  // namespace KvSim
