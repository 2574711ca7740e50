#include "pal/types.h"

std::size_t pal_wcslen(const WCHAR* s) {
    const WCHAR* p = s;
    while (*p) ++p;
    return static_cast<std::size_t>(p - s);
}

int pal_wcscmp(const WCHAR* a, const WCHAR* b) {
    while (*a && *a == *b) ++a, ++b;
    return static_cast<int>(*a) - static_cast<int>(*b);
}

void pal_wcsncpy_s(WCHAR* dst, std::size_t count, const WCHAR* src) {
    std::size_t i = 0;
    for (; i + 1 < count && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
}
