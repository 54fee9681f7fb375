// An SM2 signature (r, s) as DER ECDSA-Sig-Value SEQUENCE { r INTEGER, s INTEGER }, both ways.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gm::sm2 {

// At most 72 bytes: two 33-byte INTEGERs and the headers.
constexpr size_t kMaxSignatureDer = 72;

// r and s (32 bytes each, big-endian) into der (kMaxSignatureDer bytes); false when the
// structure cannot be made.
bool EncodeSignature(const uint8_t* r, const uint8_t* s, uint8_t* der, uint32_t* derLen);

// r and s (32 bytes each) of exactly one signature in DER (not BER, nothing after it, as
// OpenSSL's own SM2 verification asks); false otherwise. A number that is negative or does not
// fit 32 bytes comes out as 0, out of every signature's range.
bool DecodeSignature(const uint8_t* der, size_t length, uint8_t* r, uint8_t* s);

}  // namespace gm::sm2
