// The owner is the browser's window, a foreign X11 window for GDK.
#include "ui/dialog_placement.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

DialogPlacement PlaceOverOwner(HWND hOwner, int width, int height) {
    DialogPlacement placement;
    GdkDisplay* display = gdk_display_get_default();
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    bool haveOwner = false;
    int ownerX = 0, ownerY = 0, ownerWidth = 0, ownerHeight = 0;
    if (hOwner) {
        // The browser's window may go away at any moment: every read of it is trapped.
        gdk_x11_display_error_trap_push(display);
        XWindowAttributes attributes{};
        Window child = 0;
        if (XGetWindowAttributes(xdisplay, static_cast<Window>(hOwner), &attributes) &&
            attributes.map_state == IsViewable &&
            XTranslateCoordinates(xdisplay, static_cast<Window>(hOwner), attributes.root, 0, 0, &ownerX, &ownerY,
                                  &child)) {
            ownerWidth = attributes.width;
            ownerHeight = attributes.height;
            haveOwner = true;
        }
        // Any X error raised during the reads makes the owner's geometry unusable, so placement
        // falls back to the primary monitor.
        if (gdk_x11_display_error_trap_pop(display) != 0) haveOwner = false;
        // Made even when the owner was not viewable, so the dialog can still be transient for it;
        // the reference passes to the caller through placement.owner.
        placement.owner = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(hOwner));
    }
    GdkMonitor* monitor = haveOwner ? gdk_display_get_monitor_at_point(display, ownerX + ownerWidth / 2,
                                                                       ownerY + ownerHeight / 2)
                                    : gdk_display_get_primary_monitor(display);
    // When no primary monitor is set, the first monitor is used; with no monitor at all, work
    // stays a width x height rectangle at 0,0, and the clamps below put the window at the origin.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle work{0, 0, width, height};
    if (monitor) {
        gdk_monitor_get_workarea(monitor, &work);
        gdk_monitor_get_geometry(monitor, &placement.monitor);
    }
    const int centreX = haveOwner ? ownerX + ownerWidth / 2 : work.x + work.width / 2;
    const int centreY = haveOwner ? ownerY + ownerHeight / 2 : work.y + work.height / 2;
    // The upper bound is raised to work.x when the window is wider than the work area, which keeps
    // lo <= hi for std::clamp and leaves the left edge visible; a 1000-wide window on an 800-wide
    // area at x=0 gets left 0.
    placement.left = std::clamp(centreX - width / 2, work.x, std::max(work.x, work.x + work.width - width));
    placement.top = std::clamp(centreY - height / 2, work.y, std::max(work.y, work.y + work.height - height));
    return placement;
}

void SetTransientForOwner(GtkWidget* window, GdkWindow* owner) {
    // gtk_widget_get_window is null until the widget is realized, so a call made before that does
    // nothing.
    if (GdkWindow* shown = gtk_widget_get_window(window); shown && owner) gdk_window_set_transient_for(shown, owner);
}
