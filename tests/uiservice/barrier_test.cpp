// The UI program's barriers: a signal handler, a main-loop source or a thread body that throws
// is dropped for that call, and the program (this test) goes on. Without the barrier the
// exception would have to cross GLib's C frames, which ends the process.
#include <gtest/gtest.h>

#include <glib-object.h>

#include <stdexcept>
#include <thread>

#include "UiNoThrow.h"

namespace {

int g_calls = 0;

void ThrowingHandler(GObject*, GParamSpec*, gpointer) {
    ++g_calls;
    throw std::runtime_error("handler failed");
}

gboolean ThrowingSource(gpointer) {
    ++g_calls;
    throw std::bad_alloc();
}

TEST(UiBarrier, AThrowingSignalHandlerIsDroppedAndTheNextEmissionStillRuns) {
    g_calls = 0;
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_signal_connect(object, "notify", UI_CALLBACK(ThrowingHandler), nullptr);
    GParamSpec* spec = g_param_spec_int("n", "n", "n", 0, 1, 0, G_PARAM_READWRITE);
    g_signal_emit_by_name(object, "notify", spec);
    g_signal_emit_by_name(object, "notify", spec);
    EXPECT_EQ(g_calls, 2);
    g_param_spec_unref(g_param_spec_ref_sink(spec));
    g_object_unref(object);
}

TEST(UiBarrier, AThrowingSourceAnswersFalseAndIsRemoved) {
    g_calls = 0;
    GMainContext* context = g_main_context_new();
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, UiNoThrow<ThrowingSource>(), nullptr, nullptr);
    g_source_attach(source, context);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(g_calls, 1);  // FALSE: the loop dropped the source after the throw
    EXPECT_TRUE(g_source_is_destroyed(source));
    g_source_unref(source);
    g_main_context_unref(context);
}

TEST(UiBarrier, AThrowingThreadBodyEndsItsThreadOnly) {
    bool reached = false;
    std::thread thread([&] {
        UiThreadBody([&] {
            reached = true;
            throw std::logic_error("thread body failed");
        });
    });
    thread.join();
    EXPECT_TRUE(reached);
}

}  // namespace
