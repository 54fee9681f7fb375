/*
 * Reads typed answers out of attribute lists and raw templates for the mechanism code. The P11Key
 * functions treat an absent attribute as a plain negative, so callers need no separate presence
 * check. The two record builders validate lengths before they touch the output and then rebuild it
 * from zeros. The template readers scan the caller's array to its end, because a later entry
 * overrides an earlier one.
 */
#include "p11/mechanism/P11KeyAttrs.h"

#include <cstring>

#include "p11/object/P11AttrBlob.h"
#include "p11/types/P11VendorIds.h"

bool P11KeyUlong(const P11AttrList& key, CK_ATTRIBUTE_TYPE type, CK_ULONG* value) {
    const P11Attr* attr = key.Find(type);
    return attr != nullptr && attr->GetUlong(value);
}

bool P11KeyFlag(const P11AttrList& key, CK_ATTRIBUTE_TYPE type) {
    const P11Attr* attr = key.Find(type);
    // Only the first byte is looked at, and an absent attribute counts as false, so a permission
    // such as CKA_WRAP has to be present to be granted.
    return attr != nullptr && attr->FirstByte() != 0;
}

bool P11KeyTypeIs(const P11AttrList& key, CK_KEY_TYPE type) {
    CK_ULONG value = 0;
    // The read has to succeed before the comparison counts: without it, a missing CKA_KEY_TYPE
    // would leave value at 0 and match a key type whose number is 0.
    return P11KeyUlong(key, CKA_KEY_TYPE, &value) && value == type;
}

bool P11KeyIsAsymmetric(const P11AttrList& key) {
    CK_ULONG cls = 0;
    return P11KeyUlong(key, CKA_CLASS, &cls) && (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY);
}

CK_ULONG P11RsaModulusLength(const P11AttrList& key) {
    const P11Attr* modulus = key.Find(CKA_MODULUS);
    // The real modulus wins over the declared size. CKA_MODULUS_BITS is the fallback, so a key
    // that carries only 2048 bits there gives 2048 / 8 = 256 bytes.
    if (modulus != nullptr && modulus->Length() > 0) {
        return modulus->Length();
    }
    CK_ULONG bits = 0;
    return P11KeyUlong(key, CKA_MODULUS_BITS, &bits) ? bits / 8 : 0;
}

bool P11RsaPublicRecord(const P11AttrList& key, BlkAsymKeyTag* record) {
    const P11Attr* n = key.Find(CKA_MODULUS);
    const P11Attr* e = key.Find(CKA_PUBLIC_EXPONENT);
    // These bounds guard the two copies below: n must fit the record's field, and e may not be
    // longer than n. On failure the record is left as the caller passed it.
    if (n == nullptr || e == nullptr || n->Length() == 0 || e->Length() == 0 ||
        n->Length() > sizeof record->rsa.n || e->Length() > n->Length()) {
        return false;
    }
    std::memset(record, 0, sizeof *record);
    record->algorithm = KV_ASYM_RSA;
    record->keyLen = static_cast<uint32_t>(n->Length());
    record->rsa.eLen = static_cast<uint32_t>(e->Length());
    // Both numbers are copied to the start of their fields, with the zeros of the memset behind
    // them, so keyLen and eLen are needed to tell where they end.
    std::memcpy(record->rsa.n, n->Data(), n->Length());
    std::memcpy(record->rsa.e, e->Data(), e->Length());
    return true;
}

bool P11Sm2PublicRecord(const P11AttrList& key, BlkAsymKeyTag* record) {
    const P11Attr* x = key.Find(P11Vendor(kP11VendorEcX));
    const P11Attr* y = key.Find(P11Vendor(kP11VendorEcY));
    // The coordinates are stored without their leading zero bytes: they are put back.
    if (x == nullptr || y == nullptr || x->Length() > KV_SM2_KEY_LEN ||
        y->Length() > KV_SM2_KEY_LEN) {
        return false;
    }
    std::memset(record, 0, sizeof *record);
    record->algorithm = KV_ASYM_SM2;
    record->keyLen = KV_SM2_KEY_LEN;
    // Right-aligns each coordinate in its field: with KV_SM2_KEY_LEN at 32, a 31-byte x is written
    // at offset 1 and byte 0 keeps the zero from the memset. The length check above keeps the
    // offset from going below 0.
    std::memcpy(record->sm2.x + KV_SM2_KEY_LEN - x->Length(), x->Data(), x->Length());
    std::memcpy(record->sm2.y + KV_SM2_KEY_LEN - y->Length(), y->Data(), y->Length());
    return true;
}

P11TemplateValue P11TemplateUlong(const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                                  CK_ULONG* value) {
    P11TemplateValue found = P11TemplateValue::kAbsent;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (tmpl[i].type != type) {
            continue;
        }
        // A malformed entry changes the verdict but not *value, so the result must be checked
        // before the value is used. A good entry followed by one with a null pointer ends as
        // kMalformed, and the reverse order ends as kFound.
        if (tmpl[i].pValue == nullptr || tmpl[i].ulValueLen != sizeof *value) {
            found = P11TemplateValue::kMalformed;
            continue;
        }
        std::memcpy(value, tmpl[i].pValue, sizeof *value);
        found = P11TemplateValue::kFound;
    }
    return found;
}

bool P11TemplateAsksSessionObject(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    bool session = false;
    for (CK_ULONG i = 0; i < count; ++i) {
        // A CKA_TOKEN entry with no value or the wrong size is passed over and leaves the answer
        // of the entries before it in place.
        if (tmpl[i].type == CKA_TOKEN && tmpl[i].pValue != nullptr &&
            tmpl[i].ulValueLen == sizeof(CK_BBOOL)) {
            session = *static_cast<const CK_BBOOL*>(tmpl[i].pValue) == CK_FALSE;
        }
    }
    return session;
}

CK_RV P11SignDigestMech(CK_MECHANISM_TYPE sign, CK_MECHANISM_TYPE* digest) {
    switch (sign) {
        case CKM_MD2_RSA_PKCS:
        case CKM_MD2_HMAC:
        case CKM_MD2_HMAC_GENERAL:
            *digest = CKM_MD2;
            return CKR_OK;
        case CKM_MD5_RSA_PKCS:
        case CKM_MD5_HMAC:
        case CKM_MD5_HMAC_GENERAL:
        case CKM_SSL3_MD5_MAC:
            *digest = CKM_MD5;
            return CKR_OK;
        case CKM_SHA1_RSA_PKCS:
        case CKM_SHA_1_HMAC:
        case CKM_SHA_1_HMAC_GENERAL:
        case CKM_SSL3_SHA1_MAC:
            *digest = CKM_SHA_1;
            return CKR_OK;
        case CKM_SHA256_RSA_PKCS:
        case CKM_SHA256_HMAC:
        case CKM_SHA256_HMAC_GENERAL:
            *digest = CKM_SHA256;
            return CKR_OK;
        case CKM_SHA384_RSA_PKCS:
        case CKM_SHA384_HMAC:
        case CKM_SHA384_HMAC_GENERAL:
            *digest = CKM_SHA384;
            return CKR_OK;
        case CKM_SHA512_RSA_PKCS:
        case CKM_SHA512_HMAC:
        case CKM_SHA512_HMAC_GENERAL:
            *digest = CKM_SHA512;
            return CKR_OK;
        default:
            // A vendor number is known only at run time and so cannot be a case label. The test
            // against 0 keeps mechanism 0 from matching should the vendor lookup itself give 0.
            if (sign != 0 && sign == P11Vendor(kP11VendorSm3Sm2)) {
                *digest = P11Vendor(kP11VendorSm3);
                return CKR_OK;
            }
            return CKR_MECHANISM_INVALID;
    }
}

P11Bytes P11KeyIdentity(const P11AttrList& key) {
    P11Bytes identity;
    // The order of this list is part of the result: two identities match byte for byte only if
    // their records were appended in the same sequence. Attributes the key lacks leave no record
    // behind.
    for (const CK_ATTRIBUTE_TYPE type :
         {CKA_MODULUS, CKA_PUBLIC_EXPONENT,
          static_cast<CK_ATTRIBUTE_TYPE>(P11Vendor(kP11VendorEcX)),
          static_cast<CK_ATTRIBUTE_TYPE>(P11Vendor(kP11VendorEcY))}) {
        if (const P11Attr* value = key.Find(type)) {
            P11BlobAppend(&identity, static_cast<uint32_t>(type), value->Data(), value->Length());
        }
    }
    return identity;
}
