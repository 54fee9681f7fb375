#pragma once
// Class rules of objects: defaults of a new object, which attribute a template may carry in
// which mode, and which attributes a template must carry.
//
// Known classes: data, certificate, public, private and secret key; certificates of vendor
// types, hardware features, domain parameters and vendor classes get the rules common to all
// objects. Key types: RSA, EC and SM2 for public and private keys; generic secret, DES, DES2,
// DES3, AES and the two vendor ciphers for secret keys. Any other key type, and any other
// class, is CKR_ATTRIBUTE_VALUE_INVALID.

#include "p11/object/P11AttrList.h"

// Adds the defaults of the class (later records replace earlier ones of the same type).
CK_RV P11ClassSetDefaults(P11AttrList* list, const P11ObjectKind& kind, P11Mode mode);
// Checks every record of a caller's list in this mode; the first refusal is returned. Numeric
// key values lose their leading zero bytes, and clearing CKA_EXTRACTABLE adds
// CKA_NEVER_EXTRACTABLE false.
CK_RV P11ClassValidate(P11AttrList* list, const P11ObjectKind& kind, P11Mode mode);
// CKR_TEMPLATE_INCOMPLETE when an attribute the class needs in this mode is missing.
CK_RV P11ClassCheckRequired(const P11AttrList& list, const P11ObjectKind& kind, P11Mode mode);
// Class and subclass of a caller's template for C_CreateObject: CKA_CLASS is required, a
// certificate without a type is X.509, a data object needs no subclass, any other class does.
CK_RV P11ClassFromTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, P11ObjectKind* kind);
