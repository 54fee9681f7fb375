#pragma once
// What the RSA and SM2 classes read from key objects: key type and class, whether the key lives
// on the token, the RSA modulus length, and the public key as the common library's key record.

#include "crypto/asym/KvAsymKey.h"
#include "p11/types/KvP11Types.h"
#include "p11/object/P11AttrList.h"

// A CK_ULONG attribute; false when absent or not a number.
bool P11KeyUlong(const P11AttrList& key, CK_ATTRIBUTE_TYPE type, CK_ULONG* value);
// Whether a boolean attribute is present and true.
bool P11KeyFlag(const P11AttrList& key, CK_ATTRIBUTE_TYPE type);
// Whether the key's CKA_KEY_TYPE is `type`.
bool P11KeyTypeIs(const P11AttrList& key, CK_KEY_TYPE type);
// Whether the key is a public or private key.
bool P11KeyIsAsymmetric(const P11AttrList& key);

// The modulus length in bytes: of CKA_MODULUS when present and non-empty, else CKA_MODULUS_BITS
// / 8, else 0.
CK_ULONG P11RsaModulusLength(const P11AttrList& key);
// The RSA public key of CKA_MODULUS and CKA_PUBLIC_EXPONENT; false when either is missing or
// too long for the record.
bool P11RsaPublicRecord(const P11AttrList& key, BlkAsymKeyTag* record);
// The SM2 public key of the vendor point attributes (32 bytes each); false without them.
bool P11Sm2PublicRecord(const P11AttrList& key, BlkAsymKeyTag* record);
// A key's identity: its public values as blob records (CKA_MODULUS and CKA_PUBLIC_EXPONENT, or
// the SM2 point), as the token store appends them to a key object (P11BlobAppendPublicKey).
// Empty for a key without them.
P11Bytes P11KeyIdentity(const P11AttrList& key);

// A CK_ULONG entry of a caller's template; where the type appears more than once the last one
// counts.
enum class P11TemplateValue { kAbsent, kFound, kMalformed };
P11TemplateValue P11TemplateUlong(const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                                  CK_ULONG* value);
// Whether a caller's template asks for a session object: CKA_TOKEN given as CK_FALSE (the last
// one counts). Without CKA_TOKEN it does not.
bool P11TemplateAsksSessionObject(const CK_ATTRIBUTE* tmpl, CK_ULONG count);

// The digest mechanism of a hash-and-sign mechanism (MD2 for the MD2 ones, which nothing
// computes), no parameter; CKR_MECHANISM_INVALID for other mechanisms.
CK_RV P11SignDigestMech(CK_MECHANISM_TYPE sign, CK_MECHANISM_TYPE* digest);
