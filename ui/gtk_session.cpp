// GTK start-up for a plug-in: the windows are X11 windows (an HWND is an X11 id), so only the X11
// backend is allowed; gtk_init_check reports a missing display instead of exiting.
#include "ui/gtk_session.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

bool EnsureGtkDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
        // Has effect only before GDK opened its first display.
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) return false;
        display = gdk_display_get_default();
    }
    return display && GDK_IS_X11_DISPLAY(display);
}
