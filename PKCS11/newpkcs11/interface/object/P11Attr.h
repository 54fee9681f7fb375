#pragma once
// One attribute of an object: its type and its value bytes, owned by the record.
//
// CK_ULONG-valued types hold an 8-byte host-order value, booleans one byte (0 false, anything
// else true), every other type a byte string the object model does not interpret. A record
// whose CK_ULONG value is not exactly 8 bytes cannot be read as a number.

#include <cstddef>

#include "p11/types/KvP11Types.h"
#include "p11/object/P11Bytes.h"

class P11Attr {
public:
    P11Attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t length);
    static P11Attr Bool(CK_ATTRIBUTE_TYPE type, bool value);
    static P11Attr Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    static P11Attr Empty(CK_ATTRIBUTE_TYPE type) { return P11Attr(type, nullptr, 0); }

    CK_ATTRIBUTE_TYPE Type() const { return type_; }
    const uint8_t* Data() const { return value_.data(); }
    size_t Length() const { return value_.size(); }
    const P11Bytes& Value() const { return value_; }
    // First byte, 0 for an empty value.
    uint8_t FirstByte() const { return value_.empty() ? 0 : value_[0]; }
    // False when the value is not an 8-byte number.
    bool GetUlong(CK_ULONG* out) const;
    bool Equals(const P11Attr& other) const;
    // Removes leading zero bytes of a big-endian number in place.
    void TrimLeadingZeros();

private:
    CK_ATTRIBUTE_TYPE type_;
    P11Bytes value_;
};

// Whether a caller may name this type in a template at all. Types beyond 32 bits are refused:
// a stored attribute keeps 32 bits of its type and would read back as another attribute.
bool P11AttrTypeValid(CK_ATTRIBUTE_TYPE type);
// Whether the type's value is a CK_ULONG (stored as 4 bytes in a blob).
bool P11AttrIsUlongType(CK_ATTRIBUTE_TYPE type);
// Whether the type's value is a CK_BBOOL.
bool P11AttrIsBoolType(CK_ATTRIBUTE_TYPE type);
