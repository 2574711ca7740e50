// LoadLibraryW/GetProcAddress over the platform's built-in libraries ("advapi32" is the trace
// service of this layer); no file is loaded.
#pragma once

#ifdef _WIN32
#include "pal/types.h"  // LoadLibraryW, GetProcAddress and FreeLibrary are the system's
#else
#include "pal/types.h"

HMODULE LoadLibraryW(LPCWSTR name);
void* GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
#endif  // _WIN32
