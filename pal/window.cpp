// Active and foreground windows, read from the X server with Xlib. Each call opens its own short
// connection: these are called once per selection, never in a loop, and a shared connection would
// tie the caller to a display that may go away.
#include "pal/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <memory>

namespace {

thread_local HWND t_activeWindow = 0;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(unsigned char* p) const { XFree(p); }
};
using XDataPtr = std::unique_ptr<unsigned char, XFreeDeleter>;

// One 32-bit-format property of a window (a window id or a cardinal); false when absent.
bool ReadCardinal(Display* display, Window window, const char* name, Atom type, unsigned long* value) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return false;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &actualFormat, &count,
                           &remaining, &raw) != Success)
        return false;
    XDataPtr data(raw);
    if (!data || actualType != type || actualFormat != 32 || count != 1) return false;
    // Xlib hands 32-bit items back as longs.
    *value = *reinterpret_cast<unsigned long*>(data.get());
    return true;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

HWND GetActiveWindow() {
    if (!t_activeWindow) return 0;
    DisplayPtr display(XOpenDisplay(nullptr));
    return display ? t_activeWindow : 0;
}

HWND SetActiveWindow(HWND hWnd) {
    const HWND previous = t_activeWindow;
    t_activeWindow = hWnd;
    return previous;
}

namespace {

// The active window and the process that shows it (0 when the window names none).
bool ReadActiveWindow(Display* display, unsigned long* active, unsigned long* pid) {
    // A window that vanishes between the two reads raises BadWindow; it must not end the process.
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    const bool found =
        ReadCardinal(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, active) && *active != 0;
    if (found && !ReadCardinal(display, *active, "_NET_WM_PID", XA_CARDINAL, pid)) *pid = 0;
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

}  // namespace

HWND GetForegroundWindow() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return 0;
    unsigned long active = 0, pid = 0;
    const bool found = ReadActiveWindow(display.get(), &active, &pid) && pid == static_cast<unsigned long>(getpid());
    return found ? static_cast<HWND>(active) : t_activeWindow;
}

HWND GetDisplayActiveWindow() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return 0;
    unsigned long active = 0, pid = 0;
    return ReadActiveWindow(display.get(), &active, &pid) ? static_cast<HWND>(active) : 0;
}
