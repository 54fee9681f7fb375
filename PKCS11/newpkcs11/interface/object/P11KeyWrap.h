#pragma once
// The plain values of wrapping: what C_WrapKey encrypts, and how C_UnwrapKey turns a
// decrypted value back into the new key's attributes.
//
// RSA private keys travel as PKCS#8 PrivateKeyInfo (P11PrivateKeyDer.h); secret keys as their
// bare CKA_VALUE.

#include <cstddef>

#include "p11/object/P11AttrList.h"

// The plain value of a key. CKR_KEY_NOT_WRAPPABLE for classes and key types that cannot be
// wrapped or a secret key without a value; CKR_FUNCTION_FAILED for an RSA key that lacks one
// of its eight values.
CK_RV P11WrapKeyData(const P11AttrList& key, P11Bytes* data);

// Sets the key material of a new key (built from its unwrap template) from the decrypted
// value; the secret key's value is taken from the end of `value` when `fromEnd` is set. The
// key is marked as not generated on the token and as neither always sensitive nor never
// extractable, while CKA_SENSITIVE and CKA_EXTRACTABLE stay as the template (or the class
// defaults) gave them. CKR_WRAPPED_KEY_INVALID for a value that does not fit the key type.
CK_RV P11UnwrapKeyValue(P11AttrList* key, CK_OBJECT_CLASS cls, CK_KEY_TYPE keyType,
                        const uint8_t* value, size_t length, bool fromEnd);
