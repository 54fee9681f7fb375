#pragma once
// The attributes of one object, newest first.
//
// At most one record per type: setting a type removes its record and puts the new one at the
// front, so the list runs from the most recently set attribute to the oldest, and a lookup
// gives the one record of a type. The list owns its records.
//
// Allocation failures surface as std::bad_alloc; the entry points answer CKR_HOST_MEMORY.

#include <list>

#include "p11/object/P11Attr.h"

// Class and subclass (certificate type or key type) of an object.
struct P11ObjectKind {
    CK_OBJECT_CLASS cls = 0;
    CK_ULONG sub = 0;
    bool hasSub = false;
};

class P11AttrList {
public:
    using Records = std::list<P11Attr>;

    const P11Attr* Find(CK_ATTRIBUTE_TYPE type) const;
    // Replaces the record of the same type and puts `attr` at the front.
    void Update(P11Attr attr);
    void Remove(CK_ATTRIBUTE_TYPE type);
    // A caller's template, entry by entry; stops at the first type not accepted
    // (CKR_ATTRIBUTE_TYPE_INVALID), keeping what was added.
    CK_RV AddTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count);
    // A deep copy of every record of `source`, each put at the front.
    void CopyFrom(const P11AttrList& source);
    // Moves every record of `source` in, in its order; `source` is left empty.
    void Merge(P11AttrList&& source);
    // Removes each record that `reference` holds with the same type and bytes.
    void DropEqual(const P11AttrList& reference);

    // Class from CKA_CLASS, subclass from the last of CKA_CERTIFICATE_TYPE and CKA_KEY_TYPE in
    // list order. CKR_TEMPLATE_INCOMPLETE without a class, CKR_ATTRIBUTE_VALUE_INVALID for a
    // value that is not a number.
    CK_RV GetClass(P11ObjectKind* kind) const;
    // The C_GetObjectSize figure: 24 + value length per record.
    CK_ULONG Size() const;

    // Whether every entry of `tmpl` has a record of equal length and bytes; a null template
    // matches nothing, an empty one everything.
    bool Matches(const CK_ATTRIBUTE* tmpl, CK_ULONG count) const;
    // Whether C_GetAttributeValue may reveal this attribute.
    bool IsExportable(CK_ATTRIBUTE_TYPE type) const;

    // Boolean accessors on the object.
    bool IsToken() const { return FlagOr(CKA_TOKEN, false); }
    bool IsPrivate() const { return FlagOr(CKA_PRIVATE, false); }
    bool IsModifiable() const { return FlagOr(CKA_MODIFIABLE, true); }
    // First byte of the value, 0 when absent.
    uint8_t AttrByte(CK_ATTRIBUTE_TYPE type) const;

    bool Empty() const { return records_.empty(); }
    size_t Count() const { return records_.size(); }
    Records::const_iterator begin() const { return records_.begin(); }
    Records::const_iterator end() const { return records_.end(); }
    Records::iterator begin() { return records_.begin(); }
    Records::iterator end() { return records_.end(); }

private:
    bool FlagOr(CK_ATTRIBUTE_TYPE type, bool absent) const;

    Records records_;
};
