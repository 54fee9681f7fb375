#pragma once
// The maker's USB ids that the simulation plugs in by default, read from the configuration
// table's HID allow list (the single source of those ids): its first entry is the token, its
// second the composite device with HID interfaces 0 and 1.

#include <cstdint>
#include <string>

namespace KvSim {

struct BlkSimMakerIdsTag {
    uint16_t vid;
    uint16_t pidToken;
    uint16_t pidComposite;
};

const BlkSimMakerIdsTag& MakerIds();
// "vid=XXXX pid=XXXX": how the control tool shows ids and takes them as plug options.
std::string IdWords(uint16_t vid, uint16_t pid);

}  // namespace KvSim
