#include "P11VendorIds.h"

#include <array>

namespace {

using Table = std::array<CK_ULONG, kP11VendorIdCount>;

constexpr Table kDefaults = {
    0x10001,    0x10002,    0x10003,    0x10004,    0x10005,    0x10001,    0x10002,    0x80000002,
    0x80000001, 0x10006,    0x10007,    0x10008,    0x80000010, 0x80000011, 0x80000012, 0x80000013,
    0x80000000, 0x80000001, 0x80000002, 0x80000003, 0x8FFFFFFF, 0x10009,    0x10001,    0x10002,
    0x10003,    0x10004,    0x10005,    0,          0,          0,
};

Table g_ids = kDefaults;

}  // namespace

CK_ULONG P11Vendor(P11VendorId id) {
    return g_ids[id];
}

CK_ULONG* P11VendorIds() {
    return g_ids.data();
}

void P11VendorIdsReset() {
    g_ids = kDefaults;
}
