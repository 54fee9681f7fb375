#include "p11/object/P11Attr.h"

#include <algorithm>
#include <cstring>

#include "p11/types/P11VendorIds.h"

P11Attr::P11Attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) : type_(type) {
    if (length != 0) {
        const auto* bytes = static_cast<const uint8_t*>(value);
        value_.assign(bytes, bytes + length);
    }
}

P11Attr P11Attr::Bool(CK_ATTRIBUTE_TYPE type, bool value) {
    const CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
    return P11Attr(type, &b, sizeof b);
}

P11Attr P11Attr::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    return P11Attr(type, &value, sizeof value);
}

bool P11Attr::GetUlong(CK_ULONG* out) const {
    if (value_.size() != sizeof(CK_ULONG)) {
        return false;
    }
    std::memcpy(out, value_.data(), sizeof(CK_ULONG));
    return true;
}

bool P11Attr::Equals(const P11Attr& other) const {
    return type_ == other.type_ && value_ == other.value_;
}

void P11Attr::TrimLeadingZeros() {
    const auto first = std::find_if(value_.begin(), value_.end(), [](uint8_t b) { return b != 0; });
    value_.erase(value_.begin(), first);
}

bool P11AttrTypeValid(CK_ATTRIBUTE_TYPE type) {
    struct Range {
        CK_ATTRIBUTE_TYPE first, last;
    };
    static constexpr Range kStandard[] = {
        {0x0, 0x3},     {0x10, 0x12},   {0x80, 0x82},   {0x100, 0x10C}, {0x110, 0x111},
        {0x120, 0x128}, {0x130, 0x132}, {0x160, 0x165}, {0x170, 0x170}, {0x180, 0x181},
    };
    for (const Range& r : kStandard) {
        if (type >= r.first && type <= r.last) {
            return true;
        }
    }
    // The vendor range, as far as the 32 bits that a stored attribute keeps.
    if (type > 0x7FFFFFFF && type <= 0xFFFFFFFF) {
        return true;
    }
    for (P11VendorId id :
         {kP11VendorCurve, kP11VendorEcX, kP11VendorEcY, kP11VendorEcD, kP11VendorKeyBits}) {
        if (type == P11Vendor(id)) {
            return true;
        }
    }
    return false;
}

bool P11AttrIsUlongType(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_CLASS:
        case CKA_CERTIFICATE_TYPE:
        case CKA_KEY_TYPE:
        case CKA_MODULUS_BITS:
        case CKA_PRIME_BITS:
        case CKA_SUB_PRIME_BITS:
        case CKA_VALUE_BITS:
        case CKA_VALUE_LEN:
        case CKA_KEY_GEN_MECHANISM:
        case CKA_HW_FEATURE_TYPE:
            return true;
        default:
            return type == P11Vendor(kP11VendorKeyBits);
    }
}

bool P11AttrIsBoolType(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_TOKEN:
        case CKA_PRIVATE:
        case CKA_TRUSTED:
        case CKA_SENSITIVE:
        case CKA_ENCRYPT:
        case CKA_DECRYPT:
        case CKA_WRAP:
        case CKA_UNWRAP:
        case CKA_SIGN:
        case CKA_SIGN_RECOVER:
        case CKA_VERIFY:
        case CKA_VERIFY_RECOVER:
        case CKA_DERIVE:
        case CKA_EXTRACTABLE:
        case CKA_LOCAL:
        case CKA_NEVER_EXTRACTABLE:
        case CKA_ALWAYS_SENSITIVE:
        case CKA_MODIFIABLE:
        case CKA_ALWAYS_AUTHENTICATE:
            return true;
        default:
            return false;
    }
}
