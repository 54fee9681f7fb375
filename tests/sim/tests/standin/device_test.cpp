// Descriptors, bus position, interface claims and kernel drivers, and devices that leave.

#include <libusb.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvSimApdus.h"
#include "KvSimBusLease.h"
#include "KvSimDaemonProcess.h"
#include "KvSimHidClient.h"
#include "KvSimMakerIds.h"
#include "KvSimProto.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

// Plugs simulated devices into a daemon with text commands and checks what a program sees of them
// through the libusb calls. Each test gets its own daemon and its own libusb context; Ctl changes
// the bus, and the test then looks the device up by port or opens it with a client. Device
// pointers obtained on the way carry a reference that the test gives back before the context is
// closed. The later tests go beyond one handle: rival claims, devices that were unplugged, the
// default context and the bus numbers of other daemons.
class UsbDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Start());
        ASSERT_EQ(libusb_init(&ctx_), LIBUSB_SUCCESS);
    }
    // Undoes SetUp in reverse, so the context is closed while its daemon still runs.
    void TearDown() override {
        libusb_exit(ctx_);
        EXPECT_TRUE(daemon_.Stop());
    }
    CKvSimDaemonProcess daemon_;
    libusb_context* ctx_ = nullptr;
};

// The expected shape of one interface. In an endpoint address bit 7 means IN, and attributes 2 is
// bulk and 3 interrupt: {0x81, 3} is interrupt IN endpoint 1, {0x01, 2} bulk OUT endpoint 1.
struct BlkEndpointsTag {
    uint8_t number;
    uint8_t cls;
    std::vector<std::pair<uint8_t, uint8_t>> endpoints;  // address, attributes
};

TEST_F(UsbDeviceTest, DescriptorsFollowThePlugOptions) {
    const BlkSimMakerIdsTag& ids = MakerIds();
    struct {
        std::string plug;
        const char* port;
        uint16_t pid;
        std::vector<uint8_t> ports;
        std::vector<BlkEndpointsTag> interfaces;
    } const cases[] = {
        {"plug 1-2.3", "1-2.3", ids.pidToken, {2, 3}, {{0, 3, {{0x81, 3}}}}},
        {"plug 1-4 " + IdWords(ids.vid, ids.pidComposite),
         "1-4",
         ids.pidComposite,
         {4},
         {{0, 3, {{0x81, 3}}}, {1, 3, {{0x82, 3}}}}},
        {"plug 2-1.1.2 class=0B",
         "2-1.1.2",
         ids.pidToken,
         {1, 1, 2},
         {{0, 0x0B, {{0x01, 2}, {0x82, 2}, {0x83, 3}}}}},
        {"plug 2-5 class=08", "2-5", ids.pidToken, {5}, {{0, 8, {{0x01, 2}, {0x82, 2}}}}},
    };
    // Devices of earlier rows stay plugged in, so by the last row four are present, two of them on
    // bus 2, and the lookup by port has to tell them apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plug);
        ASSERT_TRUE(daemon_.Ctl(c.plug));
        libusb_device* dev = FindDeviceAtPort(ctx_, c.port);
        ASSERT_NE(dev, nullptr);
        libusb_device_descriptor d;
        ASSERT_EQ(libusb_get_device_descriptor(dev, &d), LIBUSB_SUCCESS);
        EXPECT_EQ(d.idVendor, ids.vid);
        EXPECT_EQ(d.idProduct, c.pid);
        EXPECT_EQ(d.bNumConfigurations, 1);
        // The digit before the dash is the bus within the daemon's own range, not the number
        // libusb reports; UsbBusOf converts it.
        EXPECT_EQ(libusb_get_bus_number(dev), UsbBusOf(static_cast<uint8_t>(c.port[0] - '0')));
        uint8_t ports[7];
        const int n = libusb_get_port_numbers(dev, ports, sizeof(ports));
        // A negative n is an error code; taken as 0 it gives an empty list, which fails the
        // comparison without building a bad range.
        EXPECT_EQ(std::vector<uint8_t>(ports, ports + std::max(n, 0)), c.ports);
        // With room for one port, 1-4 fits and returns 1, while 1-2.3 has two ports and must
        // report the overflow.
        EXPECT_EQ(libusb_get_port_numbers(dev, ports, 1),
                  c.ports.size() > 1 ? LIBUSB_ERROR_OVERFLOW : 1);

        libusb_config_descriptor* config = nullptr;
        ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &config), LIBUSB_SUCCESS);
        // Fatal on a mismatch, because the loop indexes the libusb array by the expected count.
        ASSERT_EQ(config->bNumInterfaces, c.interfaces.size());
        for (size_t i = 0; i < c.interfaces.size(); ++i) {
            ASSERT_EQ(config->interface[i].num_altsetting, 1);
            const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
            EXPECT_EQ(alt.bInterfaceNumber, c.interfaces[i].number);
            EXPECT_EQ(alt.bInterfaceClass, c.interfaces[i].cls);
            std::vector<std::pair<uint8_t, uint8_t>> eps;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                eps.emplace_back(alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes);
            }
            EXPECT_EQ(eps, c.interfaces[i].endpoints);
        }
        libusb_free_config_descriptor(config);
        EXPECT_EQ(libusb_get_config_descriptor(dev, 1, &config), LIBUSB_ERROR_NOT_FOUND);
        libusb_unref_device(dev);
    }
}

TEST_F(UsbDeviceTest, StringDescriptorsNameTheToken) {
    ASSERT_TRUE(daemon_.Ctl("plug 1-1 serial=SERIAL42"));
    libusb_device* dev = FindDeviceAtPort(ctx_, "1-1");
    ASSERT_NE(dev, nullptr);
    libusb_device_handle* h = nullptr;
    ASSERT_EQ(libusb_open(dev, &h), LIBUSB_SUCCESS);
    libusb_device_descriptor d;
    libusb_get_device_descriptor(dev, &d);
    unsigned char text[64];
    ASSERT_EQ(libusb_get_string_descriptor_ascii(h, d.iSerialNumber, text, sizeof(text)), 8);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "SERIAL42");
    // Four bytes hold three characters and the terminating zero, and the return value counts the
    // characters only.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(h, d.iSerialNumber, text, 4), 3);  // cut
    EXPECT_STREQ(reinterpret_cast<char*>(text), "SER");
    int config = 0;
    EXPECT_EQ(libusb_get_configuration(h, &config), LIBUSB_SUCCESS);
    EXPECT_EQ(config, 1);
    libusb_close(h);
    libusb_unref_device(dev);
}

TEST_F(UsbDeviceTest, KernelDriverAndClaimsKeepHandlesApart) {
    ASSERT_TRUE(daemon_.Ctl("plug 1-1"));
    CKvSimHidClient a;
    CKvSimHidClient b;  // another connection, as another process would have
    // With false the clients open without keeping a claim on interface 0; the test makes each
    // claim itself, and a second handle can open the same device.
    ASSERT_EQ(a.Open("1-1", false), LIBUSB_SUCCESS);
    ASSERT_EQ(b.Open("1-1", false), LIBUSB_SUCCESS);
    // Open() detached the kernel driver; bring it back to see it in the way.
    ASSERT_EQ(libusb_attach_kernel_driver(a.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(a.Handle(), 0), 1);
    EXPECT_EQ(libusb_claim_interface(a.Handle(), 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(a.Transmit(Apdu::Random(8)).rc, LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(a.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_detach_kernel_driver(a.Handle(), 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_kernel_driver_active(a.Handle(), 0), 0);
    // This device has interface 0 only, so 3 is not found, which differs from the 0 for an
    // interface without a driver.
    EXPECT_EQ(libusb_kernel_driver_active(a.Handle(), 3), LIBUSB_ERROR_NOT_FOUND);

    EXPECT_EQ(libusb_claim_interface(a.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(a.Handle(), 0), LIBUSB_SUCCESS);  // again: no change
    EXPECT_EQ(libusb_claim_interface(b.Handle(), 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(b.Transmit(Apdu::Random(8)).rc, LIBUSB_ERROR_BUSY);
    // A handle cannot release what another one claimed; the transfer on the next line shows that
    // the first claim still holds.
    EXPECT_EQ(libusb_release_interface(b.Handle(), 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(a.Transmit(Apdu::Random(8)).sw, 0x9000);
    a.Close();  // closing releases the claim
    EXPECT_EQ(libusb_claim_interface(b.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(b.Transmit(Apdu::Random(8)).sw, 0x9000);

    // With automatic detaching the claim takes the interface from the kernel driver and
    // the release gives it back.
    EXPECT_EQ(libusb_release_interface(b.Handle(), 0), LIBUSB_SUCCESS);
    // The driver is put back first so that the claim finds it in the way. Without automatic
    // detaching the same claim was refused as busy above.
    EXPECT_EQ(libusb_attach_kernel_driver(b.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_auto_detach_kernel_driver(b.Handle(), 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(b.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_release_interface(b.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(b.Handle(), 0), 1);
}

TEST_F(UsbDeviceTest, ADeviceThatLeftFailsWithNoDevice) {
    ASSERT_TRUE(daemon_.Ctl("plug 1-1"));
    CKvSimHidClient client;
    ASSERT_EQ(client.Open("1-1"), LIBUSB_SUCCESS);
    // The extra reference keeps the device object valid for the open attempts after the
    // unplugging, independent of the client's handle.
    libusb_device* dev = libusb_ref_device(libusb_get_device(client.Handle()));
    ASSERT_TRUE(daemon_.Ctl("unplug 1-1"));
    EXPECT_EQ(client.Transmit(Apdu::Random(8)).rc, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(client.Handle(), 0), LIBUSB_ERROR_NO_DEVICE);
    libusb_device_handle* h = nullptr;
    EXPECT_EQ(libusb_open(dev, &h), LIBUSB_ERROR_NO_DEVICE);

    // Plugged in again it is a new device; the old handle stays dead.
    ASSERT_TRUE(daemon_.Ctl("plug 1-1"));
    EXPECT_EQ(client.Transmit(Apdu::Random(8)).rc, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_open(dev, &h), LIBUSB_ERROR_NO_DEVICE);
    libusb_unref_device(dev);
    // Opening by port looks the device up afresh, so the same client object works again with the
    // new device.
    ASSERT_EQ(client.Open("1-1"), LIBUSB_SUCCESS);
    EXPECT_EQ(client.Transmit(Apdu::Random(8)).sw, 0x9000);
}

TEST_F(UsbDeviceTest, DefaultContextIsSharedByItsUsers) {
    ASSERT_TRUE(daemon_.Ctl("plug 1-1"));
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    libusb_exit(nullptr);  // one user left: the context stays
    // The null context works here only because one of the two initialisations is still open; the
    // second libusb_exit below balances it.
    libusb_device_handle* h =
        libusb_open_device_with_vid_pid(nullptr, MakerIds().vid, MakerIds().pidToken);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(libusb_open_device_with_vid_pid(nullptr, MakerIds().vid, 0x0001), nullptr);
    libusb_close(h);
    libusb_exit(nullptr);
}

// Daemons of parallel tests must not put devices at one place of the token library's per-user
// device table: a daemon's bus range is no other lease's while it lives, also in another process.
// (Parallel tests may hold ranges too, so a lease taken here may find none free.)
TEST_F(UsbDeviceTest, EachDaemonShowsItsPortsOnBusesOfItsOwn) {
    const int own = daemon_.BusOffset();
    EXPECT_EQ(own % CKvSimBusLease::kBusesPerLease, 0);
    ASSERT_TRUE(daemon_.Ctl("plug 1-2"));
    libusb_device* dev = FindDeviceAtPort(ctx_, "1-2");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(libusb_get_bus_number(dev), 1 + own);
    libusb_unref_device(dev);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    // The child reports its offset through the pipe, or -1 if no range was free. It leaves with
    // _exit so that the fixture's copy of the daemon object is not destroyed in the child.
    if (child == 0) {
        const CKvSimBusLease lease;
        const int offset = lease.Leased() ? lease.Offset() : -1;
        _exit(write(fds[1], &offset, sizeof offset) == sizeof offset ? 0 : 1);
    }
    // With the parent's write end closed, the read returns end of file if the child dies before
    // writing, where it would otherwise wait for ever.
    close(fds[1]);
    int childOffset = -1;
    EXPECT_EQ(read(fds[0], &childOffset, sizeof childOffset),
              static_cast<ssize_t>(sizeof childOffset));
    close(fds[0]);
    EXPECT_EQ(kvtest::WaitChild(child, 60000), 0);
    const CKvSimBusLease second;
    // The ranges are compared only if this daemon holds one of its own. A child without a lease
    // sent -1, which also passes.
    if (daemon_.OwnsBuses()) {
        EXPECT_NE(childOffset, own);
        EXPECT_TRUE(!second.Leased() || second.Offset() != own);
    }
    // A daemon on shared buses has offset 0, so its port 1-x would be on bus 1 itself.
    EXPECT_EQ(CKvSimDaemonProcess(EnSimBuses::kSharedBuses).BusOffset(), 0);
}

}  // namespace
}  // namespace KvSim
