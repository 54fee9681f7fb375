/*
 * Decides which objects may be kept and runs a small list of shared key objects, newest first.
 * Find is a linear scan and leaves the order alone, so eviction goes by when an object was kept,
 * not by when it was last used.
 */
#include "p11/object/P11KeptObjects.h"

#include <algorithm>

bool P11IsKeptClass(const P11AttrList& object) {
    P11ObjectKind kind;
    return object.GetClass(&kind) == CKR_OK &&
           (kind.cls == CKO_PUBLIC_KEY || kind.cls == CKO_PRIVATE_KEY);
}

P11KeptObject P11KeyObjectCache::Find(CK_OBJECT_HANDLE handle) const {
    const auto it = std::find_if(kept_.begin(), kept_.end(),
                                 [handle](const auto& entry) { return entry.first == handle; });
    return it != kept_.end() ? it->second : nullptr;
}

void P11KeyObjectCache::Keep(CK_OBJECT_HANDLE handle, P11KeptObject object) {
    // Dropping the old entry first leaves one per handle, so replacing a key in a full list evicts
    // no other.
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [handle](const auto& entry) { return entry.first == handle; }),
                kept_.end());
    if (kept_.size() >= kMax) {
        kept_.pop_back();
    }
    kept_.insert(kept_.begin(), {handle, std::move(object)});
}
