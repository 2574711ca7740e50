/*
 * Allocates, measures and frees length-prefixed strings: each malloc block holds a 32-bit byte
 * count, then the text, then a zero code unit. Callers get a pointer just past the count, so
 * SysFreeString and SysStringLen step back four bytes to reach the block's start.
 */
#include "pal/oleauto.h"

#include <cstdlib>
#include <cstring>

#include "pal/types.h"

// Layout as on Windows: a 4-byte byte count, the units, a zero unit; the BSTR points at the units.
BSTR SysAllocStringLen(const WCHAR* s, UINT len) {
    // Keeps count, text and terminator within 0x7FFFFFFF bytes; the largest len accepted is
    // 1073741820.
    if (len > (0x7FFFFFFFu - sizeof(DWORD) - sizeof(WCHAR)) / sizeof(WCHAR)) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(len) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(WCHAR)));
    if (!block) return nullptr;
    const DWORD byteCount = static_cast<DWORD>(bytes);
    std::memcpy(block, &byteCount, sizeof(DWORD));
    auto* text = reinterpret_cast<WCHAR*>(block + sizeof(DWORD));
    if (s)
        std::memcpy(text, s, bytes);
    else
        std::memset(text, 0, bytes);
    text[len] = 0;
    return text;
}

BSTR SysAllocStringByteLen(const char* psz, UINT len) {
    if (len > 0x7FFFFFFFu - sizeof(DWORD) - sizeof(WCHAR)) return nullptr;
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + len + sizeof(WCHAR)));
    if (!block) return nullptr;
    const DWORD byteCount = len;
    std::memcpy(block, &byteCount, sizeof(DWORD));
    BYTE* text = block + sizeof(DWORD);
    if (psz) std::memcpy(text, psz, len);
    text[len] = 0;
    // Two zero bytes make a whole zero unit after any byte count, odd ones included.
    text[len + 1] = 0;
    return reinterpret_cast<BSTR>(text);
}

BSTR SysAllocString(const WCHAR* s) {
    if (!s) return nullptr;
    const std::size_t len = pal_wcslen(s);
    if (len > 0x7FFFFFFFu) return nullptr;
    return SysAllocStringLen(s, static_cast<UINT>(len));
}

void SysFreeString(BSTR s) {
    if (s) std::free(reinterpret_cast<BYTE*>(s) - sizeof(DWORD));
}

UINT SysStringLen(BSTR s) {
    if (!s) return 0;
    DWORD byteCount;
    std::memcpy(&byteCount, reinterpret_cast<BYTE*>(s) - sizeof(DWORD), sizeof(DWORD));
    // An odd byte count reports whole units only: 5 bytes give 2.
    return byteCount / sizeof(WCHAR);
}
