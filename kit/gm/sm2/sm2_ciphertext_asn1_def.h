// The DER SM2 ciphertext of GM/T 0009, SM2_Ciphertext_Structure:
//   SEQUENCE { C1x INTEGER, C1y INTEGER, C3 OCTET STRING (the SM3 hash), C2 OCTET STRING }
// read strictly and written by the SM2 code. The codec functions are the kit's envelope codec
// (sm2cipher/sm2cipher_asn.h): one codec serves both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gm/sm2/sm2_ec.h"
#include "sm2cipher/sm2cipher_asn.h"

namespace gm::sm2 {

constexpr size_t kHashSize = 32;

// A ciphertext taken apart: C1 as a PtxPoint (not yet checked to lie on the curve), C3, C2.
struct Ciphertext {
    uint8_t c1[kPointSize] = {};
    uint8_t c3[kHashSize] = {};
    std::vector<uint8_t> c2;
};

// Reads exactly the given bytes, which must be the structure in DER: BER forms (long or
// indefinite lengths where DER has short ones, constructed strings) and trailing bytes are
// refused, so one ciphertext has one encoding. 0; 18 not the structure in DER; 19 C3 not 32
// bytes; 17 a coordinate that is negative or longer than 32 bytes (no coordinate of the curve).
// Throws bad_alloc when C2 cannot be copied.
uint32_t DecodeCiphertext(const uint8_t* der, size_t length, Ciphertext& out);

// The DER of C1 (a PtxPoint, its coordinates as minimal INTEGERs), C3 and C2: false when memory
// runs out.
bool EncodeCiphertext(const uint8_t* c1, const uint8_t* c3, const uint8_t* c2, size_t c2Len,
                      std::vector<uint8_t>& der);

}  // namespace gm::sm2
