// Test helper: makes a window the display's active one (_NET_ACTIVE_WINDOW on the root window), as a
// window manager would when the user works in it. Xvfb runs none.
//
// usage: set_active_window WINDOW_ID
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: set_active_window WINDOW_ID\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const unsigned long window = std::strtoul(argv[1], nullptr, 0);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
