// Windows of this platform: an HWND is an X11 window id (0 = none).
#pragma once

#ifdef _WIN32
#include "pal/types.h"  // the system's windows
#else

#include "pal/types.h"

// The browser's top-level window of the plug-in instance making the current call, as the plug-in
// last set it on this thread; 0 when none was set or no display can be opened.
HWND GetActiveWindow();
// Sets this thread's active window (the plug-in does so from NPNVnetscapeWindow before each script
// call) and returns the previous one. Unlike Windows, nothing is raised or focused.
HWND SetActiveWindow(HWND hWnd);
// The display's active window (_NET_ACTIVE_WINDOW) when this process owns it (_NET_WM_PID), else
// GetActiveWindow(); 0 when no display can be opened.
HWND GetForegroundWindow();
// The display's active window (_NET_ACTIVE_WINDOW) whichever process shows it: what a process
// that serves another program's windows (the native messaging host serves the browser's) centres
// its dialogs over. 0 when there is none or no display can be opened.
HWND GetDisplayActiveWindow();
#endif  // _WIN32
