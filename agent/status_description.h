// The text a page reads for a status code.
#pragma once
#include "pal/types.h"

// Gives a new BSTR with the message of code in the user-interface language followed by
// "\n(0x%08x)": the module's message table for codes with the customer bit, the system's texts
// otherwise; an unknown code gives only the suffix. S_OK, or E_OUTOFMEMORY with *description null.
HRESULT DescribeStatus(HRESULT code, BSTR* description);
