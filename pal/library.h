// LoadLibraryW/GetProcAddress over the platform's built-in libraries ("advapi32" is the trace
// service of this layer); no file is loaded.
#pragma once
#include "pal/types.h"

HMODULE LoadLibraryW(LPCWSTR name);
void* GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
