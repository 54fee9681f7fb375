// Inputs of the randomness tests' own tests: bit strings as printed in SP 800-22, and the first
// 10^6 bits of e and √2, written once per build by constant_bits.py.
#pragma once

#include <string>
#include <vector>

#include "gm/randomness/bit_sequence.h"

namespace ptx_test {

gm::randomness::BitSequence Bits(const std::string& zerosAndOnes);

// 125,000 bytes: the first 10^6 bits, integer part included.
const std::vector<uint8_t>& EBytes();
const std::vector<uint8_t>& Sqrt2Bytes();

}  // namespace ptx_test
