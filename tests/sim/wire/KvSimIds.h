#pragma once
// USB ids of the maker's tokens that the simulation plugs in by default.
//
// Stand-in until the configuration table's getters land (branch wip/config): this single
// constant is then replaced by the table's maker VID and product ids.

#include <cstdint>

namespace KvSim {

constexpr uint16_t kSimMakerVid = 0x4B56;
constexpr uint16_t kSimPidToken = 0xC102;
constexpr uint16_t kSimPidComposite = 0xFD01;  // composite device: HID interfaces 0 and 1

}  // namespace KvSim
