/*
 * Packs strings of 0 and 1 characters into bit sequences, the first character in the top bit of
 * the first byte, and serves the bytes of two constant files, each read on first use and then
 * shared by later callers.
 */
#include "randomness_test_support.h"

#include "ptx_test_support.h"

namespace ptx_test {

gm::randomness::BitSequence Bits(const std::string& zerosAndOnes) {
    std::vector<uint8_t> bytes((zerosAndOnes.size() + 7) / 8, 0);
    for (size_t i = 0; i < zerosAndOnes.size(); ++i) {
        if (zerosAndOnes[i] == '1') {
            bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return gm::randomness::BitSequence(bytes.data(), static_cast<int64_t>(zerosAndOnes.size()));
}

const std::vector<uint8_t>& EBytes() {
    static const std::vector<uint8_t> bytes = ReadFileBytes(PTX_CONSTANT_BITS_DIR "/e.bin");
    return bytes;
}

const std::vector<uint8_t>& Sqrt2Bytes() {
    static const std::vector<uint8_t> bytes = ReadFileBytes(PTX_CONSTANT_BITS_DIR "/sqrt2.bin");
    return bytes;
}

}  // namespace ptx_test
