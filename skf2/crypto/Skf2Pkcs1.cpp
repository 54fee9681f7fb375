/*
 * Builds and checks PKCS#1 v1.5 blocks around raw RSA. Both encoders check their arguments, let
 * Frame place the header, separator and data, then fill the gap from index 2 with the padding of
 * their type. Both decoders look for the zero that ends the padding and copy out what follows it.
 * They share no state, and a failed decode leaves data and dataLen untouched.
 */
#include "skf2/crypto/Skf2Pkcs1.h"

#include <cstring>

#include "skf2/crypto/Skf2Random.h"

namespace {

constexpr int kMinPadding = 8;
// Two header bytes, the separator and the padding make 11, so k = 128 leaves room for at most 117
// data bytes.
constexpr int kOverhead = 3 + kMinPadding;

// All ones when a == b, else 0; without a branch on the values.
inline uint32_t CtEq(uint32_t a, uint32_t b) {
    const uint32_t d = a ^ b;
    // In 64 bits, d = 0 wraps to all ones and leaves 0xffffffff in the high half; d = 5 gives 4,
    // whose high half is 0.
    return static_cast<uint32_t>((static_cast<uint64_t>(d) - 1) >> 32);
}

// All ones when a >= b, else 0: for 9 and 10 the 64-bit difference borrows into the high half,
// which the complement turns into 0.
inline uint32_t CtGe(uint32_t a, uint32_t b) {
    return ~static_cast<uint32_t>((static_cast<uint64_t>(a) - b) >> 32);
}

bool EncodeArgsOk(const uint8_t* block, const uint8_t* data, int dataLen, int k) {
    return block != nullptr && (data != nullptr || dataLen == 0) && dataLen >= 0 &&
           k >= kOverhead && dataLen <= k - kOverhead;
}

// Writes 00 type, leaves the padding to the caller, then 00 and the data.
void Frame(uint8_t* block, uint8_t type, const uint8_t* data, int dataLen, int k) {
    block[0] = 0x00;
    block[1] = type;
    block[k - dataLen - 1] = 0x00;
    // Null data is accepted with length zero, so memmove must not see it.
    if (dataLen > 0) {
        memmove(block + k - dataLen, data, static_cast<size_t>(dataLen));
    }
}

bool DecodeArgsOk(const uint8_t* data, const int* dataLen, const uint8_t* block, int blockLen,
                  int expectedLen) {
    return data != nullptr && dataLen != nullptr && block != nullptr && blockLen == expectedLen &&
           blockLen >= kOverhead;
}

}  // namespace

int Encode_PriEncryptDataEx(uint8_t* block, const uint8_t* data, int dataLen, int k) {
    if (!EncodeArgsOk(block, data, dataLen, k)) {
        return -1;
    }
    Frame(block, 0x01, data, dataLen, k);
    // With k = 128 and 20 data bytes, 105 bytes fill indexes 2 to 106, the separator is at 107 and
    // the data starts at 108.
    memset(block + 2, 0xff, static_cast<size_t>(k - dataLen - 3));
    return 0;
}

int Encode_PubEncryptDataEx(uint8_t* block, const uint8_t* data, int dataLen, int k) {
    if (!EncodeArgsOk(block, data, dataLen, k)) {
        return -1;
    }
    Frame(block, 0x02, data, dataLen, k);
    // A zero in the padding would be taken by the decoder as its end.
    return Skf2RandomNonZero(block + 2, static_cast<size_t>(k - dataLen - 3)) ? 0 : -1;
}

int Decode_PubDataBlockEx(uint8_t* data, int* dataLen, const uint8_t* block, int blockLen,
                          int expectedLen) {
    if (!DecodeArgsOk(data, dataLen, block, blockLen, expectedLen)) {
        return -1;
    }
    // One pass over the whole block: the first zero from index 2 on ends the padding.
    uint32_t good = CtEq(block[0], 0) & CtEq(block[1], 2);
    uint32_t found = 0;
    uint32_t zeroAt = 0;
    for (int i = 2; i < blockLen; ++i) {
        // Once found is set, later zeros are masked out, so zeroAt keeps the first index: zeros at
        // 12 and 20 give 12.
        const uint32_t isZero = CtEq(block[i], 0) & ~found;
        zeroAt |= static_cast<uint32_t>(i) & isZero;
        found |= isZero;
    }
    // The separator must exist and stand at index 10 or later.
    good &= found & CtGe(zeroAt, 2 + kMinPadding);
    if (good == 0) {
        return -1;
    }
    // Zero when the separator is the last byte; an empty message is valid.
    const int n = blockLen - static_cast<int>(zeroAt) - 1;
    memcpy(data, block + zeroAt + 1, static_cast<size_t>(n));
    *dataLen = n;
    return 0;
}

int Decode_PriDataBlockEx(uint8_t* data, int* dataLen, const uint8_t* block, int blockLen,
                          int expectedLen) {
    if (!DecodeArgsOk(data, dataLen, block, blockLen, expectedLen) || block[0] != 0x00 ||
        block[1] != 0x01) {
        return -1;
    }
    int i = 2;
    while (i < blockLen && block[i] == 0xff) {
        ++i;
    }
    // The end test comes first, so block[i] is not read past the block.
    if (i == blockLen || block[i] != 0x00 || i < 2 + kMinPadding) {
        return -1;
    }
    const int n = blockLen - i - 1;
    memcpy(data, block + i + 1, static_cast<size_t>(n));
    *dataLen = n;
    return 0;
}
