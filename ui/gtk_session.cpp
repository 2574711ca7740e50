// GTK start-up for a plug-in: the windows are X11 windows (an HWND is an X11 id), so only the X11
// backend is allowed; gtk_init_check reports a missing display instead of exiting.
//
// Xlib ends the process when its connection breaks, and GDK's own handler does the same. The
// page-facing module must not die with the display, so once GTK is ours the connection gets a
// handler that returns and an exit handler that only records the loss (Xlib then fails every later
// call on that connection quietly); the innermost watch ends its dialog.
#include "ui/gtk_session.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

bool g_displayLost = false;
Display* g_watchedDisplay = nullptr;
DisplayLossWatch* g_innermostWatch = nullptr;

int ReturningIOErrorHandler(Display*) { return 0; }

void DisplayLost(Display*, void*) {
    g_displayLost = true;
    DisplayLossWatch::NotifyAll(g_innermostWatch);
}

void WatchConnection(GdkDisplay* display) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    if (xdisplay == g_watchedDisplay) return;
    g_watchedDisplay = xdisplay;
    XSetIOErrorHandler(ReturningIOErrorHandler);
    XSetIOErrorExitHandler(xdisplay, DisplayLost, nullptr);
}

}  // namespace

bool EnsureGtkDisplay() {
    if (g_displayLost) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
        // Has effect only before GDK opened its first display.
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) return false;
        display = gdk_display_get_default();
    }
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    WatchConnection(display);
    return true;
}

bool GtkDisplayLost() { return g_displayLost; }

DisplayLossWatch::DisplayLossWatch(std::function<void()> onLost)
    : m_onLost(std::move(onLost)), m_pOuter(g_innermostWatch) {
    g_innermostWatch = this;
}

DisplayLossWatch::~DisplayLossWatch() { g_innermostWatch = m_pOuter; }

void DisplayLossWatch::NotifyAll(DisplayLossWatch* innermost) {
    for (DisplayLossWatch* watch = innermost; watch; watch = watch->m_pOuter)
        if (watch->m_onLost) watch->m_onLost();
}
