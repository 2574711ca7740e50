// The main loop of a process that takes requests from a pipe and may open the picker.
#include <glib-unix.h>
#include <glib.h>

#include "ui/ui.h"

namespace {

struct InputLoop {
    GMainLoop* loop;
    std::function<bool()> onReadable;
};

gboolean OnInput(gint, GIOCondition, gpointer data) {
    auto* input = static_cast<InputLoop*>(data);
    if (input->onReadable()) return G_SOURCE_CONTINUE;
    g_main_loop_quit(input->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

void RunInputLoop(int fd, std::function<bool()> onReadable) {
    // The picker runs its loop on the default context, so a source there is seen by both loops.
    InputLoop input{g_main_loop_new(nullptr, FALSE), std::move(onReadable)};
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    // Dispatched again while its own callback waits in an open picker.
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnInput)), &input,
                          nullptr);
    g_source_attach(source, nullptr);
    g_main_loop_run(input.loop);
    g_source_destroy(source);
    g_source_unref(source);
    g_main_loop_unref(input.loop);
}
