/*
 * Sorts an object's class and key type into the families that the class rules work with.
 * P11KeyFamilyOf keeps non-key classes (kNone) apart from unsupported key types (kUnknown), and
 * P11ClassKnown builds on it once data, certificates and common-only classes are accepted.
 */
#include "p11/object/P11KeyFamily.h"

#include "p11/types/P11VendorIds.h"

bool P11IsKeyClass(CK_OBJECT_CLASS cls) {
    return cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY;
}

P11KeyFamily P11KeyFamilyOf(const P11ObjectKind& kind) {
    if (!P11IsKeyClass(kind.cls)) {
        return P11KeyFamily::kNone;
    }
    const CK_ULONG t = kind.sub;
    // Public and private keys share one set of types: CKK_AES on a private key gives kUnknown, as
    // CKK_RSA on a secret key does.
    if (kind.cls != CKO_SECRET_KEY) {
        if (t == CKK_RSA) {
            return P11KeyFamily::kRsa;
        }
        if (t == CKK_EC) {
            return P11KeyFamily::kEc;
        }
        return t == P11Vendor(kP11VendorKeySm2) ? P11KeyFamily::kSm2 : P11KeyFamily::kUnknown;
    }
    switch (t) {
        case CKK_GENERIC_SECRET:
            return P11KeyFamily::kGeneric;
        case CKK_DES:
            return P11KeyFamily::kDes;
        case CKK_DES2:
            return P11KeyFamily::kDes2;
        case CKK_DES3:
            return P11KeyFamily::kDes3;
        case CKK_AES:
            return P11KeyFamily::kAes;
        default:
            break;
    }
    if (t == P11Vendor(kP11VendorKeySym16)) {
        return P11KeyFamily::kSym16;
    }
    return t == P11Vendor(kP11VendorKeySym32) ? P11KeyFamily::kSym32 : P11KeyFamily::kUnknown;
}

bool P11ClassCommonOnly(const P11ObjectKind& kind) {
    // The sub value is a certificate type here and a key type in P11KeyFamilyOf, so the class must
    // be tested along with it.
    return kind.cls == CKO_HW_FEATURE || kind.cls == CKO_DOMAIN_PARAMETERS ||
           kind.cls >= CKO_VENDOR_DEFINED || (kind.cls == CKO_CERTIFICATE && kind.sub != CKC_X_509);
}

bool P11ClassKnown(const P11ObjectKind& kind) {
    if (kind.cls == CKO_DATA || kind.cls == CKO_CERTIFICATE || P11ClassCommonOnly(kind)) {
        return true;
    }
    // A class that is neither a key nor accepted above yields kNone and is refused like an
    // unsupported key type.
    const P11KeyFamily family = P11KeyFamilyOf(kind);
    return family != P11KeyFamily::kNone && family != P11KeyFamily::kUnknown;
}
