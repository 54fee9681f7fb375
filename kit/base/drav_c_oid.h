#pragma once
// Object identifiers put into the kit's ASN.1 structures from their dotted text.

#include <openssl/asn1.h>
#include <openssl/objects.h>

// Replaces *slot with the identifier of the dotted text; false (slot kept) when the text is not
// one.
inline bool drav_c_setOid(ASN1_OBJECT** slot, const char* oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    if (object == nullptr) {
        return false;
    }
    ASN1_OBJECT_free(*slot);
    *slot = object;
    return true;
}
