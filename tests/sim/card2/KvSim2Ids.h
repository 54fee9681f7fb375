#pragma once
// The USB ids of the second token family in the tests: the test vendor id (the second driver
// builds with it as its SKF2_USB_VENDOR_ID) and the products of its two framings.

#include <cstdint>

namespace KvSim {

constexpr uint16_t kSim2Vendor = 0x3A59;
constexpr uint16_t kSim2BulkProduct = 0x0001;
constexpr uint16_t kSim2HidProduct = 0x0013;

}  // namespace KvSim
