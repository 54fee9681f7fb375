#pragma once
// APDUs as the card sees them: parsing of the short and extended forms, status words and
// big-endian field access.

#include <cstdint>
#include <string>
#include <vector>

#include "KvSimWire.h"

namespace KvSim {

// Status words of the card (the choices are listed in tests/sim/README.md).
enum EnSw : uint16_t {
    kSwOk = 0x9000,
    kSwMoreData = 0x6100,  // | bytes left for GET RESPONSE
    kSwWrongPin = 0x63C0,  // | tries left
    kSwWrongLength = 0x6700,
    kSwSecurity = 0x6982,
    kSwBlocked = 0x6983,
    kSwConditions = 0x6985,
    kSwWrongData = 0x6A80,
    kSwNotSupported = 0x6A81,
    kSwNotFound = 0x6A82,
    kSwNoSpace = 0x6A84,
    kSwWrongP1P2 = 0x6A86,
    kSwNoApp = 0x6A88,
    kSwExists = 0x6A89,
    kSwNoContainers = 0x6A94,
    kSwOffset = 0x6B00,
    kSwUnknownIns = 0x6D00,
    kSwUnknownCla = 0x6E00,
    kSwContainerExists = 0x6E02,
    kSwCancelled = 0x6FF8,      // an operation cancelled on the device
    kSwDeviceTimeout = 0x6FF9,  // the device's own time limit ran out
};

struct BlkSimApduTag {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Bytes data;
    size_t dataOffset = 0;  // where the data starts in raw
    bool hasLe = false;
    uint32_t le = 0;  // as sent; 0 asks for everything
    Bytes raw;        // the whole command, for MACs over its header
};

// False when the length bytes do not match the command's size.
bool ParseApdu(const Bytes& raw, BlkSimApduTag* out);
// The tagged form 80 33 00 Lc-high Lc-low data, whose 16-bit length sits in P2 and the short
// Lc byte; parsed as 80 33 00 00 with that data. False for any other command.
bool ParseLengthInP2(const Bytes& raw, BlkSimApduTag* out);

void PutBe16(Bytes& out, uint16_t v);
void PutBe32(Bytes& out, uint32_t v);
// Names each followed by NUL, then one more NUL.
Bytes MultiString(const std::vector<std::string>& names);
// The text of a NUL-padded field.
std::string FieldText(const uint8_t* field, size_t width);

}  // namespace KvSim
