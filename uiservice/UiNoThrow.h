#pragma once
// GTK, GLib and the threads of this program call into its C++ from code that cannot carry an
// exception: one escaping a signal handler, a main-loop source or a thread body would end the
// program, and with it every dialog of every session. Each of them runs behind a barrier
// instead; what threw is dropped for that call and the program goes on.

#include <glib-object.h>

#include "platform/base/KvNoThrow.h"

// A signal handler or source function behind the barrier: a call that throws answers FALSE
// (the event goes on to GTK; a source is removed) or, for a void handler, nothing.
template <auto Fn>
constexpr auto UiNoThrow() {
    return &KvNoThrowThunk<Fn>::Call;
}
#define UI_CALLBACK(fn) G_CALLBACK(UiNoThrow<fn>())

// Runs a thread's work; an exception ends the work, not the program.
template <typename Work>
void UiThreadBody(Work&& work) noexcept {
    try {
        work();
    } catch (...) {
    }
}
