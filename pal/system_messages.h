// Internal: the system's own table of message texts behind FormatMessageW.
#pragma once
#include "pal/types.h"

namespace pal {

struct SystemMessage {
    DWORD code;            // a Windows error number (bare), or a whole HRESULT
    const WCHAR* english;  // without the trailing line break
    const WCHAR* chinese;
};

// Returns the entry for code exactly as listed, or null.
const SystemMessage* FindSystemMessage(DWORD code);

}  // namespace pal
