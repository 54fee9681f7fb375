// Attributes a caller's template must carry, per class, key type and mode.

#include <cstring>
#include <vector>

#include "p11/object/P11Class.h"
#include "p11/object/P11KeyFamily.h"
#include "p11/types/P11VendorIds.h"

namespace {

// One attribute with the modes that demand it, a bit mask of P11Mode values joined with |.
struct Need {
    CK_ATTRIBUTE_TYPE type;
    uint32_t modes;
};

// All bits are set, so the mask test succeeds for any mode that has a bit.
constexpr uint32_t kEvery = 0xFFFFFFFF;

std::vector<Need> Needs(const P11ObjectKind& kind, P11KeyFamily family) {
    // Outside create the caller may leave the class out, since kind gives it.
    std::vector<Need> needs{{CKA_CLASS, kP11ModeCreate}};
    if (kind.cls == CKO_CERTIFICATE && kind.sub == CKC_X_509) {
        needs.insert(needs.end(), {{CKA_SUBJECT, kEvery}, {CKA_VALUE, kEvery}});
    }
    if (family == P11KeyFamily::kNone) {
        return needs;
    }
    needs.push_back({CKA_KEY_TYPE, kP11ModeCreate});
    if (kind.cls == CKO_PUBLIC_KEY) {
        if (family == P11KeyFamily::kRsa) {
            // Key generation produces the modulus, so it asks for the length in its place; the
            // public exponent is demanded in both modes.
            needs.insert(needs.end(), {{CKA_MODULUS, kP11ModeCreate},
                                       {CKA_MODULUS_BITS, kP11ModeKeyGen},
                                       {CKA_PUBLIC_EXPONENT, kP11ModeCreate | kP11ModeKeyGen}});
        } else if (family == P11KeyFamily::kEc) {
            // Generation needs the curve in advance but yields the point itself.
            needs.insert(needs.end(), {{CKA_EC_PARAMS, kP11ModeCreate | kP11ModeKeyGen},
                                       {CKA_EC_POINT, kP11ModeCreate}});
        } else {
            needs.insert(needs.end(), {{P11Vendor(kP11VendorEcX), kP11ModeCreate},
                                       {P11Vendor(kP11VendorEcY), kP11ModeCreate}});
        }
    } else if (kind.cls == CKO_PRIVATE_KEY) {
        if (family == P11KeyFamily::kRsa) {
            // All eight parts are demanded, so the modulus and exponents without the primes are
            // not enough.
            for (CK_ATTRIBUTE_TYPE t :
                 {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                  CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
                needs.push_back({t, kP11ModeCreate});
            }
        } else if (family == P11KeyFamily::kEc) {
            // The private value, as the class rules let a caller give it (the public point
            // is no attribute of an EC private key).
            needs.insert(needs.end(),
                         {{CKA_EC_PARAMS, kP11ModeCreate}, {CKA_VALUE, kP11ModeCreate}});
        } else {
            needs.push_back({P11Vendor(kP11VendorEcD), kP11ModeCreate});
        }
    } else {
        needs.push_back({CKA_VALUE, kP11ModeCreate});
    }
    return needs;
}

}  // namespace

CK_RV P11ClassCheckRequired(const P11AttrList& list, const P11ObjectKind& kind, P11Mode mode) {
    if (!P11ClassKnown(kind)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const P11KeyFamily family = P11KeyFamilyOf(kind);
    // The length of a generic secret comes from its value when it is created.
    if (family == P11KeyFamily::kGeneric && mode == kP11ModeCreate &&
        list.Find(CKA_VALUE_LEN) != nullptr) {
        // Refused even when the given length agrees with the value.
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    for (const Need& n : Needs(kind, family)) {
        // Presence is tested, not content. Generating an RSA public key picks CKA_MODULUS_BITS and
        // CKA_PUBLIC_EXPONENT by their mode bits and passes over CKA_MODULUS, which has the create
        // bit alone.
        if ((n.modes & mode) != 0 && list.Find(n.type) == nullptr) {
            return CKR_TEMPLATE_INCOMPLETE;
        }
    }
    return CKR_OK;
}

CK_RV P11ClassFromTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, P11ObjectKind* kind) {
    *kind = P11ObjectKind{};
    bool hasClass = false;
    // tmpl is read without a null test, so it may be null only when count is 0.
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = tmpl[i];
        // Certificate type and key type share one field, and a type given twice is written twice,
        // so the last entry wins.
        CK_ULONG* target = nullptr;
        if (a.type == CKA_CLASS) {
            target = &kind->cls;
            hasClass = true;
        } else if (a.type == CKA_CERTIFICATE_TYPE || a.type == CKA_KEY_TYPE) {
            target = &kind->sub;
            kind->hasSub = true;
        } else {
            continue;
        }
        if (a.pValue == nullptr || a.ulValueLen != sizeof(CK_ULONG)) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        // Copied bytewise because the caller's pointer need not be aligned for a CK_ULONG.
        std::memcpy(target, a.pValue, sizeof(CK_ULONG));
    }
    if (!hasClass) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (!kind->hasSub) {
        if (kind->cls == CKO_CERTIFICATE) {
            kind->sub = CKC_X_509;
            kind->hasSub = true;
        } else if (kind->cls != CKO_DATA) {
            return CKR_TEMPLATE_INCOMPLETE;
        }
    }
    return CKR_OK;
}
