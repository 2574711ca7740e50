// The bytes of one PNG image among the module's resources, for either platform's image loader.
// Internal to ui/.
#pragma once

#include "pal/resources.h"
#include "pal/types.h"
#include "trace/trace.h"

// Finds, sizes and locks the "PNG" resource wResourceId of hModule, each step traced under the
// caller's function (trace). The bytes belong to the module and stay valid while it is loaded.
HRESULT LockPngResource(const TraceHelper& trace, HMODULE hModule, WORD wResourceId, const BYTE** ppData,
                        DWORD* pdwSize);
