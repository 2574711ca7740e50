// Where the module's dialogs appear: centred over the window the person is using. Internal to ui/.
#pragma once

#include <gtk/gtk.h>

#include "pal/types.h"

struct DialogPlacement {
    int left = 0, top = 0;       // the window's position on the root
    GdkRectangle monitor{};      // the monitor it is placed on
    GdkWindow* owner = nullptr;  // the foreign owner window (a new reference), when there is one
};

// Centres a width x height window over hOwner when that is a viewable window, otherwise on the
// work area of the primary monitor, and keeps it inside that work area. hOwner may be 0 or a window
// that another process is destroying.
DialogPlacement PlaceOverOwner(HWND hOwner, int width, int height);

// Makes a shown window transient for owner (a placement's), when there is one.
void SetTransientForOwner(GtkWidget* window, GdkWindow* owner);
