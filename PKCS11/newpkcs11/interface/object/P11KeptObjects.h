#pragma once
// Token key objects kept beyond the entry that read them, so that an operation's init and its
// data calls (and the next operation with the same key) do not read and rebuild the object from
// the token each time.
//
// What the object operations see is the P11KeptObjects interface: the provider's slot record
// keeps the objects (P11KeyObjectCache) and, before it hands out any of them in an entry, learns
// whether the token changed since they were read; a kept object therefore reads exactly as a
// fresh one would. Only key objects are kept (classes P11IsKeptClass), never their secret
// values: the keys of containers stay on the token.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "p11/object/P11AttrList.h"

using P11KeptObject = std::shared_ptr<const P11AttrList>;

class P11KeptObjects {
public:
    virtual ~P11KeptObjects() = default;
    // The object kept under a token handle; null when none is, or when the token changed since
    // it was read.
    virtual P11KeptObject Find(CK_OBJECT_HANDLE handle) = 0;
    // Keeps an object just read from the token for later entries.
    virtual void Keep(CK_OBJECT_HANDLE handle, P11KeptObject object) = 0;
};

// Public and private key objects.
bool P11IsKeptClass(const P11AttrList& object);

// The store behind a slot's kept objects: the most recently kept first, at most kMax, the
// oldest dropped beyond that. Holders of an object handed out keep it alive after a Clear.
class P11KeyObjectCache {
public:
    P11KeptObject Find(CK_OBJECT_HANDLE handle) const;
    void Keep(CK_OBJECT_HANDLE handle, P11KeptObject object);
    void Clear() { kept_.clear(); }

    static constexpr size_t kMax = 16;

private:
    std::vector<std::pair<CK_OBJECT_HANDLE, P11KeptObject>> kept_;
};
