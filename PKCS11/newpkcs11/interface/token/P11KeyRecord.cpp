/*
 * Turns the attribute blob of an RSA or SM2 key object into a fixed-width BlkAsymKeyTag. Both
 * entry points go through FromBlob, which clears the record, picks the algorithm by CKA_KEY_TYPE
 * and lets the RSA or SM2 helpers fill the fields. The helpers write only the bytes they have, so
 * the zeros left by that first clearing are part of the result. On failure the record is cleared
 * again, so no partly read key stays in it.
 */
#include "p11/token/P11KeyRecord.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "p11/object/P11AttrBlob.h"
#include "p11/types/P11VendorIds.h"

namespace {

constexpr uint32_t kSizeStep = 256;  // bits

struct Value {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// The value of a type without its leading zero bytes; false when absent.
bool Find(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type, Value* v) {
    if (P11BlobFindAttr(blob, length, type, &v->data, &v->length) != CKR_OK) {
        return false;
    }
    // Without leading zeros the lengths reflect the size of the number. A value of zeros only ends
    // with length 0 and still counts as found.
    while (v->length > 0 && v->data[0] == 0) {
        ++v->data;
        --v->length;
    }
    return true;
}

// The number right-aligned to `width` bytes at the front of its field; false when it is longer.
bool Place(uint8_t* field, size_t width, const Value& v) {
    // `field` must already be zero, since the bytes before the number are not written: 127 bytes
    // in a width of 128 start at offset 1 and leave byte 0 as it was.
    if (v.length > width) {
        return false;
    }
    std::memcpy(field + (width - v.length), v.data, v.length);
    return true;
}

CK_RV KeyType(const uint8_t* blob, size_t length, uint32_t* type) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    const CK_RV rv = P11BlobFindAttr(blob, length, CKA_KEY_TYPE, &value, &n);
    if (rv != CKR_OK) {
        return rv;
    }
    // Needs four bytes, read as little-endian whatever the host; further bytes are ignored. A
    // failed lookup passes on its own code.
    if (n < 4) {
        return CKR_FUNCTION_FAILED;
    }
    *type = static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
            static_cast<uint32_t>(value[2]) << 16 | static_cast<uint32_t>(value[3]) << 24;
    return CKR_OK;
}

// Key length in bytes from CKA_MODULUS_BITS or the modulus; 0 for an unsupported size.
uint32_t RsaKeyLength(const uint8_t* blob, size_t length, const Value& modulus) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    uint32_t bits = 0;
    if (P11BlobFindAttr(blob, length, CKA_MODULUS_BITS, &value, &n) == CKR_OK && n >= 4) {
        std::memcpy(&bits, value, 4);
    }
    if (bits == 0) {
        bits = static_cast<uint32_t>(modulus.length * 8);
    }
    // 1,023 bits round up to 1,024 and give 128 bytes, and so does a 127-byte modulus (1,016
    // bits); 1,025 become 1,280 and are refused with 0.
    bits = (bits + kSizeStep - 1) / kSizeStep * kSizeStep;
    return bits == 1024 || bits == 2048 || bits == 4096 ? bits / 8 : 0;
}

CK_RV RsaPublic(const uint8_t* blob, size_t length, BlkAsymKeyTag* key) {
    Value n;
    Value e;
    if (!Find(blob, length, CKA_MODULUS, &n) || !Find(blob, length, CKA_PUBLIC_EXPONENT, &e) ||
        e.length > sizeof(key->rsa.e)) {
        return CKR_FUNCTION_FAILED;
    }
    key->algorithm = KV_ASYM_RSA;
    key->keyLen = RsaKeyLength(blob, length, n);
    if (key->keyLen == 0 || !Place(key->rsa.n, key->keyLen, n)) {
        return CKR_FUNCTION_FAILED;
    }
    // The exponent is left-aligned with its length beside it, unlike the modulus: 00 01 00 01 is
    // stored as 01 00 01 with eLen 3.
    std::memcpy(key->rsa.e, e.data, e.length);
    key->rsa.eLen = static_cast<uint32_t>(e.length);
    return CKR_OK;
}

CK_RV RsaPrivate(const uint8_t* blob, size_t length, BlkAsymKeyTag* key) {
    CK_RV rv = RsaPublic(blob, length, key);
    if (rv != CKR_OK) {
        return rv;
    }
    // Each CRT value has half the modulus length, 64 bytes for a 1,024-bit key; a missing or
    // longer one fails the whole key.
    const size_t half = key->keyLen / 2;
    const struct {
        CK_ATTRIBUTE_TYPE type;
        uint8_t* field;
    } crt[] = {{CKA_PRIME_1, key->rsa.p},
               {CKA_PRIME_2, key->rsa.q},
               {CKA_EXPONENT_1, key->rsa.dp},
               {CKA_EXPONENT_2, key->rsa.dq},
               {CKA_COEFFICIENT, key->rsa.qinv}};
    for (const auto& part : crt) {
        Value v;
        if (!Find(blob, length, part.type, &v) || !Place(part.field, half, v)) {
            return CKR_FUNCTION_FAILED;
        }
    }
    Value d;
    // A missing private exponent is accepted and leaves its field zero; one longer than the
    // modulus is not.
    if (Find(blob, length, CKA_PRIVATE_EXPONENT, &d) && !Place(key->rsa.d, key->keyLen, d)) {
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

// SM2 values are 32 bytes, stored without their leading zero bytes (which are put back); false
// for a longer value, *present for presence.
bool Sm2Part(const uint8_t* blob, size_t length, P11VendorId id, uint8_t* field, bool* present) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    *present = P11BlobFindAttr(blob, length, P11Vendor(id), &value, &n) == CKR_OK;
    // Absence is no error here; Sm2Key decides which parts it needs.
    if (!*present) {
        return true;
    }
    // Leading zeros count here, unlike in Find, so a 33-byte value fails even when its first byte
    // is zero.
    if (n > KV_SM2_KEY_LEN) {
        return false;
    }
    std::memset(field, 0, KV_SM2_KEY_LEN - n);
    std::memcpy(field + KV_SM2_KEY_LEN - n, value, n);
    return true;
}

CK_RV Sm2Key(const uint8_t* blob, size_t length, bool publicOnly, BlkAsymKeyTag* key) {
    bool hasX = false;
    bool hasY = false;
    bool hasD = false;
    if (!Sm2Part(blob, length, kP11VendorEcX, key->sm2.x, &hasX) ||
        !Sm2Part(blob, length, kP11VendorEcY, key->sm2.y, &hasY) ||
        (!publicOnly && !Sm2Part(blob, length, kP11VendorEcD, key->sm2.d, &hasD))) {
        return CKR_FUNCTION_FAILED;
    }
    if (publicOnly && !(hasX && hasY)) {
        return CKR_FUNCTION_FAILED;
    }
    key->algorithm = KV_ASYM_SM2;
    // Without a scalar the full form still succeeds, but with key length 0, which P11TokPrivWrite
    // refuses.
    key->keyLen = publicOnly || hasD ? KV_SM2_KEY_LEN : 0;
    return CKR_OK;
}

CK_RV FromBlob(const uint8_t* blob, size_t length, bool publicOnly, P11KeyRecord* record) {
    KvMemSafeClear(&record->key, sizeof(record->key));
    uint32_t type = 0;
    CK_RV rv = KeyType(blob, length, &type);
    if (rv != CKR_OK) {
        return rv;
    }
    if (type == CKK_RSA) {
        rv = publicOnly ? RsaPublic(blob, length, &record->key)
                        : RsaPrivate(blob, length, &record->key);
    } else if (type == P11Vendor(kP11VendorKeySm2)) {
        rv = Sm2Key(blob, length, publicOnly, &record->key);
    } else {
        rv = CKR_FUNCTION_FAILED;
    }
    if (rv != CKR_OK) {
        KvMemSafeClear(&record->key, sizeof(record->key));
    }
    return rv;
}

}  // namespace

P11KeyRecord::~P11KeyRecord() {
    KvMemSafeClear(&key, sizeof(key));
}

void P11KeyRecord::ClearPrivate() {
    if (key.algorithm == KV_ASYM_SM2) {
        KvMemSafeClear(key.sm2.d, sizeof(key.sm2.d));
    } else {
        // Clears to the end of the RSA record, so the public fields n, e and eLen have to lie
        // before d in BlkRsaKeyTag.
        KvMemSafeClear(key.rsa.d,
                       static_cast<uint32_t>(sizeof(key.rsa) - offsetof(BlkRsaKeyTag, d)));
    }
}

CK_RV P11KeyRecordFromBlob(const uint8_t* blob, size_t length, P11KeyRecord* record) {
    return FromBlob(blob, length, false, record);
}

CK_RV P11PubKeyRecordFromBlob(const uint8_t* blob, size_t length, P11KeyRecord* record) {
    return FromBlob(blob, length, true, record);
}
