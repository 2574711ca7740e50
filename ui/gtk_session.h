// Starting GTK inside a host process that may or may not have started it. Internal to ui/.
#pragma once

// True when GTK is initialised and has an X11 display; false (never an abort) when no display can
// be opened. Safe to call before every dialog: a host that already started GTK is reused.
bool EnsureGtkDisplay();
