/*
 * Keeps a session's objects in a vector sorted by number and picks numbers for new ones. Insert
 * and Remove share a binary search that relies on the order, while Find simply scans. A number
 * comes from P11NextObjectNumber before Insert, which does not itself look for duplicates.
 */
#include "p11/object/P11SessionObjects.h"

#include <algorithm>

namespace {

// Gives the first entry whose number is not below the one sought: with entries 2 and 5, number 4
// yields the place of 5. Insert puts the new entry there, while Remove must still compare the
// number.
auto Position(std::vector<P11SessionObjects::Entry>& entries, CK_ULONG number) {
    return std::lower_bound(
        entries.begin(), entries.end(), number,
        [](const P11SessionObjects::Entry& e, CK_ULONG n) { return e.number < n; });
}

}  // namespace

P11AttrList* P11SessionObjects::Find(CK_ULONG number) const {
    for (const Entry& e : entries_) {
        if (e.number == number) {
            return e.attrs.get();
        }
    }
    return nullptr;
}

void P11SessionObjects::Insert(CK_ULONG number, std::unique_ptr<P11AttrList> attrs) {
    entries_.insert(Position(entries_, number), Entry{number, std::move(attrs)});
}

bool P11SessionObjects::Remove(CK_ULONG number) {
    const auto it = Position(entries_, number);
    if (it == entries_.end() || it->number != number) {
        return false;
    }
    entries_.erase(it);
    return true;
}

void P11SessionObjects::DropPrivate() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return e.attrs->IsPrivate(); }),
                   entries_.end());
}

CK_RV P11NextObjectNumber(const std::vector<P11SessionObjects*>& slotSessions, CK_ULONG* number) {
    std::vector<CK_ULONG> used;
    for (const P11SessionObjects* s : slotSessions) {
        for (const auto& e : s->Entries()) {
            used.push_back(e.number);
        }
    }
    if (used.empty()) {
        *number = 1;
        return CKR_OK;
    }
    // Each session's list is ordered, but the lists joined together are not.
    std::sort(used.begin(), used.end());
    if (used.back() < kP11MaxSessionObject) {
        *number = used.back() + 1;
        return CKR_OK;
    }
    // With 3, 4, 7 and 0xFFFE in use, the step from 4 to 7 is the first gap, and the result is 5.
    for (size_t i = 0; i + 1 < used.size(); ++i) {
        if (used[i + 1] != used[i] + 1) {
            *number = used[i] + 1;
            return CKR_OK;
        }
    }
    return CKR_SESSION_COUNT;
}
