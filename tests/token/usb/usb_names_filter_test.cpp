// Names, filters and variants: the pure rules under the device manager.

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvSimMakerIds.h"
#include "base/usb/KvUsbDevicePath.h"
#include "base/usb/KvUsbFilter.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"

namespace {

using KvUsb::KvUsbDevicePath;
using KvUsb::KvUsbLocation;
using KvUsb::KvUsbLocationText;

// Feeds fixed values to functions that need no device and compares their text, lists or codes. The
// cases follow the use of an id: port numbers become a location and a name, allow and deny lists
// become one filter per transport, and the id then selects the variant. Ids are 32-bit values with
// the vendor in the upper half and the product in the lower. Only the last test takes ids from the
// edition's own configuration; the rest spell theirs out.
std::string LocationText(uint64_t location) {
    // A 64-bit location takes at most 16 hex digits and a terminator, so 24 bytes are enough.
    char text[24];
    KvUsbLocationText(location, text, sizeof text);
    return text;
}

TEST(UsbNames, LocationTextHasAnEvenDigitCount) {
    EXPECT_EQ(LocationText(0x12), "12");
    // Each port is one byte and so two digits. Without the leading zero, 0x102 would give three
    // digits and the bytes could not be told apart by position.
    EXPECT_EQ(LocationText(0x102), "0102");
    EXPECT_EQ(LocationText(0), "00");
    EXPECT_EQ(LocationText(0x0102030405060708ull), "0102030405060708");
}

TEST(UsbNames, LocationTakesTheFirstEightPortsMostSignificantFirst) {
    const uint8_t ports[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(KvUsbLocation(ports, 1), 0x01u);
    EXPECT_EQ(KvUsbLocation(ports, 3), 0x010203u);
    // Eight ports fill the 64 bits, so the ninth is dropped. Each further port shifts the earlier
    // ones up: 1, 2, 3 becomes 0x010203.
    EXPECT_EQ(KvUsbLocation(ports, 9), 0x0102030405060708ull);
}

TEST(UsbNames, PathAndNameFollowTheLayout) {
    char path[4096];
    char name[4096];
    KvUsbDevicePath(0x4B56, 0xC102, 3, 0x0204, 0x03, 0, path, sizeof path, name, sizeof name);
    EXPECT_STREQ(path, "IOUSB#Vid_4B56&Pid_C102#Bus_03#Location_0204");
    EXPECT_STREQ(name, "IOUSB#Vid_4B56&Pid_C102#Bus_03#Location_0204#Class=03,Interface=00");
    // The path may be left out with a null pointer and size 0. The bus number is in lower-case hex
    // (1f), while the ids and the class use capitals, so the letter case is part of the expected
    // text.
    KvUsbDevicePath(0xABCD, 0x00EF, 0x1F, 0x3, 0x0B, 1, nullptr, 0, name, sizeof name);
    EXPECT_STREQ(name, "IOUSB#Vid_ABCD&Pid_00EF#Bus_1f#Location_03#Class=0B,Interface=01");
}

// The ids are copied into the fixed array inside the struct, so a test may not pass more than it
// holds. Unused entries stay 0.
KvVidPidList List(std::vector<uint32_t> ids) {
    KvVidPidList l = {};
    l.count = static_cast<uint32_t>(ids.size());
    std::copy(ids.begin(), ids.end(), l.id);
    return l;
}

std::vector<uint32_t> Ids(const KvVidPidList& l) {
    return std::vector<uint32_t>(l.id, l.id + l.count);
}

TEST(UsbFilter, DenyListsNarrowTheAllowLists) {
    struct Case {
        const char* what;
        std::vector<uint32_t> allow;
        std::vector<uint32_t> deny;
        std::vector<uint32_t> kept;
    };
    // FFFF in the lower half stands for any product, so denying 0x1111FFFF removes both 0x1111
    // entries and keeps 0x44445555. Entries that survive keep their order. Denying one product
    // leaves an allow entry with a wildcard product whole, and a deny entry with vendor FFFF
    // clears the list even though its product half is 0001.
    const Case cases[] = {
        {"no deny list", {0x11112222, 0x11113333}, {}, {0x11112222, 0x11113333}},
        {"exact entry",
         {0x11112222, 0x11113333, 0x44445555},
         {0x11113333},
         {0x11112222, 0x44445555}},
        {"any PID of a VID", {0x11112222, 0x44445555, 0x11113333}, {0x1111FFFF}, {0x44445555}},
        {"VID 0 with any PID removes nothing",
         {0x00002222, 0x11113333},
         {0x0000FFFF},
         {0x00002222, 0x11113333}},
        {"wildcard allow entry is not narrowed", {0x1111FFFF}, {0x11112222}, {0x1111FFFF}},
        {"any VID empties the list", {0x11112222}, {0x44445555, 0xFFFF0001}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvDevConfig config = {};
        // Sets the flags of all three transports, so a list missing from the result was removed by
        // the deny rules and not by its flag.
        config.transports = 0x7;
        config.allow[KV_TRANSPORT_HID] = List(c.allow);
        config.deny[KV_TRANSPORT_HID] = List(c.deny);
        config.allow[KV_TRANSPORT_CCID] = List({0x99990001});  // keeps the result non-empty
        KvVidPidList filters[KV_TRANSPORT_COUNT];
        ASSERT_TRUE(KvUsbBuildFilters(config, filters));
        EXPECT_EQ(Ids(filters[KV_TRANSPORT_HID]), c.kept);
    }
}

TEST(UsbFilter, NoTransportOrNothingLeftIsRefused) {
    KvDevConfig config = {};
    config.allow[KV_TRANSPORT_HID] = List({0x11112222});
    KvVidPidList filters[KV_TRANSPORT_COUNT];
    // The HID allow list has an entry, but with no transport flag set it does not count.
    EXPECT_FALSE(KvUsbBuildFilters(config, filters)) << "no transport flag";

    config.transports = 0x2;  // CCID only: the HID list is dropped, CCID's is empty
    EXPECT_FALSE(KvUsbBuildFilters(config, filters));

    config.transports = 0x7;
    config.deny[KV_TRANSPORT_HID] = List({0xFFFFFFFF});
    EXPECT_FALSE(KvUsbBuildFilters(config, filters)) << "FFFF:FFFF empties the only list";

    config.allow[KV_TRANSPORT_MASS_STORAGE] = List({0x11112222});
    ASSERT_TRUE(KvUsbBuildFilters(config, filters));
    // An empty HID list is no failure in itself; the call succeeds as long as one transport keeps
    // an entry.
    EXPECT_EQ(filters[KV_TRANSPORT_HID].count, 0u);
    EXPECT_EQ(Ids(filters[KV_TRANSPORT_MASS_STORAGE]), std::vector<uint32_t>{0x11112222});
}

TEST(UsbFilter, WildcardHalvesMatchAnything) {
    EXPECT_TRUE(KvVidPidMatches(0x1111FFFF, 0x11112222));
    // The halves are compared separately: FFFF accepts vendor 0x3333, and the product must still
    // be 0x2222. The pattern is the first argument and the device's id the second.
    EXPECT_TRUE(KvVidPidMatches(0xFFFF2222, 0x33332222));
    EXPECT_FALSE(KvVidPidMatches(0xFFFF2222, 0x33332223));
    EXPECT_FALSE(KvVidPidMatches(0x11112222, 0x11112223));
}

TEST(UsbTransferResult, LibusbErrorsMapByKindAndDirection) {
    struct Case {
        int libusb;
        uint32_t write;
        uint32_t read;
    };
    // A value that is not negative is a byte count, so 64 is success. Timeout, missing device and
    // pipe errors have one code for both directions; the other two kinds listed report a write or
    // a read failure, depending on the flag passed below.
    const Case cases[] = {
        {64, KV_OK, KV_OK},
        {LIBUSB_ERROR_TIMEOUT, KV_ERR_DEV_TIMEOUT, KV_ERR_DEV_TIMEOUT},
        {LIBUSB_ERROR_NO_DEVICE, KV_ERR_DEV_NO_DEVICE, KV_ERR_DEV_NO_DEVICE},
        {LIBUSB_ERROR_PIPE, KV_ERR_DEV_PIPE, KV_ERR_DEV_PIPE},
        {LIBUSB_ERROR_IO, KV_ERR_DEV_WRITE, KV_ERR_DEV_READ},
        {LIBUSB_ERROR_OVERFLOW, KV_ERR_DEV_WRITE, KV_ERR_DEV_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libusb);
        EXPECT_EQ(KvUsbTransferResult(c.libusb, true), c.write);
        EXPECT_EQ(KvUsbTransferResult(c.libusb, false), c.read);
    }
}

TEST(UsbVariant, FollowsTheIdTableInOrder) {
    // Passed in explicitly, so these rows hold whatever vendor id the edition is built with.
    constexpr uint16_t kMaker = 0x4B56;
    struct Case {
        uint32_t id;
        uint32_t variant;
    };
    // The test id and 0 have variants of their own. An id from another vendor, 0x1234, comes out
    // as sized; for the maker's ids the product decides, and neighbours can differ: B006 uses
    // packets, B007 is sized, and B00A takes no commands.
    const Case cases[] = {
        {KV_TEST_DEVICE_ID, KV_VARIANT_TEST}, {0, KV_VARIANT_NULL_ID},
        {0x4B56B00A, KV_VARIANT_NO_COMMANDS}, {0x4B56B00B, KV_VARIANT_NO_COMMANDS},
        {0x12340001, KV_VARIANT_SIZED},       {0x4B56B006, KV_VARIANT_PACKET},
        {0x4B562100, KV_VARIANT_PACKET},      {0x4B56C102, KV_VARIANT_PACKET},
        {0x4B56FD01, KV_VARIANT_PACKET},      {0x4B56B007, KV_VARIANT_SIZED},
        {0x4B567100, KV_VARIANT_SIZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        EXPECT_EQ(KvDevGetVariantFor(c.id, kMaker), c.variant);
    }
}

TEST(UsbVariant, TheEditionsTokensSpeakPackets) {
    // The maker's ids come from the edition's allow list; both of its devices use packets.
    const uint32_t vid = static_cast<uint32_t>(KvSim::MakerIds().vid) << 16;
    EXPECT_EQ(KvDevGetVariant(vid | KvSim::MakerIds().pidToken), KV_VARIANT_PACKET);
    EXPECT_EQ(KvDevGetVariant(vid | KvSim::MakerIds().pidComposite), KV_VARIANT_PACKET);
    // The product rule seen with the fixed vendor id above also holds for the edition's own
    // vendor. The lower half of vid is 0, so a plain OR adds the product.
    EXPECT_EQ(KvDevGetVariant(vid | 0xB00A), KV_VARIANT_NO_COMMANDS);
}

}  // namespace
