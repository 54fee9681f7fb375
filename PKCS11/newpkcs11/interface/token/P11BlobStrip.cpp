/*
 * Rebuilds attribute blobs record by record, to drop private or public key values or to replace an
 * attribute. Stripping and replacing both parse the whole blob before they write, so a blob that
 * fails to parse leaves the caller's output as it was. P11BlobAppendPublicKey goes the other way
 * and puts back, from a key record, the public values that kPublic mode removes.
 */
#include "p11/token/P11BlobStrip.h"

#include <algorithm>

#include "p11/types/P11VendorIds.h"

namespace {

bool IsPrivateValue(uint32_t type) {
    // The range relies on the PKCS#11 numbering: private exponent, primes, CRT exponents and
    // coefficient are consecutive, and CKA_PUBLIC_EXPONENT lies just below them.
    return type == CKA_VALUE || (type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT) ||
           type == P11Vendor(kP11VendorEcD);
}

bool IsPublicValue(uint32_t type) {
    return type == CKA_MODULUS || type == CKA_PUBLIC_EXPONENT || type == P11Vendor(kP11VendorEcX) ||
           type == P11Vendor(kP11VendorEcY);
}

}  // namespace

CK_RV P11BlobStrip(const uint8_t* blob, size_t length, P11StripMode mode, P11Bytes* stripped) {
    std::vector<P11BlobRecord> records;
    const CK_RV rv = P11BlobRecords(blob, length, &records);
    if (rv != CKR_OK) {
        return rv;
    }
    stripped->clear();
    for (const P11BlobRecord& r : records) {
        if (IsPrivateValue(r.type) || (mode == P11StripMode::kPublic && IsPublicValue(r.type))) {
            continue;
        }
        P11BlobAppend(stripped, r.type, r.value, r.length);
    }
    return CKR_OK;
}

void P11BlobAppendPublicKey(const BlkAsymKeyTag& key, P11Bytes* blob) {
    if (key.algorithm == KV_ASYM_SM2) {
        P11BlobAppend(blob, static_cast<uint32_t>(P11Vendor(kP11VendorEcX)), key.sm2.x,
                      KV_SM2_KEY_LEN);
        P11BlobAppend(blob, static_cast<uint32_t>(P11Vendor(kP11VendorEcY)), key.sm2.y,
                      KV_SM2_KEY_LEN);
        return;
    }
    // The record comes from the token: its lengths are bounded by its fields.
    P11BlobAppend(blob, CKA_MODULUS, key.rsa.n, std::min<uint32_t>(key.keyLen, sizeof(key.rsa.n)));
    P11BlobAppend(blob, CKA_PUBLIC_EXPONENT, key.rsa.e,
                  std::min<uint32_t>(key.rsa.eLen, sizeof(key.rsa.e)));
}

CK_RV P11BlobSetAttr(P11Bytes* blob, uint32_t type, const uint8_t* value, size_t length) {
    std::vector<P11BlobRecord> records;
    const CK_RV rv = P11BlobRecords(blob->data(), blob->size(), &records);
    if (rv != CKR_OK) {
        return rv;
    }
    P11Bytes edited;
    for (const P11BlobRecord& r : records) {
        if (r.type != type) {
            P11BlobAppend(&edited, r.type, r.value, r.length);
        }
    }
    // The new record goes last, wherever the old one stood. A type that was absent is added, and
    // duplicates shrink to this one record.
    P11BlobAppend(&edited, type, value, length);
    *blob = std::move(edited);
    return CKR_OK;
}

bool P11BlobFlag(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    return P11BlobFindAttr(blob, length, type, &value, &n) == CKR_OK && value[0] != 0;
}
