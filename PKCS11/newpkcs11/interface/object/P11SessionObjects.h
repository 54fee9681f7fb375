#pragma once
// Session objects: each session keeps its own objects, numbered 1..0xFFFE, in ascending order.
// Numbers are drawn over every session of the slot, so a handle names one object of the slot
// and a lookup never finds another session's object under it.

#include <memory>
#include <vector>

#include "p11/object/P11AttrList.h"

// The handle of session object n is kP11SessionObjectFlag | n.
constexpr CK_OBJECT_HANDLE kP11SessionObjectFlag = 0x80000000;
constexpr CK_ULONG kP11MaxSessionObject = 0xFFFE;

// Session objects have 8 in the top nibble of their handle, token objects anything else.
inline bool P11IsSessionObjectHandle(CK_OBJECT_HANDLE handle) {
    return ((handle >> 28) & 0xF) == 8;
}

class P11SessionObjects {
public:
    struct Entry {
        CK_ULONG number;
        std::unique_ptr<P11AttrList> attrs;
    };

    // The object with this number, or null.
    P11AttrList* Find(CK_ULONG number) const;
    void Insert(CK_ULONG number, std::unique_ptr<P11AttrList> attrs);
    // False when the number is not in the list.
    bool Remove(CK_ULONG number);
    // Drops the private objects (at logout).
    void DropPrivate();
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;  // ascending by number
};

// The number for a new object of a slot whose sessions hold these lists: one above the
// highest; after 0xFFFE the first gap above the lowest; none left: CKR_SESSION_COUNT.
CK_RV P11NextObjectNumber(const std::vector<P11SessionObjects*>& slotSessions, CK_ULONG* number);
