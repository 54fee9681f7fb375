#pragma once
// The attribute entries the storage keeps beside token content. Key material and certificate
// values live in the container itself, so the entry of a key or certificate is its blob without
// them; reading the object appends them again from the container.

#include <cstddef>
#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "p11/object/P11AttrBlob.h"

enum class P11StripMode {
    kSecrets = 1,  // certificates and private keys: no CKA_VALUE, no private key values
    kPublic = 2,   // public keys: also no modulus, exponent or point
};

// A copy of the blob without the attributes the mode removes, records in their order.
// CKR_ATTRIBUTE_VALUE_INVALID for a malformed blob.
CK_RV P11BlobStrip(const uint8_t* blob, size_t length, P11StripMode mode, P11Bytes* stripped);

// The public values of a key record appended to a blob: SM2 {X, 32} and {Y, 32}, RSA
// {CKA_MODULUS, key length} and {CKA_PUBLIC_EXPONENT, exponent length}.
void P11BlobAppendPublicKey(const BlkAsymKeyTag& key, P11Bytes* blob);
// Replaces every record of `type` with one record of the value.
CK_RV P11BlobSetAttr(P11Bytes* blob, uint32_t type, const uint8_t* value, size_t length);
// Whether a boolean attribute is present and true.
bool P11BlobFlag(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type);
