// Starting GTK inside a host process that may or may not have started it, and surviving the loss
// of its display. Internal to ui/.
#pragma once

#include <functional>

// True when GTK is initialised on a live X11 display; false (never an abort) when no display can
// be opened or the display was lost. A host that already started GTK is reused.
bool EnsureGtkDisplay();

// True once the display's connection broke. Xlib then fails calls quietly, but GDK does not guard
// every reply it reads (its pointer query dereferences a missing one), so code that may run
// between the loss and the end of its dialog, such as drawing, asks first and talks to Xlib.
bool GtkDisplayLost();

// While one of these lives, losing the display calls its function (on the GTK thread, from inside
// Xlib) instead of ending the process; every live watch is called, innermost first. The function
// must not block and must not call Xlib.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(std::function<void()> onLost);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;
    static void NotifyAll(DisplayLossWatch* innermost);

private:
    std::function<void()> m_onLost;
    DisplayLossWatch* m_pOuter;
};
