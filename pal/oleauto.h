// OLE automation strings: a 32-bit byte count before the text, zero-terminated after it.
#pragma once

#ifdef _WIN32
#include <oleauto.h>

#include "pal/types.h"
#else
#include "pal/types.h"

// Returns a new BSTR holding a copy of s (null when s is null or memory is exhausted).
BSTR SysAllocString(const WCHAR* s);
// Returns a new BSTR of len code units copied from s (zero-filled when s is null), or null.
BSTR SysAllocStringLen(const WCHAR* s, UINT len);
// Returns a new BSTR of len bytes copied from psz (left uninitialised when psz is null), followed
// by a zero unit; null when memory is exhausted.
BSTR SysAllocStringByteLen(const char* psz, UINT len);
// Releases a BSTR; null is allowed.
void SysFreeString(BSTR s);
// Returns the length in code units (0 for null).
UINT SysStringLen(BSTR s);
#endif  // _WIN32
