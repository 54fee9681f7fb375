// Prints the udev rule that lets the logged-in user open the maker's tokens. The vendor ids come
// from the configuration table's device allow lists, the same ids the device layer accepts, so
// the rule and the library never disagree.

#include <cstdio>
#include <set>

#include "platform/config/KvCfgTable.h"
#include "platform/config/KvCfgUse.h"
#include "base/KvEditionProfile.h"

int main() {
    BlkCfgTag* cfg = nullptr;
    if (KvCfgInitTable(g_pu1ConfigProjVELTO, &cfg) != KV_OK) {
        std::fprintf(stderr, "kv-udev-rule: the configuration table does not open\n");
        return 1;
    }
    uint32_t hid[32], ccid[32], ms[32];
    uint32_t hidCount = 32, ccidCount = 32, msCount = 32;
    KvParseDeviceIdLists(cfg, 1, hid, &hidCount, ccid, &ccidCount, ms, &msCount);
    KvCfgRelease(cfg);

    std::set<uint16_t> vendors;
    for (uint32_t i = 0; i < hidCount; ++i) vendors.insert(static_cast<uint16_t>(hid[i] >> 16));
    for (uint32_t i = 0; i < ccidCount; ++i) vendors.insert(static_cast<uint16_t>(ccid[i] >> 16));
    for (uint32_t i = 0; i < msCount; ++i) vendors.insert(static_cast<uint16_t>(ms[i] >> 16));
    vendors.erase(0);
    if (vendors.empty()) {
        std::fprintf(stderr, "kv-udev-rule: the configuration table lists no vendor ids\n");
        return 1;
    }
    std::printf(
        "# USB tokens of the maker: the user at the seat gets access (libusb opens the\n"
        "# device node directly).\n");
    for (uint16_t vid : vendors) {
        std::printf("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", TAG+=\"uaccess\"\n", vid);
        std::printf("KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", TAG+=\"uaccess\"\n", vid);
    }
    return 0;
}
