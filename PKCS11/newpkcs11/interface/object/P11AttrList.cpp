/*
 * Holds an object's attributes in a linked list and answers questions about them: class and
 * subclass, match with a template, size, and whether a value may be revealed. Records added here
 * pass through Update, which removes the old record of the type before it puts the new one at the
 * front; the one-record rule that Remove counts on rests on this. Lookups walk from the front and
 * compare types.
 */
#include "p11/object/P11AttrList.h"

#include <algorithm>
#include <cstring>

#include "p11/types/P11VendorIds.h"

// The pointer goes stale once this type is updated or removed; changes to other types leave it
// valid, as std::list nodes do not move.
const P11Attr* P11AttrList::Find(CK_ATTRIBUTE_TYPE type) const {
    for (const P11Attr& a : records_) {
        if (a.Type() == type) {
            return &a;
        }
    }
    return nullptr;
}

void P11AttrList::Update(P11Attr attr) {
    Remove(attr.Type());
    records_.push_front(std::move(attr));
}

void P11AttrList::Remove(CK_ATTRIBUTE_TYPE type) {
    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [type](const P11Attr& a) { return a.Type() == type; });
    if (it != records_.end()) {
        records_.erase(it);
    }
}

CK_RV P11AttrList::AddTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    if (tmpl == nullptr && count != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        if (!P11AttrTypeValid(tmpl[i].type)) {
            return CKR_ATTRIBUTE_TYPE_INVALID;
        }
        // A null value is accepted with length 0 and gives an empty record; a Boolean type has to
        // be one CK_BBOOL, so an empty one is refused.
        if ((tmpl[i].pValue == nullptr && tmpl[i].ulValueLen != 0) ||
            (P11AttrIsBoolType(tmpl[i].type) && tmpl[i].ulValueLen != sizeof(CK_BBOOL))) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        Update(P11Attr(tmpl[i].type, tmpl[i].pValue, tmpl[i].ulValueLen));
    }
    return CKR_OK;
}

void P11AttrList::CopyFrom(const P11AttrList& source) {
    // source must be another list, because Update would erase the record the loop stands on. Its
    // records A, B end up as B, A at the front.
    for (const P11Attr& a : source.records_) {
        Update(a);
    }
}

void P11AttrList::Merge(P11AttrList&& source) {
    while (!source.records_.empty()) {
        P11Attr a = std::move(source.records_.front());
        source.records_.pop_front();
        Update(std::move(a));
    }
}

void P11AttrList::DropEqual(const P11AttrList& reference) {
    records_.remove_if([&reference](const P11Attr& a) {
        const P11Attr* r = reference.Find(a.Type());
        return r != nullptr && r->Equals(a);
    });
}

CK_RV P11AttrList::GetClass(P11ObjectKind* kind) const {
    *kind = P11ObjectKind{};
    bool found = false;
    for (const P11Attr& a : records_) {
        CK_ULONG* target = nullptr;
        if (a.Type() == CKA_CLASS) {
            target = &kind->cls;
            found = true;
        } else if (a.Type() == CKA_CERTIFICATE_TYPE || a.Type() == CKA_KEY_TYPE) {
            target = &kind->sub;
            kind->hasSub = true;
        } else {
            continue;
        }
        if (!a.GetUlong(target)) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
    }
    return found ? CKR_OK : CKR_TEMPLATE_INCOMPLETE;
}

CK_ULONG P11AttrList::Size() const {
    CK_ULONG size = 0;
    for (const P11Attr& a : records_) {
        // Values of 8 and 1 bytes give 24 + 8 + 24 + 1 = 57 with a CK_ATTRIBUTE of 24 bytes.
        size += sizeof(CK_ATTRIBUTE) + a.Length();
    }
    return size;
}

bool P11AttrList::Matches(const CK_ATTRIBUTE* tmpl, CK_ULONG count) const {
    if (tmpl == nullptr) {
        return false;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        const P11Attr* a = Find(tmpl[i].type);
        if (a == nullptr || a->Length() != tmpl[i].ulValueLen) {
            return false;
        }
        if (a->Length() != 0 && (tmpl[i].pValue == nullptr ||
                                 std::memcmp(a->Data(), tmpl[i].pValue, a->Length()) != 0)) {
            return false;
        }
    }
    return true;
}

bool P11AttrList::IsExportable(CK_ATTRIBUTE_TYPE type) const {
    P11ObjectKind kind;
    if (GetClass(&kind) != CKR_OK || (kind.cls != CKO_PRIVATE_KEY && kind.cls != CKO_SECRET_KEY)) {
        return true;
    }
    const P11Attr* sensitive = Find(CKA_SENSITIVE);
    // Without the flag the answer is no for all types, not just for the secret ones.
    if (sensitive == nullptr) {
        return false;
    }
    // A key's secret values leave the token neither when it is sensitive nor when it may not
    // be extracted; a key that does not say is extractable.
    const P11Attr* extractable = Find(CKA_EXTRACTABLE);
    if (sensitive->FirstByte() == 0 && (extractable == nullptr || extractable->FirstByte() != 0)) {
        return true;
    }
    if (kind.cls == CKO_SECRET_KEY) {
        return type != CKA_VALUE;
    }
    if (kind.sub == CKK_RSA) {
        // The PKCS#11 codes of the private exponent, primes, CRT exponents and coefficient run
        // without a gap from 0x123 to 0x128, so the modulus (0x120) and public exponent (0x122)
        // stay readable.
        return type < CKA_PRIVATE_EXPONENT || type > CKA_COEFFICIENT;
    }
    // The private value of every other key type (EC, SM2) is withheld as well.
    return type != CKA_VALUE && type != P11Vendor(kP11VendorEcD);
}

uint8_t P11AttrList::AttrByte(CK_ATTRIBUTE_TYPE type) const {
    const P11Attr* a = Find(type);
    // An absent attribute and one whose first byte is 0 look the same here; FlagOr lets its caller
    // choose the answer for an absent one.
    return a == nullptr ? 0 : a->FirstByte();
}

bool P11AttrList::FlagOr(CK_ATTRIBUTE_TYPE type, bool absent) const {
    const P11Attr* a = Find(type);
    return a == nullptr ? absent : a->FirstByte() != 0;
}
