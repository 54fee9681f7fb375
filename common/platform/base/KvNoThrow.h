#pragma once
// The barrier that keeps C++ exceptions inside the library wherever C code calls into it: an
// exported entry, a function table handed to another module, a callback of a C library. An
// exception crossing such a boundary ends the process, so each boundary turns it into its own
// failure code: kNoMemory for std::bad_alloc, kFailure for anything else.
//
// Two forms, one rule. An exported entry catches itself and lets KvCaughtResult name the code. A
// function installed into a table or handed to a C library gets a KvNoThrowThunk of its own, a
// noexcept function of the same signature generated for that function, so the table holds the
// barrier and the function stays plain.

#include <new>

// The failure code of the exception being handled; only valid inside a catch block.
template <typename Rc>
Rc KvCaughtResult(Rc noMemory, Rc failure) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return noMemory;
    } catch (...) {
        return failure;
    }
}

// KvNoThrowThunk<Fn, kNoMemory, kFailure>::Call has Fn's signature and calls Fn; an exception
// leaving Fn becomes kNoMemory or kFailure. Without codes (a callback of a C library) it becomes
// Rc(): nothing for a void callback, 0 (FALSE) for one that answers a flag.
template <auto Fn, auto... kCodes>
struct KvNoThrowThunk;

template <typename Rc, typename... Args, Rc (*Fn)(Args...), Rc kNoMemory, Rc kFailure>
struct KvNoThrowThunk<Fn, kNoMemory, kFailure> {
    static Rc Call(Args... args) noexcept {
        try {
            return Fn(args...);
        } catch (...) {
            return KvCaughtResult(kNoMemory, kFailure);
        }
    }
};

template <typename Rc, typename... Args, Rc (*Fn)(Args...)>
struct KvNoThrowThunk<Fn> {
    static Rc Call(Args... args) noexcept {
        try {
            return Fn(args...);
        } catch (...) {
            return Rc();
        }
    }
};
