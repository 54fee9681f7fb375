/*
 * Keeps a singly linked list of untyped item pointers whose ownership and matching rules come from
 * three optional callbacks: copy, free and compare. Insertions build a complete node first and
 * link it afterwards, so a failed allocation leaves the list as it was. Finding, replacing and
 * removing share one matching rule, and removals release the item through the free callback before
 * the node itself. The list can also draw random ids that none of its items carries. No function
 * takes a lock, so callers sharing a list between threads must serialise access themselves.
 */
#include "base/KvList.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "crypto/rand/KvRandom.h"

namespace {

// Random bytes for new ids, drawn from the pool a block at a time (a hash context gets an id for
// every signature; the pool's work per draw is then paid once in sixteen). Per thread, and drawn
// anew in a forked child, whose ids would otherwise repeat its parent's. Handed-out bytes are
// cleared from the block.
class CIdRandom {
public:
    // Requests must not exceed 64 bytes, since a refill provides no more than one block.
    void Take(void* out, uint32_t n) {
        const uint32_t self = KvOsGetCurrentPid();
        // The subtraction cannot wrap because used_ stays at or below 64. With used_ at 62, a
        // request for 4 bytes finds 2 left, so the block is redrawn and those 2 are dropped.
        if (pid_ != self || n > sizeof block_ - used_) {
            KvGetRand(block_, sizeof block_);
            used_ = 0;
            pid_ = self;
        }
        std::memcpy(out, block_ + used_, n);
        KvMemSafeClear(block_ + used_, n);
        used_ += n;
    }

private:
    uint8_t block_[64] = {};
    // Starting as fully used makes the first request fill the block.
    uint32_t used_ = sizeof block_;
    uint32_t pid_ = 0;
};

void IdRandom(void* out, uint32_t n) {
    static thread_local CIdRandom source;
    source.Take(out, n);
}

// Without a compare callback, only the identical pointer matches. The callback gets the stored
// item first and the key second.
bool Matches(KvListCompareFn compare, const void* item, const void* key) {
    return compare != nullptr ? compare(item, key) == 0 : item == key;
}

// The item the list stores for `item`: its copy when the list copies.
uint32_t StoredItem(const KvList* list, void* item, void** stored) {
    // Without a copy callback the list holds the caller's own pointer, null included, which must
    // stay valid while it is listed.
    if (list->copy == nullptr) {
        *stored = item;
        return KV_OK;
    }
    *stored = list->copy(item);
    // A copy callback has no other way to report failure, so any null result counts as lack of
    // memory.
    return *stored != nullptr ? KV_OK : KV_ERR_NO_MEMORY;
}

// Copy callbacks must allocate from the KvMem heap, because this path bypasses the list's free
// callback. An uncopied item still belongs to the caller and is left alone.
void ReleaseStored(const KvList* list, void* stored) {
    // A copy that never reached the list goes straight back to the heap it came from.
    if (list->copy != nullptr) {
        KvMemFree(&stored);
    }
}

uint32_t NewNode(const KvList* list, void* item, KvListNode** out) {
    void* stored = nullptr;
    uint32_t rc = StoredItem(list, item, &stored);
    if (rc != KV_OK) {
        return rc;
    }
    void* p = nullptr;
    rc = KvMemAlloc(&p, nullptr, sizeof(KvListNode));
    if (rc != KV_OK) {
        ReleaseStored(list, stored);
        return rc;
    }
    KvListNode* node = static_cast<KvListNode*>(p);
    node->item = stored;
    node->next = nullptr;
    *out = node;
    return KV_OK;
}

// Links `node` where `link` points (the list's first pointer or a node's next pointer).
void LinkAt(KvList* list, KvListNode** link, KvListNode* node) {
    // Working on the pointer that leads to the node spares the list head a special case.
    node->next = *link;
    *link = node;
    ++list->count;
}

// Afterwards the same link leads to the node that followed, so a caller can go on from it without
// advancing.
void DropAt(KvList* list, KvListNode** link) {
    KvListNode* node = *link;
    *link = node->next;
    --list->count;
    if (list->free != nullptr) {
        list->free(node->item);
    }
    void* p = node;
    KvMemFree(&p);
}

// There is no tail pointer, so each append walks the whole list. An empty list yields the address
// of its first pointer.
KvListNode** EndLink(KvList* list) {
    KvListNode** link = &list->first;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    return link;
}

uint32_t InsertAt(KvList* list, void* item, KvListNode** (*where)(KvList*, const void*)) {
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvListNode* node = nullptr;
    uint32_t rc = NewNode(list, item, &node);
    if (rc != KV_OK) {
        return rc;
    }
    // The position is sought with the stored item, which may be a copy, and only once nothing can
    // fail any more.
    LinkAt(list, where(list, node->item), node);
    return KV_OK;
}

KvListNode** FrontLink(KvList* list, const void*) {
    return &list->first;
}

KvListNode** BackLink(KvList* list, const void*) {
    return EndLink(list);
}

KvListNode** SortedLink(KvList* list, const void* item) {
    KvListNode** link = &list->first;
    if (list->compare == nullptr) {
        return link;
    }
    // Passing equal items keeps duplicates in insertion order: a new 3 put into 1, 3, 5 lands
    // between the old 3 and the 5. The list must already be sorted by this compare callback.
    while (*link != nullptr && list->compare((*link)->item, item) <= 0) {
        link = &(*link)->next;
    }
    return link;
}

// Copying the bytes avoids any alignment demand on the item, which must be at least four bytes
// long.
uint32_t ReadWord(const void* item) {
    uint32_t word = 0;
    std::memcpy(&word, item, sizeof word);
    return word;
}

bool IdTaken(const KvList* list, uint32_t id) {
    for (const KvListNode* n = list->first; n != nullptr; n = n->next) {
        if (n->item != nullptr && (ReadWord(n->item) & KV_LIST_ID_MASK) == id) {
            return true;
        }
    }
    return false;
}

// Only the pointer changes: items already stored are not copied, released or reordered, so the new
// callback must suit them.
template <typename Fn>
uint32_t SetCallback(KvList* list, Fn KvList::*member, Fn fn) {
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    list->*member = fn;
    return KV_OK;
}

}  // namespace

uint32_t KvListCreate(KvList** out, KvListCopyFn copy, KvListFreeFn free, KvListCompareFn compare) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    void* p = nullptr;
    uint32_t rc = KvMemAlloc(&p, nullptr, sizeof(KvList));
    if (rc != KV_OK) {
        return rc;
    }
    KvList* list = static_cast<KvList*>(p);
    list->copy = copy;
    list->free = free;
    list->compare = compare;
    *out = list;
    return KV_OK;
}

uint32_t KvListSetCopyFn(KvList* list, KvListCopyFn copy) {
    return SetCallback(list, &KvList::copy, copy);
}

uint32_t KvListSetFreeFn(KvList* list, KvListFreeFn free) {
    return SetCallback(list, &KvList::free, free);
}

uint32_t KvListSetCompareFn(KvList* list, KvListCompareFn compare) {
    return SetCallback(list, &KvList::compare, compare);
}

uint32_t KvListAppend(KvList* list, void* item) {
    return InsertAt(list, item, BackLink);
}

uint32_t KvListPrepend(KvList* list, void* item) {
    return InsertAt(list, item, FrontLink);
}

uint32_t KvListInsertSorted(KvList* list, void* item) {
    if (item == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return InsertAt(list, item, SortedLink);
}

// Replaces the first match in place, keeping its position. An item without a match goes to the
// end, not to a sorted position.
uint32_t KvListReplace(KvList* list, void* item) {
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvListNode* node = list->first;
    while (node != nullptr && !Matches(list->compare, node->item, item)) {
        node = node->next;
    }
    if (node == nullptr) {
        return KvListAppend(list, item);
    }
    // The new item is made before the old one is dropped: a failed copy leaves the list as it
    // was, and the new item may be a copy of the very item it replaces.
    void* stored = nullptr;
    uint32_t rc = StoredItem(list, item, &stored);
    if (rc != KV_OK) {
        return rc;
    }
    void* old = node->item;
    node->item = stored;
    // Without a copy callback an item can replace itself; releasing it then would leave the node
    // with a dangling pointer.
    if (old != stored && list->free != nullptr) {
        list->free(old);
    }
    return KV_OK;
}

// With items compared by letter, merging B2, C2 into A1, B1 gives A1, B2, C2. The source keeps its
// items, so a target without a copy callback shares them, and only one of the lists may then free
// them. A failure midway leaves the earlier items merged.
uint32_t KvListMerge(KvList* source, KvList* target) {
    if (source == nullptr || target == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (source == target) {
        return KV_OK;
    }
    for (const KvListNode* n = source->first; n != nullptr; n = n->next) {
        uint32_t rc = KvListReplace(target, n->item);
        if (rc != KV_OK) {
            return rc;
        }
    }
    return KV_OK;
}

// The result is the list's own item, not a copy. When nothing matches, the output is left
// untouched.
uint32_t KvListFind(const KvList* list, const void* key, void** out) {
    if (list == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    for (const KvListNode* n = list->first; n != nullptr; n = n->next) {
        if (Matches(list->compare, n->item, key)) {
            *out = n->item;
            return KV_OK;
        }
    }
    return KV_ERR_NOT_FOUND;
}

uint32_t KvListForEach(KvList* list, KvListVisitFn routine, void* userData) {
    if (list == nullptr || routine == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvListNode* n = list->first;
    while (n != nullptr) {
        // The routine may remove the item it is given.
        KvListNode* next = n->next;
        // Only the item being visited may be removed, since the following node is already
        // remembered. A non-zero result stops the walk and is returned as it is.
        uint32_t rc = routine(n->item, userData);
        if (rc != 0) {
            return rc;
        }
        n = next;
    }
    return KV_OK;
}

// Walks the list one call at a time, starting from a null item. The position is found by pointer,
// not by the compare callback, so pass the pointer returned last, while it is still listed. A
// pointer stored twice would send the walk back to its first occurrence.
uint32_t KvListNext(const KvList* list, const void* item, void** out) {
    if (list == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    if (list->first == nullptr) {
        return KV_ERR_LIST_END;
    }
    if (item == nullptr) {
        *out = list->first->item;
        return KV_OK;
    }
    const KvListNode* n = list->first;
    while (n != nullptr && n->item != item) {
        n = n->next;
    }
    if (n == nullptr) {
        return KV_ERR_NOT_FOUND;
    }
    if (n->next == nullptr) {
        return KV_ERR_LIST_END;
    }
    *out = n->next->item;
    return KV_OK;
}

uint32_t KvListRemove(KvList* list, const void* key) {
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    for (KvListNode** link = &list->first; *link != nullptr; link = &(*link)->next) {
        if (Matches(list->compare, (*link)->item, key)) {
            DropAt(list, link);
            return KV_OK;
        }
    }
    return KV_ERR_NOT_FOUND;
}

uint32_t KvListRemoveAll(KvList* list, const void* key, KvListCompareFn compare) {
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const KvListCompareFn match = compare != nullptr ? compare : list->compare;
    // The link advances only past kept items; advancing after a drop would skip the second of two
    // adjacent matches.
    KvListNode** link = &list->first;
    while (*link != nullptr) {
        if (key == nullptr || Matches(match, (*link)->item, key)) {
            DropAt(list, link);
        } else {
            link = &(*link)->next;
        }
    }
    return KV_OK;
}

uint32_t KvListDestroy(KvList* list) {
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The null key matches every item, so each goes through the free callback.
    KvListRemoveAll(list, nullptr, nullptr);
    void* p = list;
    KvMemFree(&p);
    return KV_OK;
}

// Each item must begin with its id word, as the check for duplicates reads it there. The id is not
// reserved: insert its item before drawing another.
uint32_t KvListNewIdFrom(const KvList* list, KvRandSourceFn source, uint32_t* out) {
    if (list == nullptr || source == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The bounded number of draws ends the search even if the source keeps repeating itself or
    // nearly all ids are taken.
    for (uint32_t draw = 0; draw < KV_LIST_ID_DRAWS; ++draw) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        source(bytes, sizeof bytes);
        const uint32_t id = ReadWord(bytes) & KV_LIST_ID_MASK;
        if (id != 0 && id != KV_LIST_ID_MASK && !IdTaken(list, id)) {
            *out = id;
            return KV_OK;
        }
    }
    return KV_ERR_LIST_NO_ID;
}

uint32_t KvListNewId(const KvList* list, uint32_t* out) {
    return KvListNewIdFrom(list, IdRandom, out);
}
