/*
 * Converts an SM2 ciphertext between its DER structure and a flat record of fixed offsets. The
 * ASN.1 template below generates the allocate, free, decode and encode functions that the exported
 * functions call. One path parses DER into an object and then flattens that object into a new
 * record; the other goes from a record straight to DER through a temporary object. No state is
 * kept between calls, so the caller owns the object and the record it is handed.
 */
#include "sm2cipher/sm2cipher_asn.h"

#include <openssl/bn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_owners.h"

// clang-format off
ASN1_SEQUENCE(SM2_Ciphertext_Structure) = {
    ASN1_SIMPLE(SM2_Ciphertext_Structure, x, ASN1_INTEGER),
    ASN1_SIMPLE(SM2_Ciphertext_Structure, y, ASN1_INTEGER),
    ASN1_SIMPLE(SM2_Ciphertext_Structure, hash, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2_Ciphertext_Structure, cipher, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Ciphertext_Structure)

IMPLEMENT_ASN1_FUNCTIONS(SM2_Ciphertext_Structure);
// clang-format on

namespace {

constexpr int kCoordinate = 32;
constexpr int kHash = 32;
constexpr size_t kSlack = 4;

// A coordinate as 32 bytes big-endian, right-aligned.
bool l_coordinate(const ASN1_INTEGER* value, unsigned char* out) {
    if (value == nullptr) {
        return false;
    }
    const DravBn number(ASN1_INTEGER_to_BN(value, nullptr));
    // BN_bn2binpad gives -1 when the number needs more than 32 bytes and otherwise fills the front
    // with zeros: the value 5 becomes 31 zero bytes and 05. The sign is tested separately because
    // the padded bytes hold the magnitude alone.
    return number && !BN_is_negative(number.get()) &&
           BN_bn2binpad(number.get(), out, kCoordinate) == kCoordinate;
}

using OwnedCipherObj = DravOssl<SM2CipherObj, SM2_Ciphertext_Structure_free>;

// A 32-byte big-endian coordinate as a minimal INTEGER in place of the member's value.
bool l_setCoordinate(ASN1_INTEGER* member, const unsigned char* coordinate) {
    // Leading zero bytes vanish in the BIGNUM, which is what makes the INTEGER minimal. The
    // encoder puts a 00 in front when the top bit is set, so a coordinate can take 33 content
    // bytes.
    const DravBn number(BN_bin2bn(coordinate, kCoordinate, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), member) != nullptr;
}

}  // namespace

uint32_t SM2CipherObj_new(const unsigned char* der, uint64_t length, SM2CipherObj** out) {
    if (out == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *out = SM2_Ciphertext_Structure_new();
    if (*out == nullptr) {
        return DRAV_E_MEMORY;
    }
    // d2i takes its length as a long, hence the upper bound. From here on a failure leaves the
    // empty object in *out for the caller to release.
    if (der == nullptr || length == 0 || length > LONG_MAX || der[0] != 0x30) {
        return DRAV_E_SM2_ENCODING;
    }
    // d2i moves p past what it consumed, so der stays as the base for the check on trailing bytes.
    const unsigned char* p = der;
    SM2CipherObj* parsed = d2i_SM2_Ciphertext_Structure(nullptr, &p, static_cast<long>(length));
    if (parsed == nullptr) {
        return DRAV_E_SM2_ENCODING;
    }
    // One ciphertext and nothing after it: bytes beyond the structure are not the caller's data.
    if (p != der + length) {
        SM2_Ciphertext_Structure_free(parsed);
        return DRAV_E_SM2_ENCODING;
    }
    // The empty placeholder is given up once the parse has fully succeeded; until then *out must
    // keep pointing at it.
    SM2_Ciphertext_Structure_free(*out);
    *out = parsed;
    return DRAV_OK;
}

uint32_t SM2CipherObj_free(SM2CipherObj* object) {
    SM2_Ciphertext_Structure_free(object);
    return DRAV_OK;
}

uint32_t i2a_SM2Cipher2ECCEncryptData(const SM2CipherObj* object, unsigned char** out) {
    if (object == nullptr || out == nullptr || object->hash == nullptr ||
        object->cipher == nullptr || ASN1_STRING_length(object->hash) != kHash) {
        return DRAV_E_SM2_ENCODING;
    }
    const int cipherLength = ASN1_STRING_length(object->cipher);
    // A 16-byte C2 takes 100 + 16 + 4 = 120 bytes. calloc leaves the four bytes after C2 zero.
    unsigned char* record = static_cast<unsigned char*>(
        calloc(1, SM2_CIPHER_RECORD_HEAD + static_cast<size_t>(cipherLength) + kSlack));
    if (record == nullptr) {
        return DRAV_E_MEMORY;
    }
    if (!l_coordinate(object->x, record) || !l_coordinate(object->y, record + kCoordinate)) {
        free(record);
        return DRAV_E_SM2_ENCODING;
    }
    std::memcpy(record + 2 * kCoordinate, ASN1_STRING_get0_data(object->hash), kHash);
    const uint32_t length = static_cast<uint32_t>(cipherLength);
    // The length sits at offset 2 * 32 + 32 = 96, and its four bytes end at the 100-byte head
    // where C2 starts.
    std::memcpy(record + 2 * kCoordinate + kHash, &length, sizeof(length));
    if (cipherLength > 0) {
        std::memcpy(record + SM2_CIPHER_RECORD_HEAD, ASN1_STRING_get0_data(object->cipher),
                    static_cast<size_t>(cipherLength));
    }
    *out = record;
    return DRAV_OK;
}

uint32_t a2d_SM2Cipher(const unsigned char* record, unsigned char* out, uint32_t* length) {
    if (record == nullptr || length == nullptr) {
        return DRAV_E_SM2_ENCODING;
    }
    uint32_t cipherLength = 0;
    std::memcpy(&cipherLength, record + 2 * kCoordinate + kHash, sizeof(cipherLength));
    // The length is cast to int below, and OpenSSL takes a negative one as a request to run strlen
    // on the data.
    if (cipherLength > static_cast<uint32_t>(INT_MAX)) {
        return DRAV_E_SM2_ENCODING;
    }
    const OwnedCipherObj object(SM2_Ciphertext_Structure_new());
    if (!object) {
        return DRAV_E_MEMORY;
    }
    if (!l_setCoordinate(object->x, record) || !l_setCoordinate(object->y, record + kCoordinate) ||
        ASN1_OCTET_STRING_set(object->hash, record + 2 * kCoordinate, kHash) != 1 ||
        ASN1_OCTET_STRING_set(object->cipher, record + SM2_CIPHER_RECORD_HEAD,
                              static_cast<int>(cipherLength)) != 1) {
        return DRAV_E_SM2_ENCODING;
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_SM2_Ciphertext_Structure(object.get(), &der);
    // Owns the buffer i2d allocated before the length is tested, so each return below releases it.
    const DravOpenSslBytes owned(der);
    if (derLength <= 0) {
        return DRAV_E_SM2_ENCODING;
    }
    return drav_c_putBytes(der, static_cast<size_t>(derLength), out, length);
}
