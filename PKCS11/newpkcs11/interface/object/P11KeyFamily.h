#pragma once
// The key types the class rules know, with the vendor numbers resolved.

#include "p11/object/P11AttrList.h"

enum class P11KeyFamily {
    kNone,  // not a key class
    kRsa,
    kEc,
    kSm2,
    kGeneric,
    kDes,
    kDes2,
    kDes3,
    kAes,
    kSym16,
    kSym32,
    kUnknown,  // a key class with a key type the rules refuse
};

P11KeyFamily P11KeyFamilyOf(const P11ObjectKind& kind);
bool P11IsKeyClass(CK_OBJECT_CLASS cls);
// Objects that only the rules common to all objects apply to: certificates of other types than
// X.509, hardware features, domain parameters and vendor classes.
bool P11ClassCommonOnly(const P11ObjectKind& kind);
// Whether the class rules know the class and, for keys, the key type.
bool P11ClassKnown(const P11ObjectKind& kind);
