#pragma once
// The token objects of a slot as a search last read them, kept across entries: a search on a
// token where nothing changed, and a look at an object it found, read nothing from the token
// and build nothing again.
//
// What the object operations see is the P11TokenListing interface: the provider's slot record
// keeps the listing (P11ListingCache) and, before it hands it out in an entry, learns whether
// the token changed since it was read (every process that changes the token's content moves
// the token's change counters); it drops the listing when the slot's login state changes,
// which decides what the token shows. Objects whose values the token keeps under the user's
// PIN (secret keys, private data objects) are listed by handle only and read afresh at each
// use, so that no such value stays in memory for them.

#include <vector>

#include "p11/object/P11AttrList.h"
#include "p11/object/P11KeptObjects.h"

struct P11ListedObject {
    CK_OBJECT_HANDLE handle = 0;
    // The object as read from the token; null when it is read afresh at each use.
    P11KeptObject object;
    // The token would not show it in the login state the listing was read in.
    bool refused = false;
    // A private object, which only a session with a logged-in user needs to read again.
    bool isPrivate = false;
};
using P11Listing = std::vector<P11ListedObject>;

class P11TokenListing {
public:
    virtual ~P11TokenListing() = default;
    // The slot's token objects as last listed; null when none are kept, or the token changed
    // since they were read.
    virtual const P11Listing* Listed() = 0;
    virtual void KeepListing(P11Listing listing) = 0;
    // This process changed the token's objects: the listing kept no longer holds.
    virtual void Forget() = 0;
};

// Whether an object read from the token may be kept in a listing: neither a secret key nor a
// private data object.
bool P11IsListedClass(const P11AttrList& object);

// The store behind a slot's listing.
class P11ListingCache {
public:
    const P11Listing* Find() const { return kept_ ? &listing_ : nullptr; }
    void Keep(P11Listing listing) {
        listing_ = std::move(listing);
        kept_ = true;
    }
    void Clear() {
        listing_.clear();
        kept_ = false;
    }

private:
    P11Listing listing_;
    bool kept_ = false;
};
