/*
 * Turns a DER ciphertext into C1, C3 and C2 and back through OpenSSL's template functions.
 * Decoding parses, encodes the result again to prove the input was DER, and then takes the parts
 * out, checking the hash length before the coordinates. Encoding fills a new structure, measures
 * it and writes it into a vector of that size.
 */
#include "gm/sm2/sm2_ciphertext_asn1_def.h"

#include <climits>
#include <cstring>

#include "gm/base/gm_codes.h"
#include "gm/base/gm_openssl.h"

namespace gm::sm2 {
namespace {

using Obj = DravOssl<SM2_Ciphertext_Structure, SM2_Ciphertext_Structure_free>;

// True when the object's own encoding is the input: the input was DER.
bool IsDerOf(const SM2_Ciphertext_Structure* obj, const uint8_t* der, size_t length) {
    // With raw null, i2d allocates the buffer, and owned frees it on every path. If encoding
    // fails, the test of encoded ends the chain before memcmp could read a null raw.
    uint8_t* raw = nullptr;
    const int encoded = i2d_SM2_Ciphertext_Structure(obj, &raw);
    const DravOpenSslBytes owned(raw);
    return encoded > 0 && static_cast<size_t>(encoded) == length &&
           std::memcmp(raw, der, length) == 0;
}

bool Coordinate(const ASN1_INTEGER* value, uint8_t* out) {
    // BN_bn2binpad writes only the magnitude, so the sign needs its own test. It pads short
    // numbers with leading zeros and returns -1 for one over 32 bytes.
    const Bn number(ASN1_INTEGER_to_BN(value, nullptr));
    return number && !BN_is_negative(number.get()) &&
           BN_bn2binpad(number.get(), out, kCoordinateSize) == static_cast<int>(kCoordinateSize);
}

bool SetCoordinate(ASN1_INTEGER* target, const uint8_t* bytes) {
    const Bn number(BN_bin2bn(bytes, kCoordinateSize, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), target) != nullptr;
}

}  // namespace

uint32_t DecodeCiphertext(const uint8_t* der, size_t length, Ciphertext& out) {
    if (der == nullptr || length == 0 || length > LONG_MAX) {
        return kErrCiphertextDecode;
    }
    const uint8_t* p = der;
    const Obj obj(d2i_SM2_Ciphertext_Structure(nullptr, &p, static_cast<long>(length)));
    // d2i moves p past what it parsed, so a p short of the end means trailing bytes.
    if (!obj || p != der + length || !IsDerOf(obj.get(), der, length)) {
        return kErrCiphertextDecode;
    }
    if (ASN1_STRING_length(obj->hash) != static_cast<int>(kHashSize)) {
        return kErrCiphertextHashLength;
    }
    out.c1[0] = 0x04;
    if (!Coordinate(obj->x, out.c1 + 1) || !Coordinate(obj->y, out.c1 + 1 + kCoordinateSize)) {
        return kErrPlaintextShare;
    }
    std::memcpy(out.c3, ASN1_STRING_get0_data(obj->hash), kHashSize);
    const uint8_t* c2 = ASN1_STRING_get0_data(obj->cipher);
    out.c2.assign(c2, c2 + ASN1_STRING_length(obj->cipher));
    return kOk;
}

bool EncodeCiphertext(const uint8_t* c1, const uint8_t* c3, const uint8_t* c2, size_t c2Len,
                      std::vector<uint8_t>& der) {
    const Obj obj(SM2_Ciphertext_Structure_new());
    if (!obj || c2Len > INT_MAX || !SetCoordinate(obj->x, c1 + 1) ||
        !SetCoordinate(obj->y, c1 + 1 + kCoordinateSize) ||
        ASN1_OCTET_STRING_set(obj->hash, c3, kHashSize) != 1 ||
        ASN1_OCTET_STRING_set(obj->cipher, c2, static_cast<int>(c2Len)) != 1) {
        return false;
    }
    const int length = i2d_SM2_Ciphertext_Structure(obj.get(), nullptr);
    if (length <= 0) {
        return false;
    }
    der.resize(static_cast<size_t>(length));
    // i2d advances the pointer it is given, hence the copy p.
    uint8_t* p = der.data();
    return i2d_SM2_Ciphertext_Structure(obj.get(), &p) == length;
}

}  // namespace gm::sm2
