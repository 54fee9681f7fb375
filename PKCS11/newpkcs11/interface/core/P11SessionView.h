#pragma once
// What the object and operation layers see of a session for the length of one entry: its
// objects and those of its slot's other sessions, the token's object storage, and the
// application's pointer. Built under the entry's locks; it must not outlive them.

#include <memory>

#include "P11Object.h"
#include "P11OpClass.h"
#include "P11Slot.h"
#include "P11TokenObjectStore.h"

class P11SessionView {
public:
    explicit P11SessionView(P11Session* session);
    P11SessionView(const P11SessionView&) = delete;
    P11SessionView& operator=(const P11SessionView&) = delete;

    const P11ObjectScope& Scope() const { return scope_; }
    const P11OpSession& Op() const { return op_; }

private:
    std::unique_ptr<P11TokenObjectStore> store_;
    P11ObjectScope scope_;
    P11OpSession op_;
};
