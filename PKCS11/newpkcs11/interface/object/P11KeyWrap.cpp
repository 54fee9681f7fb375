/*
 * Converts keys to the plain bytes that get wrapped and back again. P11WrapKeyData picks the
 * encoding by class and key type; P11UnwrapKeyValue hands the bytes to a secret-key or private-key
 * helper and then sets the origin flags. Both helpers check or decode the whole value before they
 * update the key, so an error code means that its attributes were not touched.
 */
#include "p11/object/P11KeyWrap.h"

#include "p11/object/P11PrivateKeyDer.h"
#include "p11/types/P11VendorIds.h"

namespace {

bool WrappableSecret(CK_KEY_TYPE t) {
    return t == CKK_GENERIC_SECRET || t == CKK_AES || t == CKK_DES || t == CKK_CDMF ||
           t == CKK_DES3 || t == P11Vendor(kP11VendorKeySym16) ||
           t == P11Vendor(kP11VendorKeySym32);
}

// For these types the key length comes from the template or the data. The range takes in the CAST
// types as well as RC5, whose numbers are consecutive.
bool VariableLengthSecret(CK_KEY_TYPE t) {
    return t == CKK_GENERIC_SECRET || t == CKK_RC2 || t == CKK_RC4 ||
           (t >= CKK_CAST && t <= CKK_RC5);
}

// CKA_VALUE_LEN of the template, 0 when absent; false when it is not a number.
bool TemplateValueLen(const P11AttrList& key, CK_ULONG* n) {
    *n = 0;
    const P11Attr* a = key.Find(CKA_VALUE_LEN);
    return a == nullptr || a->GetUlong(n);
}

// How many bytes of the plain value make the secret key, or an error.
CK_RV SecretLength(const P11AttrList& key, CK_KEY_TYPE t, size_t plain, size_t* n) {
    CK_ULONG given = 0;
    if (!TemplateValueLen(key, &given)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (VariableLengthSecret(t)) {
        // A template may ask for fewer bytes than were decrypted, but not for more. With 20 plain
        // bytes, a length of 16 gives 16, and an absent or zero length gives all 20.
        if (given > plain) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        *n = given != 0 ? given : plain;
        return CKR_OK;
    }
    size_t fixed = 0;
    if (t == CKK_DES || t == CKK_CDMF) {
        fixed = 8;
    } else if (t == CKK_DES3) {
        fixed = 24;
    } else if (t == CKK_AES) {
        // The presence test is separate because TemplateValueLen reports 0 for an absent length.
        // AES has three possible sizes and the plain value may be longer than the key, so the size
        // cannot be inferred.
        if (key.Find(CKA_VALUE_LEN) == nullptr) {
            return CKR_TEMPLATE_INCOMPLETE;
        }
        if (given != 16 && given != 24 && given != 32) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        fixed = given;
    } else if (t == P11Vendor(kP11VendorKeySym16) || t == P11Vendor(kP11VendorKeySym32)) {
        fixed = t == P11Vendor(kP11VendorKeySym16) ? 16 : 32;
        // The length is optional here, but when given it has to agree with the one the key type
        // implies.
        if (given != 0 && given != fixed) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
    } else {
        return CKR_WRAPPED_KEY_INVALID;
    }
    // Only a shortage is an error; surplus bytes are cut off in UnwrapSecretKey.
    if (plain < fixed) {
        return CKR_WRAPPED_KEY_INVALID;
    }
    *n = fixed;
    return CKR_OK;
}

CK_RV UnwrapSecretKey(P11AttrList* key, CK_KEY_TYPE t, const uint8_t* value, size_t length,
                      bool fromEnd) {
    size_t n = 0;
    const CK_RV rv = SecretLength(*key, t, length, &n);
    if (rv != CKR_OK) {
        return rv;
    }
    if (VariableLengthSecret(t)) {
        CK_ULONG given = 0;
        TemplateValueLen(*key, &given);
        // They differ only when the template gave no length or zero; the length actually used is
        // then recorded, so that CKA_VALUE_LEN agrees with CKA_VALUE.
        if (given != n) {
            key->Update(P11Attr::Ulong(CKA_VALUE_LEN, n));
        }
    }
    // SecretLength never gives n above length, so the offset cannot wrap. For a 24-byte key at the
    // end of 128 bytes it is 104.
    key->Update(P11Attr(CKA_VALUE, fromEnd ? value + (length - n) : value, n));
    return CKR_OK;
}

CK_RV UnwrapPrivateKey(P11AttrList* key, CK_KEY_TYPE t, const uint8_t* value, size_t length) {
    if (t != CKK_RSA) {
        return CKR_WRAPPED_KEY_INVALID;
    }
    // Two layers are opened in turn: the PrivateKeyInfo gives the encoded RSA key, which in turn
    // gives the attributes. P11WrapKeyData builds them in the opposite order.
    P11Bytes rsaKey;
    CK_RV rv = P11BerDecodePrivateKeyInfo(value, length, &rsaKey);
    std::vector<P11Attr> values;
    if (rv == CKR_OK) {
        rv = P11BerDecodeRsaPrivateKey(rsaKey.data(), rsaKey.size(), &values);
    }
    if (rv != CKR_OK) {
        return rv;
    }
    for (P11Attr& a : values) {
        key->Update(std::move(a));
    }
    return CKR_OK;
}

}  // namespace

CK_RV P11WrapKeyData(const P11AttrList& key, P11Bytes* data) {
    P11ObjectKind kind;
    if (key.GetClass(&kind) != CKR_OK) {
        return CKR_KEY_NOT_WRAPPABLE;
    }
    if (kind.cls == CKO_PRIVATE_KEY) {
        if (!kind.hasSub || kind.sub != CKK_RSA) {
            return CKR_KEY_NOT_WRAPPABLE;
        }
        P11Bytes rsaKey;
        const CK_RV rv = P11BerEncodeRsaPrivateKey(key, &rsaKey);
        return rv == CKR_OK ? P11BerEncodePrivateKeyInfo(rsaKey, data) : rv;
    }
    if (kind.cls != CKO_SECRET_KEY || !kind.hasSub || !WrappableSecret(kind.sub)) {
        return CKR_KEY_NOT_WRAPPABLE;
    }
    const P11Attr* value = key.Find(CKA_VALUE);
    // A secret key without CKA_VALUE has nothing to encrypt, so it is refused rather than wrapped
    // as an empty value.
    if (value == nullptr) {
        return CKR_KEY_NOT_WRAPPABLE;
    }
    data->assign(value->Value().begin(), value->Value().end());
    return CKR_OK;
}

CK_RV P11UnwrapKeyValue(P11AttrList* key, CK_OBJECT_CLASS cls, CK_KEY_TYPE keyType,
                        const uint8_t* value, size_t length, bool fromEnd) {
    if (value == nullptr && length != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    // This code stands for classes that are neither private nor secret keys.
    CK_RV rv = CKR_WRAPPED_KEY_INVALID;
    if (cls == CKO_PRIVATE_KEY) {
        rv = UnwrapPrivateKey(key, keyType, value, length);
    } else if (cls == CKO_SECRET_KEY) {
        rv = UnwrapSecretKey(key, keyType, value, length, fromEnd);
    }
    if (rv != CKR_OK) {
        return rv;
    }
    // Set last, so that these values replace whatever the template or defaults put in the list.
    key->Update(P11Attr::Bool(CKA_LOCAL, false));
    key->Update(P11Attr::Bool(CKA_ALWAYS_SENSITIVE, false));
    key->Update(P11Attr::Bool(CKA_NEVER_EXTRACTABLE, false));
    return CKR_OK;
}
