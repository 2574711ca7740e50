#include "pal/types.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Several units at a time once aligned, as the long texts the conversions measure need. An aligned
// word never crosses into another page, but it may reach past the terminator into bytes of the
// same page, as a C library's strlen does.
__attribute__((no_sanitize("address"))) std::size_t pal_wcslen(const WCHAR* s) {
    std::size_t n = 0;
#if defined(__SSE2__)
    // Eight units at a time from an aligned 16-byte block on.
    while ((reinterpret_cast<std::uintptr_t>(s + n) & 15) != 0) {
        if (s[n] == 0) return n;
        ++n;
    }
    const __m128i zero = _mm_setzero_si128();
    // Two blocks a step while the second stays in the same 32-byte line, hence the same page.
    if ((reinterpret_cast<std::uintptr_t>(s + n) & 31) != 0) {
        const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(s + n));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)) == 0) n += 8;
    }
    if ((reinterpret_cast<std::uintptr_t>(s + n) & 31) == 0) {
        for (;;) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s + n));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + n + 8));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))) != 0) break;
            n += 16;
        }
    }
    for (;;) {
        const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(s + n));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)) != 0) break;
        n += 8;
    }
#else
    while ((reinterpret_cast<std::uintptr_t>(s + n) & 7) != 0) {
        if (s[n] == 0) return n;
        ++n;
    }
    for (;;) {
        std::uint64_t w;
        std::memcpy(&w, s + n, 8);
        if (((w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull) != 0) break;
        n += 4;
    }
#endif
    while (s[n]) ++n;
    return n;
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
