// One code point at a time: the UTF-8 decoder of the formatting code and of the native messaging
// host's JSON reader, and its UTF-16 encoder.
#pragma once
#include <cstddef>
#include <string>

namespace pal {

// Decodes the code point at s (avail > 0 bytes), advances *pos by the bytes used and returns it.
// Ill-formed input (overlong forms, surrogates, values above U+10FFFF, cut sequences) yields
// U+FFFD and advances by one byte.
inline char32_t DecodeUtf8(const unsigned char* s, std::size_t avail, std::size_t* pos) {
    const unsigned char b0 = s[0];
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        *pos += 1;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07u, min = 0x10000;
    }
    if (len == 0 || len > avail) {
        *pos += 1;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *pos += 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *pos += 1;
        return 0xFFFD;
    }
    *pos += len;
    return cp;
}

// Appends cp (at most U+10FFFF, not a surrogate) as one or two UTF-16 units.
inline void AppendCodePoint(char32_t cp, std::u16string* out) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace pal
