// Which attribute a caller may set in which mode. Each record goes to the most specific rule
// that names its type (key type, then class, then keys in general); a type no rule names ends
// at the rule common to all objects.

#include <optional>
#include <vector>

#include "p11/object/P11Class.h"
#include "p11/object/P11KeyFamily.h"
#include "p11/types/P11VendorIds.h"

namespace {

using Verdict = std::optional<CK_RV>;  // empty: the rule does not name the type

constexpr uint32_t kAnyMode = 0xFFFFFFFF;

// Allowed in the modes of `allowed`, CKR_ATTRIBUTE_READ_ONLY in the others.
CK_RV In(P11Mode mode, uint32_t allowed) {
    // A mode is one bit: kP11ModeModify against create and key generation gives 0, so
    // CKR_ATTRIBUTE_READ_ONLY.
    return (mode & allowed) != 0 ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY;
}

bool IsVendor(CK_ATTRIBUTE_TYPE type, P11VendorId id) {
    return type == P11Vendor(id);
}

// What validating changes besides refusing: trimmed values, and records to add afterwards
// (added after the walk, so that no caller record is skipped).
struct Walk {
    // Points at the record inside the caller's list, so a trim changes that list directly.
    P11Attr* attr;
    P11Mode mode;
    std::vector<P11Attr>* additions;
};

CK_RV Trimmed(const Walk& w, uint32_t allowed) {
    const CK_RV rv = In(w.mode, allowed);
    // A refused record keeps its bytes; an accepted 00 01 00 01 becomes 01 00 01.
    if (rv == CKR_OK) {
        w.attr->TrimLeadingZeros();
    }
    return rv;
}

// A 32-byte SM2 coordinate or scalar, create only.
CK_RV Sm2Value(const Walk& w) {
    if (w.mode != kP11ModeCreate) {
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    // Measured before the trim: one 00 followed by 31 bytes that start with another value passes
    // and is then kept as 31 bytes. A second validation of the same list would refuse that value,
    // so validate a list once.
    if (w.attr->Length() != 32) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    w.attr->TrimLeadingZeros();
    return CKR_OK;
}

// The vendor attributes of SM2 keys: the curve name, the key size (256 only) and the key
// values (create only); `withPrivate` adds the private scalar.
Verdict Sm2(const Walk& w, bool withPrivate) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (IsVendor(t, kP11VendorCurve)) {
        return CKR_OK;
    }
    if (IsVendor(t, kP11VendorKeyBits)) {
        CK_ULONG bits = 0;
        return w.attr->GetUlong(&bits) && bits == 256 ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (IsVendor(t, kP11VendorEcX) || IsVendor(t, kP11VendorEcY) ||
        (withPrivate && IsVendor(t, kP11VendorEcD))) {
        return Sm2Value(w);
    }
    return std::nullopt;
}

CK_RV Common(const Walk& w) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (t == CKA_CLASS) {
        return In(w.mode, kP11ModeCreate | kP11ModeKeyGen | kP11ModeDerive | kP11ModeUnwrap);
    }
    if (t == CKA_TOKEN || t == CKA_PRIVATE || t == CKA_MODIFIABLE) {
        // Any mode but modify: an existing object keeps these three as they are.
        return In(w.mode, kAnyMode & ~kP11ModeModify);
    }
    // Types from 0x80000000 up form the PKCS#11 vendor range and pass with any value. CKA_VALUE is
    // named for kinds without a rule for it, such as vendor certificates.
    if (t == CKA_LABEL || t == CKA_VALUE || t > 0x7FFFFFFF) {
        return CKR_OK;
    }
    // A standard type that no rule claimed does not belong to this class at all, which differs
    // from a known type in the wrong mode (CKR_ATTRIBUTE_READ_ONLY).
    return CKR_TEMPLATE_INCONSISTENT;
}

Verdict Data(const Walk& w) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (t == CKA_APPLICATION || t == CKA_VALUE || t == CKA_OBJECT_ID) {
        return CKR_OK;
    }
    return std::nullopt;
}

Verdict Certificate(const Walk& w, const P11ObjectKind& kind) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (t == CKA_CERTIFICATE_TYPE) {
        if (w.mode != kP11ModeCreate) {
            return CKR_ATTRIBUTE_READ_ONLY;
        }
        // X.509 and vendor types pass; the numbers between them, such as the attribute certificate
        // and WTLS types of PKCS#11, are refused.
        CK_ULONG type = 0;
        const bool ok =
            w.attr->GetUlong(&type) && (type == CKC_X_509 || type >= CKC_VENDOR_DEFINED);
        return ok ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (kind.sub != CKC_X_509) {
        return std::nullopt;
    }
    if (t == CKA_SUBJECT || t == CKA_VALUE) {
        // What the certificate itself says stays fixed after create; the issuer, serial number and
        // ID below may be set in any mode.
        return In(w.mode, kP11ModeCreate);
    }
    if (t == CKA_ISSUER || t == CKA_SERIAL_NUMBER || t == CKA_ID) {
        return CKR_OK;
    }
    return std::nullopt;
}

Verdict AnyKey(const Walk& w) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (t == CKA_KEY_TYPE) {
        return In(w.mode, kP11ModeCreate | kP11ModeKeyGen | kP11ModeDerive | kP11ModeUnwrap);
    }
    if (t == CKA_LOCAL) {
        // Refused in any mode; P11ClassSetDefaults gives it a value of false to begin with.
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    if (t == CKA_ID || t == CKA_DERIVE || t == CKA_START_DATE || t == CKA_END_DATE) {
        return CKR_OK;
    }
    return std::nullopt;
}

Verdict PublicKey(const Walk& w, P11KeyFamily family) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (family == P11KeyFamily::kRsa) {
        if (t == CKA_MODULUS) {
            return Trimmed(w, kP11ModeCreate);
        }
        if (t == CKA_PUBLIC_EXPONENT) {
            return Trimmed(w, kP11ModeCreate | kP11ModeKeyGen);
        }
        if (t == CKA_MODULUS_BITS) {
            if (w.mode != kP11ModeKeyGen) {
                return CKR_ATTRIBUTE_READ_ONLY;
            }
            // 2048 passes; 1028 fails as it is no multiple of 8, and 512 and 8192 lie outside the
            // range.
            CK_ULONG bits = 0;
            const bool ok =
                w.attr->GetUlong(&bits) && bits >= 1024 && bits <= 4096 && bits % 8 == 0;
            return ok ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
        }
    } else if (family == P11KeyFamily::kEc) {
        if (t == CKA_EC_PARAMS) {
            return In(w.mode, kP11ModeCreate | kP11ModeKeyGen);
        }
        if (t == CKA_EC_POINT) {
            return In(w.mode, kP11ModeCreate);
        }
    } else if (family == P11KeyFamily::kSm2) {
        // Tests whether a verdict is present, not what it says: CKR_OK is 0 yet counts as present,
        // and a refusal ends the search as well.
        if (Verdict v = Sm2(w, false)) {
            return v;
        }
    }
    if (t == CKA_SUBJECT || t == CKA_ENCRYPT || t == CKA_WRAP || t == CKA_VERIFY ||
        t == CKA_VERIFY_RECOVER) {
        return CKR_OK;
    }
    return std::nullopt;
}

// CKA_SENSITIVE, CKA_EXTRACTABLE and the two flags only the token sets, shared by private and
// secret keys; `fresh` are the modes that make a new key.
Verdict Secrecy(const Walk& w, uint32_t fresh) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (t == CKA_SENSITIVE) {
        // An existing key can be made sensitive but not the reverse: outside the fresh modes
        // CK_TRUE is the one value accepted.
        return (w.mode & fresh) != 0 || w.attr->FirstByte() == CK_TRUE ? CKR_OK
                                                                       : CKR_ATTRIBUTE_READ_ONLY;
    }
    if (t == CKA_EXTRACTABLE) {
        // The opposite direction: taking extractability away is allowed in any mode, granting it
        // needs a fresh one.
        if (w.attr->FirstByte() == 0) {
            w.additions->push_back(P11Attr::Bool(CKA_NEVER_EXTRACTABLE, false));
            return CKR_OK;
        }
        return In(w.mode, fresh);
    }
    if (t == CKA_NEVER_EXTRACTABLE || t == CKA_ALWAYS_SENSITIVE) {
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    return std::nullopt;
}

Verdict PrivateKey(const Walk& w, P11KeyFamily family) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (family == P11KeyFamily::kRsa) {
        // The range covers codes 0x122 to 0x128. CKA_MODULUS_BITS (0x121) lies between it and the
        // modulus, is named by no rule for private keys and ends as CKR_TEMPLATE_INCONSISTENT.
        if (t == CKA_MODULUS || (t >= CKA_PUBLIC_EXPONENT && t <= CKA_COEFFICIENT)) {
            return Trimmed(w, kP11ModeCreate);
        }
    } else if (family == P11KeyFamily::kEc) {
        // Has to be caught here, because Common accepts CKA_VALUE in any mode.
        if (t == CKA_VALUE) {
            return Trimmed(w, kP11ModeCreate);
        }
        if (t == CKA_EC_PARAMS) {
            return In(w.mode, kP11ModeCreate);
        }
    } else if (family == P11KeyFamily::kSm2) {
        if (Verdict v = Sm2(w, true)) {
            return v;
        }
    }
    if (t == CKA_SUBJECT || t == CKA_DECRYPT || t == CKA_UNWRAP || t == CKA_SIGN ||
        t == CKA_SIGN_RECOVER) {
        return CKR_OK;
    }
    // The provider has no login for each use of a key (CKU_CONTEXT_SPECIFIC): a key that asked
    // for one would not get it.
    if (t == CKA_ALWAYS_AUTHENTICATE) {
        return w.attr->FirstByte() == CK_FALSE ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // Derive does not count as making a private key, as it does for secret keys.
    return Secrecy(w, kP11ModeCreate | kP11ModeKeyGen);
}

// Value lengths of the secret key types with a fixed size (0: any).
size_t FixedSecretLength(P11KeyFamily family) {
    switch (family) {
        case P11KeyFamily::kDes:
            return 8;
        case P11KeyFamily::kDes2:
        case P11KeyFamily::kSym16:
            return 16;
        case P11KeyFamily::kDes3:
            return 24;
        case P11KeyFamily::kSym32:
            return 32;
        default:
            return 0;
    }
}

bool AesLength(CK_ULONG n) {
    return n == 16 || n == 24 || n == 32;
}

CK_RV SecretValue(const Walk& w, P11KeyFamily family) {
    if (w.mode != kP11ModeCreate) {
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    const size_t n = w.attr->Length();
    const size_t fixed = FixedSecretLength(family);
    // An AES value of 20 bytes and a DES3 value of 16 are refused; a generic secret passes with
    // any length, even 0.
    const bool ok = family == P11KeyFamily::kAes ? AesLength(n) : (fixed == 0 || n == fixed);
    return ok ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV SecretValueLen(const Walk& w, P11KeyFamily family) {
    const bool fixes =
        (w.mode & (kP11ModeCreate | kP11ModeKeyGen | kP11ModeDerive | kP11ModeUnwrap)) != 0;
    // On create the value itself sets the length, so naming one is refused. In the other modes
    // listed the number is not examined here.
    if (family == P11KeyFamily::kGeneric) {
        return In(w.mode, kP11ModeKeyGen | kP11ModeDerive | kP11ModeUnwrap);
    }
    // Has to stand before the general test, which would give AES the code of the other types.
    if (family == P11KeyFamily::kAes && !fixes) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    if (!fixes) {
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    CK_ULONG n = 0;
    if (!w.attr->GetUlong(&n)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (family == P11KeyFamily::kAes) {
        return AesLength(n) ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
    }
    // For DES3 any number passes, where DES accepts 8 and DES2 accepts 16.
    const size_t fixed = family == P11KeyFamily::kDes3 ? 0 : FixedSecretLength(family);
    return fixed == 0 || n == fixed ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

Verdict SecretKey(const Walk& w, P11KeyFamily family) {
    const CK_ATTRIBUTE_TYPE t = w.attr->Type();
    if (t == CKA_VALUE) {
        return SecretValue(w, family);
    }
    if (t == CKA_VALUE_LEN) {
        return SecretValueLen(w, family);
    }
    if (t == CKA_ENCRYPT || t == CKA_DECRYPT || t == CKA_WRAP || t == CKA_UNWRAP || t == CKA_SIGN ||
        t == CKA_VERIFY) {
        return CKR_OK;
    }
    return Secrecy(w, kP11ModeCreate | kP11ModeKeyGen | kP11ModeDerive);
}

CK_RV Validate(const Walk& w, const P11ObjectKind& kind, P11KeyFamily family) {
    Verdict v;
    if (kind.cls == CKO_DATA) {
        v = Data(w);
    } else if (kind.cls == CKO_CERTIFICATE) {
        v = Certificate(w, kind);
    } else if (family != P11KeyFamily::kNone) {
        if (kind.cls == CKO_PUBLIC_KEY) {
            v = PublicKey(w, family);
        } else if (kind.cls == CKO_PRIVATE_KEY) {
            v = PrivateKey(w, family);
        } else {
            v = SecretKey(w, family);
        }
        // Asked after the class rule, so a class can decide a type before the rule for keys in
        // general does.
        if (!v) {
            v = AnyKey(w);
        }
    }
    return v ? *v : Common(w);
}

}  // namespace

CK_RV P11ClassValidate(P11AttrList* list, const P11ObjectKind& kind, P11Mode mode) {
    if (!P11ClassKnown(kind)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const P11KeyFamily family = P11KeyFamilyOf(kind);
    std::vector<P11Attr> additions;
    // Stops at the first refusal; records visited before it may already be trimmed, and no
    // additions are made.
    for (P11Attr& attr : *list) {
        const CK_RV rv = Validate(Walk{&attr, mode, &additions}, kind, family);
        if (rv != CKR_OK) {
            return rv;
        }
    }
    // Added without passing through Validate, which would refuse CKA_NEVER_EXTRACTABLE as
    // read-only when a caller names it.
    for (P11Attr& a : additions) {
        list->Update(std::move(a));
    }
    return CKR_OK;
}
