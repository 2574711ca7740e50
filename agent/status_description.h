// The text a page reads for a status code.
#pragma once
#include <cstddef>

#include "pal/types.h"

// Gives a new BSTR with the message of code in the user-interface language followed by
// "\n(0x%08x)": the module's message table for codes with the customer bit, the system's texts
// otherwise; an unknown code gives only the suffix. S_OK, or E_OUTOFMEMORY with *description null.
HRESULT DescribeStatus(HRESULT code, BSTR* description);

// Units of the description buffer, terminator included.
constexpr std::size_t kDescriptionUnits = 512;
// Writes "\n(0x%08x)" after the zero-terminated message in the buffer, first cutting a message
// too long to leave room for it, so the code always shows whole.
void AppendStatusCode(WCHAR (&wszDesc)[kDescriptionUnits], DWORD code);
