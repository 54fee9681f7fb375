// The device manager over the virtual token's bus: enumeration, names, hot-plug, lifetimes.

#include <gtest/gtest.h>

#include <set>

#include "KvSimHidClient.h"
#include "KvSimMakerIds.h"
#include "base/usb/KvUsbResult.h"
#include "usb_sim_fixture.h"

namespace KvUsbTest {
namespace {

using KvUsb::KV_USB_CLASS_CCID;
using KvUsb::KV_USB_CLASS_HID;
using KvUsb::KV_USB_CLASS_MASS_STORAGE;

using Strings = std::vector<std::string>;

// Plugs virtual devices into named ports and compares what the manager lists and finds. Devices
// and Find let pending bus events run first, while DevicesNoEvents shows the table as the manager
// last knew it, and the hot-plug tests depend on that difference. A DevicePtr keeps its object
// alive after the device has gone, so old and new objects can be compared. Where several devices
// are expected, their names go through Set because the order of the list is not part of the test.
std::set<std::string> Set(const Strings& s) {
    return std::set<std::string>(s.begin(), s.end());
}

class UsbManager : public CKvUsbSimTest {};

TEST_F(UsbManager, EnumeratesDevicesOnDistinctPortsUnderStableNames) {
    Ctl("plug 1-2");
    Ctl("plug 1-3.1");
    Ctl("plug 2-4");
    StartManager();
    // A name is made from the port, the class (3 for HID) and the interface number, so it can be
    // worked out here without asking the manager.
    const Strings expected = {NameAt("1-2", 3, 0), NameAt("1-3.1", 3, 0), NameAt("2-4", 3, 0)};
    const std::vector<DevicePtr> first = Devices(manager_.Get(), KV_USB_CLASS_HID);
    EXPECT_EQ(Set(Names(first)), Set(expected));
    for (const DevicePtr& d : first) {
        EXPECT_EQ(d->GetVidPid(),
                  static_cast<uint32_t>(KvSim::MakerIds().vid) << 16 | KvSim::MakerIds().pidToken);
        EXPECT_EQ(d->GetClass(), KV_USB_CLASS_HID);
    }
    EXPECT_TRUE(Devices(manager_.Get(), KV_USB_CLASS_CCID).empty());

    // A second manager (another process would do the same) names the ports alike.
    ManagerPtr other = ManagerPtr::Share(new KvUsb::CKvUsbDeviceManagerOS);
    ASSERT_EQ(other->Init(EditionConfig(kHid)), KV_OK);
    // Both managers are alive at once and list the same devices, so a name cannot depend on which
    // manager built it.
    EXPECT_EQ(Set(Names(Devices(other.Get(), KV_USB_CLASS_HID))), Set(expected));
}

TEST_F(UsbManager, HotPlugShowsOnlyWhenEventsArePumped) {
    Ctl("plug 1-2");
    Ctl("plug 1-3");
    StartManager();
    const std::string name = NameAt("1-3", 3, 0);
    // This reference is held through the unplug on purpose, to compare the old object with its
    // successor under the same name.
    const DevicePtr before = Find(name);
    ASSERT_TRUE(before);

    Ctl("unplug 1-3");
    EXPECT_EQ(DevicesNoEvents(manager_.Get(), KV_USB_CLASS_HID).size(), 2u)
        << "the departure is seen only when the manager lets libusb's events run";
    EXPECT_EQ(Names(Devices(manager_.Get(), KV_USB_CLASS_HID)), Strings{NameAt("1-2", 3, 0)});
    EXPECT_STREQ(before->GetName(), name.c_str()) << "a held object outlives its departure";

    Ctl("plug 1-3");
    // The table still holds just the device on 1-2, since no events have run after the new plug.
    EXPECT_EQ(DevicesNoEvents(manager_.Get(), KV_USB_CLASS_HID).size(), 1u);
    const DevicePtr after = Find(name);
    ASSERT_TRUE(after) << "FindByName lets the arrival in";
    EXPECT_NE(after->GetId(), before->GetId()) << "a device plugged in again is a new object";
    EXPECT_EQ(before->Open(), KV_ERR_DEV_OPEN) << "the old object's device has gone for good";
    EXPECT_EQ(after->Open(), KV_OK);
    EXPECT_EQ(after->Close(), KV_OK);
}

TEST_F(UsbManager, FindByNameIgnoresLetterCase) {
    Ctl("plug 1-2");
    StartManager();
    std::string name = NameAt("1-2", 3, 0);
    for (char& c : name) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const DevicePtr d = Find(name);
    ASSERT_TRUE(d);
    // The lookup ignores case, but the device reports its name in the original spelling.
    EXPECT_EQ(d->GetName(), NameAt("1-2", 3, 0));
    // An empty name, a null pointer and a port with nothing plugged in all give an empty pointer.
    EXPECT_FALSE(Find(""));
    EXPECT_FALSE(manager_->FindByName(nullptr));
    EXPECT_FALSE(Find(NameAt("1-3", 3, 0)));
}

TEST_F(UsbManager, AnInterfaceReportedTwiceIsKeptOnce) {
    Ctl("plug 1-2");
    StartManager();
    const DevicePtr first = Find(NameAt("1-2", 3, 0));
    ASSERT_TRUE(first);
    // Another context's view of the same device, reported again.
    libusb_context* ctx = nullptr;
    // A second libusb context has its own libusb_device pointer for the same hardware, so the
    // manager cannot recognise the duplicate by pointer.
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device* device = KvSim::FindDeviceAtPort(ctx, "1-2");
    ASSERT_NE(device, nullptr);
    manager_->OnDeviceArrived(device);
    manager_->OnDeviceArrived(device);
    const std::vector<DevicePtr> all = DevicesNoEvents(manager_.Get(), KV_USB_CLASS_HID);
    ASSERT_EQ(all.size(), 1u);
    // The object already in the table stays; the repeated report does not replace it, so
    // references held by callers remain current.
    EXPECT_EQ(all[0]->GetId(), first->GetId());
    // The reference has to be dropped before its context is closed.
    libusb_unref_device(device);
    libusb_exit(ctx);
}

TEST_F(UsbManager, EnumerateNeedsRoomForTheWholeTable) {
    Ctl("plug 1-2");
    StartManager();
    KvUsb::IKvUsbDevice* list[KvUsb::KV_USB_TABLE_MAX] = {};
    // One slot below the table size is refused even though a single device is present. The count
    // and the list are left as they were, so a caller must bring room for KV_USB_TABLE_MAX entries
    // whatever is plugged in.
    uint32_t n = KvUsb::KV_USB_TABLE_MAX - 1;
    EXPECT_EQ(manager_->Enumerate(list, &n, KV_USB_CLASS_HID), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, KvUsb::KV_USB_TABLE_MAX - 1);
    EXPECT_EQ(list[0], nullptr);
}

TEST_F(UsbManager, CompositeDeviceTalksOnItsFirstHidInterfaceOnly) {
    Ctl("plug 1-2 " + KvSim::IdWords(KvSim::MakerIds().vid, KvSim::MakerIds().pidComposite));
    StartManager();
    // One name with interface 0 is expected; further interfaces of the composite device add no
    // entries.
    EXPECT_EQ(Names(Devices(manager_.Get(), KV_USB_CLASS_HID)),
              Strings{NameAt("1-2", 3, 0, KvSim::MakerIds().pidComposite)});
}

TEST_F(UsbManager, EachClassNeedsItsTransportAndItsList) {
    // 0B is the CCID class and 08 is mass storage; the device on 1-4 is plugged without a class
    // and shows up as HID.
    Ctl("plug 1-2 class=0B");
    Ctl("plug 1-3 class=08");
    Ctl("plug 1-4");
    StartManager(kHid);
    EXPECT_EQ(Devices(manager_.Get(), KV_USB_CLASS_HID).size(), 1u);
    EXPECT_TRUE(Devices(manager_.Get(), KV_USB_CLASS_CCID).empty());
    EXPECT_TRUE(Devices(manager_.Get(), KV_USB_CLASS_MASS_STORAGE).empty());

    // The filters change with the configuration; devices already known stay known.
    manager_.Reset();
    // The same three devices stay plugged in. With the wider transports, the new manager now lists
    // the two that were hidden before.
    StartManager(kHid | kCcid | kMassStorage);
    const std::vector<DevicePtr> ccid = Devices(manager_.Get(), KV_USB_CLASS_CCID);
    ASSERT_EQ(ccid.size(), 1u);
    EXPECT_EQ(ccid[0]->GetName(), NameAt("1-2", 0x0B, 0));
    EXPECT_EQ(Names(Devices(manager_.Get(), KV_USB_CLASS_MASS_STORAGE)),
              Strings{NameAt("1-3", 8, 0)});
}

TEST_F(UsbManager, InitRefusesAConfigurationThatAcceptsNothing) {
    KvUsb::CKvRefPtr<KvUsb::CKvUsbDeviceManagerOS> m =
        KvUsb::CKvRefPtr<KvUsb::CKvUsbDeviceManagerOS>::Share(new KvUsb::CKvUsbDeviceManagerOS);
    KvDevConfig config = EditionConfig(0);
    EXPECT_EQ(m->Init(config), KV_ERR_DEV_NOT_READY);
    config = EditionConfig(kHid);
    config.deny[KV_TRANSPORT_HID].count = 1;
    // FFFF in both halves matches any vendor and product, so the HID allow list is emptied and no
    // transport is left with an entry.
    config.deny[KV_TRANSPORT_HID].id[0] = 0xFFFFFFFF;
    EXPECT_EQ(m->Init(config), KV_ERR_DEV_NOT_READY);
    EXPECT_EQ(m->Reinit(), KV_ERR_DEV_NOT_READY) << "no configuration was ever accepted";
    // The refusals above do not spoil the object: a valid configuration is still accepted, and
    // Reinit then has one to work with.
    EXPECT_EQ(m->Init(EditionConfig(kHid)), KV_OK);
    EXPECT_EQ(m->Reinit(), KV_OK);
    EXPECT_EQ(m->Uninit(), KV_OK);
    EXPECT_EQ(m->Uninit(), KV_OK) << "a second Uninit finds nothing to do";
}

TEST_F(UsbManager, UnplugReplugCyclesReleaseEverything) {
    // The sanitizers' leak check judges: each cycle's objects and libusb handles must go.
    Ctl("plug 1-2");
    StartManager();
    const std::string name = NameAt("1-2", 3, 0);
    // A repeated id would collapse in the set, so a size of 200 after 200 cycles shows that no id
    // was used twice.
    std::set<uint32_t> ids;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        DevicePtr d = Find(name);
        ASSERT_TRUE(d);
        ids.insert(d->GetId());
        ASSERT_EQ(d->Open(), KV_OK);
        ASSERT_EQ(d->Close(), KV_OK);
        // The test gives up its own reference before the unplug, so it does not keep the object
        // alive past the departure.
        d.Reset();
        Ctl("unplug 1-2");
        // Listing also runs the events, so the manager has handled the departure before the next
        // plug.
        ASSERT_TRUE(Devices(manager_.Get(), KV_USB_CLASS_HID).empty());
        Ctl("plug 1-2");
    }
    EXPECT_EQ(ids.size(), 200u) << "every arrival is a new object";
}

TEST(UsbManagerInstance, OneInstanceUntilTheLastReference) {
    KvUsb::IKvUsbDeviceManager* a = KvUsb::KvUsbGetManager();
    KvUsb::IKvUsbDeviceManager* b = KvUsb::KvUsbGetManager();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    KvUsb::KvUsbReleaseManager();
    KvUsb::KvUsbReleaseManager();
    // Two gets were matched by two releases, so this call starts again from nothing. The pointer
    // is not compared with the first, because a new object may land at the same address.
    KvUsb::IKvUsbDeviceManager* c = KvUsb::KvUsbGetManager();
    ASSERT_NE(c, nullptr);
    KvUsb::KvUsbReleaseManager();
}

}  // namespace
}  // namespace KvUsbTest
