// Defaults of a new object, added group by group: common, class, key type.

#include "p11/object/P11Class.h"
#include "p11/object/P11KeyFamily.h"
#include "p11/types/P11VendorIds.h"

namespace {

void Flags(P11AttrList* list, std::initializer_list<std::pair<CK_ATTRIBUTE_TYPE, bool>> flags) {
    for (const auto& f : flags) {
        list->Update(P11Attr::Bool(f.first, f.second));
    }
}

// An empty record is found by Find where a missing one is not. P11ClassCheckRequired tests
// presence alone, so on a list that already holds these defaults it would take an empty value as
// given.
void Empties(P11AttrList* list, std::initializer_list<CK_ATTRIBUTE_TYPE> types) {
    for (CK_ATTRIBUTE_TYPE t : types) {
        list->Update(P11Attr::Empty(t));
    }
}

// The last branch takes any family but RSA and EC as SM2, which relies on P11ClassSetDefaults
// having turned unknown kinds away.
void PublicKey(P11AttrList* list, P11KeyFamily family, P11Mode mode) {
    list->Update(P11Attr::Ulong(CKA_CLASS, CKO_PUBLIC_KEY));
    Empties(list, {CKA_SUBJECT});
    Flags(list,
          {{CKA_ENCRYPT, false}, {CKA_VERIFY, true}, {CKA_VERIFY_RECOVER, true}, {CKA_WRAP, true}});
    if (family == P11KeyFamily::kRsa) {
        list->Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_RSA));
        // The modulus length is an input of key generation; P11ClassValidate refuses it in the
        // other modes.
        if (mode == kP11ModeKeyGen) {
            list->Update(P11Attr::Ulong(CKA_MODULUS_BITS, 0));
        }
    } else if (family == P11KeyFamily::kEc) {
        list->Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_EC));
        Empties(list, {CKA_EC_PARAMS, CKA_EC_POINT});
    } else {
        list->Update(P11Attr::Ulong(CKA_KEY_TYPE, P11Vendor(kP11VendorKeySm2)));
        // Outside create the coordinates get no record here, unlike the EC point above, which gets
        // an empty one in any mode.
        if (mode == kP11ModeCreate) {
            Empties(list, {P11Vendor(kP11VendorEcX), P11Vendor(kP11VendorEcY)});
        }
    }
}

void PrivateKey(P11AttrList* list, P11KeyFamily family, P11Mode mode) {
    list->Update(P11Attr::Ulong(CKA_CLASS, CKO_PRIVATE_KEY));
    Empties(list, {CKA_SUBJECT});
    Flags(list, {{CKA_SENSITIVE, false},
                 {CKA_DECRYPT, false},
                 {CKA_SIGN, true},
                 {CKA_SIGN_RECOVER, true},
                 {CKA_UNWRAP, true},
                 {CKA_EXTRACTABLE, true},
                 {CKA_NEVER_EXTRACTABLE, false},
                 {CKA_ALWAYS_SENSITIVE, false},
                 {CKA_ALWAYS_AUTHENTICATE, false}});
    if (family == P11KeyFamily::kRsa) {
        list->Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_RSA));
        // The primes, CRT exponents and coefficient get no empty record, so they stay absent until
        // something sets them.
        Empties(list, {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT});
        // Replaces the false that the common group has already set, so an RSA private key starts
        // as private.
        Flags(list, {{CKA_PRIVATE, true}});
    } else if (family == P11KeyFamily::kEc) {
        list->Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_EC));
        Empties(list, {CKA_EC_PARAMS, CKA_VALUE});
    } else {
        list->Update(P11Attr::Ulong(CKA_KEY_TYPE, P11Vendor(kP11VendorKeySm2)));
        if (mode == kP11ModeCreate) {
            Empties(list, {P11Vendor(kP11VendorEcD)});
        }
    }
}

void SecretKey(P11AttrList* list, const P11ObjectKind& kind, P11KeyFamily family) {
    list->Update(P11Attr::Ulong(CKA_CLASS, CKO_SECRET_KEY));
    Flags(list, {{CKA_SENSITIVE, false},
                 {CKA_ENCRYPT, true},
                 {CKA_DECRYPT, true},
                 {CKA_SIGN, true},
                 {CKA_VERIFY, true},
                 {CKA_WRAP, true},
                 {CKA_UNWRAP, true},
                 {CKA_EXTRACTABLE, true},
                 {CKA_NEVER_EXTRACTABLE, false},
                 {CKA_ALWAYS_SENSITIVE, false}});
    // Taken from the kind because one function serves all secret key types, where the other two
    // name a constant per family.
    list->Update(P11Attr::Ulong(CKA_KEY_TYPE, kind.sub));
    Empties(list, {CKA_VALUE});
    if (family == P11KeyFamily::kGeneric) {
        list->Update(P11Attr::Ulong(CKA_VALUE_LEN, 0));
    }
}

}  // namespace

CK_RV P11ClassSetDefaults(P11AttrList* list, const P11ObjectKind& kind, P11Mode mode) {
    // Checked before the first Update, so a refused kind leaves the list as it was.
    if (!P11ClassKnown(kind)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const P11KeyFamily family = P11KeyFamilyOf(kind);
    Flags(list, {{CKA_TOKEN, false}, {CKA_PRIVATE, false}, {CKA_MODIFIABLE, true}});
    Empties(list, {CKA_LABEL});
    // Kinds with no rules of their own stop here, with three flags and an empty label added.
    if (P11ClassCommonOnly(kind)) {
        return CKR_OK;
    }
    if (kind.cls == CKO_DATA) {
        list->Update(P11Attr::Ulong(CKA_CLASS, CKO_DATA));
        Empties(list, {CKA_APPLICATION, CKA_VALUE});
        return CKR_OK;
    }
    if (kind.cls == CKO_CERTIFICATE) {
        Empties(list, {CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER});
        list->Update(P11Attr::Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509));
        return CKR_OK;
    }
    // Shared by the three key classes and set before their own groups, whose values would replace
    // these for the same type.
    Empties(list, {CKA_ID, CKA_START_DATE, CKA_END_DATE});
    Flags(list, {{CKA_DERIVE, false}, {CKA_LOCAL, false}});
    if (kind.cls == CKO_PUBLIC_KEY) {
        PublicKey(list, family, mode);
    } else if (kind.cls == CKO_PRIVATE_KEY) {
        PrivateKey(list, family, mode);
    } else {
        SecretKey(list, kind, family);
    }
    return CKR_OK;
}
