// The main loop of a process that takes requests from a pipe and may open the picker.
#include <glib.h>

#include "ui/ui.h"

namespace {

// A source that is ready when the descriptor has input or has been closed, and also when the
// process still holds whole requests it has not served: those must not wait for more bytes while
// a picker's loop runs.
struct InputSource {
    GSource base;
    gpointer tag;
    GMainLoop* loop;
    const InputHandlers* handlers;
};

gboolean Prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    auto* input = reinterpret_cast<InputSource*>(source);
    return input->handlers->hasPending();
}

gboolean Check(GSource* source) {
    auto* input = reinterpret_cast<InputSource*>(source);
    return input->handlers->hasPending() || g_source_query_unix_fd(source, input->tag) != 0;
}

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* input = reinterpret_cast<InputSource*>(source);
    const bool readable = g_source_query_unix_fd(source, input->tag) != 0;
    if (input->handlers->onInput(readable)) return G_SOURCE_CONTINUE;
    g_main_loop_quit(input->loop);
    return G_SOURCE_REMOVE;
}

GSourceFuncs kInputSourceFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

}  // namespace

void RunInputLoop(int fd, const InputHandlers& handlers) {
    // The picker runs its loop on the default context, so a source there is seen by both loops.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GSource* source = g_source_new(&kInputSourceFuncs, sizeof(InputSource));
    auto* input = reinterpret_cast<InputSource*>(source);
    input->tag = g_source_add_unix_fd(source, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    input->loop = loop;
    input->handlers = &handlers;
    // Dispatched again while its own callback waits in an open picker.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, nullptr);
    g_main_loop_run(loop);
    g_source_destroy(source);
    g_source_unref(source);
    g_main_loop_unref(loop);
}
