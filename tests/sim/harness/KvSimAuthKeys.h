#pragma once
// The public halves of the simulated tokens' built-in device-authentication keys, as a test
// gives them to the product through its configuration. The private halves stay with the
// simulated card (tests/sim/keys/*.pem).

#include <string>

#include "KvSimWire.h"

namespace KvSim {

struct BlkSimAuthPublicTag {
    Bytes rsa2048;  // modulus, 256 bytes (exponent 65537)
    Bytes rsa1024;  // modulus, 128 bytes (exponent 65537)
    Bytes sm2;      // X then Y, 64 bytes
};

// The file that holds them: "rsa2048=HEX", "rsa1024=HEX", "sm2=HEX" lines.
const char* AuthPublicFile();
// Read from that file; empty fields when it cannot be read.
BlkSimAuthPublicTag AuthPublicKeys();

}  // namespace KvSim
