#include "pal/unicode.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Both directions share one shape: a core that either counts (dst == nullptr) or writes into a
// buffer of known capacity, and a wrapper that checks the arguments Windows checks and sets the
// last error once. Runs of ASCII are copied 8 bytes (UTF-8) or 4 code units (UTF-16) at a time.

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::uint64_t kAsciiMask8 = 0x8080808080808080ull;
constexpr std::uint64_t kAsciiMask16 = 0xFF80FF80FF80FF80ull;

bool IsUtf8CodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP; }

// Where the decoded code units go. The counting form (Write == false) only adds up the size, so
// the size query and the conversion share one decoder without a test per unit. Checked == false
// is for an output known to be large enough for any result (one unit per input byte), which
// spares the test per unit as well.
template <bool Write, bool Checked = true>
class Utf16Sink {
public:
    Utf16Sink(char16_t* dst, std::size_t cap) : m_dst(dst), m_cap(cap) {}
    std::size_t Size() const { return m_out; }
    // Room for n more units (always true while counting).
    bool Room(std::size_t n) const { return !Write || !Checked || m_cap - m_out >= n; }
    void Put(char16_t u) {
        if constexpr (Write) m_dst[m_out] = u;
        ++m_out;
    }
    void PutAscii8(const unsigned char* s) {
        if constexpr (Write)
            for (int k = 0; k < 8; ++k) m_dst[m_out + k] = s[k];
        m_out += 8;
    }
#if defined(__SSE2__)
    // Sixteen bytes widened to sixteen units, of which the first count are kept (there must be
    // room for all sixteen).
    void PutAscii16(__m128i bytes, unsigned count) {
        if constexpr (Write) {
            const __m128i zero = _mm_setzero_si128();
            auto* to = reinterpret_cast<__m128i*>(m_dst + m_out);
            _mm_storeu_si128(to, _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(bytes, zero));
        }
        m_out += count;
    }
#endif

private:
    char16_t* m_dst;
    std::size_t m_cap;
    std::size_t m_out = 0;
};

// Decodes len bytes. Returns ERROR_SUCCESS, ERROR_INSUFFICIENT_BUFFER or (strict only)
// ERROR_NO_UNICODE_TRANSLATION.
template <typename Sink>
DWORD DecodeUtf8(const unsigned char* s, std::size_t len, bool strict, Sink& out) {
    std::size_t i = 0;
    while (i < len) {
#if defined(__SSE2__)
        while (len - i >= 16 && out.Room(16)) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
            if (high == 0) {
                out.PutAscii16(bytes, 16);
                i += 16;
                continue;
            }
            // The ASCII bytes before the first other one: all sixteen are written, the output
            // moves on by those.
            const unsigned count = static_cast<unsigned>(__builtin_ctz(high));
            out.PutAscii16(bytes, count);
            i += count;
            break;
        }
#endif
        while (len - i >= 8 && out.Room(8)) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & kAsciiMask8) break;
            out.PutAscii8(s + i);
            i += 8;
        }
        if (i >= len) break;
        const unsigned c = s[i];
        if (c < 0x80) {
            if (!out.Room(1)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        // Runs of well-formed three-byte sequences (CJK text) take a short path.
        bool tookThreeByte = false;
        while (len - i >= 3 && (s[i] & 0xF0) == 0xE0) {
            const unsigned b1 = s[i + 1];
            const unsigned b2 = s[i + 2];
            const unsigned cp = ((s[i] & 0x0Fu) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
            if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80 || cp < 0x800 ||
                (cp & 0xF800) == 0xD800)
                break;
            if (!out.Room(1)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(static_cast<char16_t>(cp));
            i += 3;
            tookThreeByte = true;
        }
        if (tookThreeByte) continue;
        // The well-formed sequences of Unicode's table 3-7: the lead byte fixes the number of
        // continuation bytes and the range allowed for the first of them, which rules out
        // overlong forms, encoded surrogates and values above U+10FFFF.
        std::size_t need;
        unsigned lo = 0x80;
        unsigned hi = 0xBF;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            need = 0;  // stray continuation byte or a lead byte that never occurs
            cp = 0;
        }
        std::size_t j = i + 1;
        bool wellFormed = need != 0;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            const unsigned b = j < len ? s[j] : 0u;
            if (j >= len || b < lo || b > hi) {
                wellFormed = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        // An ill-formed sequence yields one U+FFFD for its maximal subpart; the byte that broke
        // it starts the next one.
        i = j;
        if (!wellFormed) {
            if (strict) return ERROR_NO_UNICODE_TRANSLATION;
            if (!out.Room(1)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(kReplacement);
        } else if (cp >= 0x10000) {
            if (!out.Room(2)) return ERROR_INSUFFICIENT_BUFFER;
            cp -= 0x10000;
            out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            if (!out.Room(1)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(static_cast<char16_t>(cp));
        }
    }
    return ERROR_SUCCESS;
}

// As Utf16Sink; an unchecked output has room for three bytes per input unit.
template <bool Write, bool Checked = true>
class Utf8Sink {
public:
    Utf8Sink(char* dst, std::size_t cap) : m_dst(dst), m_cap(cap) {}
    std::size_t Size() const { return m_out; }
    bool Room(std::size_t n) const { return !Write || !Checked || m_cap - m_out >= n; }
    void Put(unsigned b) {
        if constexpr (Write) m_dst[m_out] = static_cast<char>(b);
        ++m_out;
    }
    void PutAscii4(const char16_t* s) {
        if constexpr (Write)
            for (int k = 0; k < 4; ++k) m_dst[m_out + k] = static_cast<char>(s[k]);
        m_out += 4;
    }

private:
    char* m_dst;
    std::size_t m_cap;
    std::size_t m_out = 0;
};

template <typename Sink>
DWORD EncodeUtf8(const char16_t* s, std::size_t len, bool strict, Sink& out) {
    std::size_t i = 0;
    while (i < len) {
        while (len - i >= 4 && out.Room(4)) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & kAsciiMask16) break;
            out.PutAscii4(s + i);
            i += 4;
        }
        if (i >= len) break;
        // Runs of units that take three bytes (CJK text) take a short path.
        while (i < len && s[i] >= 0x800 && (s[i] & 0xF800) != 0xD800 && out.Room(3)) {
            const unsigned u = s[i++];
            out.Put(0xE0 | (u >> 12));
            out.Put(0x80 | ((u >> 6) & 0x3F));
            out.Put(0x80 | (u & 0x3F));
        }
        if (i >= len) break;
        std::uint32_t cp = s[i++];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp <= 0xDBFF && i < len && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i] - 0xDC00u);
                ++i;
            } else {
                if (strict) return ERROR_NO_UNICODE_TRANSLATION;
                cp = kReplacement;
            }
        }
        if (cp < 0x80) {
            if (!out.Room(1)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(cp);
        } else if (cp < 0x800) {
            if (!out.Room(2)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(0xC0 | (cp >> 6));
            out.Put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            if (!out.Room(3)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(0xE0 | (cp >> 12));
            out.Put(0x80 | ((cp >> 6) & 0x3F));
            out.Put(0x80 | (cp & 0x3F));
        } else {
            if (!out.Room(4)) return ERROR_INSUFFICIENT_BUFFER;
            out.Put(0xF0 | (cp >> 18));
            out.Put(0x80 | ((cp >> 12) & 0x3F));
            out.Put(0x80 | ((cp >> 6) & 0x3F));
            out.Put(0x80 | (cp & 0x3F));
        }
    }
    return ERROR_SUCCESS;
}

// EncodeUtf8 for an output with room for three bytes per unit. The bytes are written through a
// local pointer: stores through char may alias anything, so a sink's count kept in memory would
// be stored and loaded again around every byte.
DWORD EncodeUtf8Unchecked(const char16_t* s, std::size_t len, bool strict, char* dst, std::size_t* written) {
    auto* out = reinterpret_cast<unsigned char*>(dst);
    std::size_t i = 0;
    while (i < len) {
        std::uint32_t cp = s[i];
        if (cp < 0x80) {
#if defined(__SSE2__)
            // Eight units at once: all eight are packed and stored, and the output moves on by
            // the ASCII units at their front (at least this one), without a branch on how many.
            if (len - i >= 8) {
                const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
                for (;;) {
                    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                    const unsigned ascii = static_cast<unsigned>(
                        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
                    // A whole block goes on by a branch the processor predicts within a run; only
                    // the block that ends the run is counted.
                    if (ascii == 0xFFFF) {
                        out += 8;
                        i += 8;
                        if (len - i >= 8) continue;
                        break;
                    }
                    const unsigned count = static_cast<unsigned>(__builtin_ctz(~ascii)) / 2;
                    out += count;
                    i += count;
                    break;
                }
                continue;
            }
#endif
            *out++ = static_cast<unsigned char>(cp);
            ++i;
            continue;
        }
        ++i;
        if (cp < 0x800) {
            out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            out += 2;
            continue;
        }
        if ((cp & 0xF800) == 0xD800) {
            if (cp <= 0xDBFF && i < len && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00u);
                out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
                out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
                out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                out += 4;
                continue;
            }
            if (strict) return ERROR_NO_UNICODE_TRANSLATION;
            cp = kReplacement;
        }
        const std::uint32_t three = (0xE0 | (cp >> 12)) | ((0x80 | ((cp >> 6) & 0x3F)) << 8) |
                                    ((0x80 | (cp & 0x3F)) << 16);
        // CJK text comes in runs: a second three-byte unit goes out with the first in one store
        // of eight bytes, when a third unit follows to leave room for the two extra bytes.
        if (len - i >= 2) {
            const std::uint32_t next = s[i];
            if (next >= 0x800 && (next & 0xF800) != 0xD800) {
                const std::uint64_t six = three | static_cast<std::uint64_t>((0xE0 | (next >> 12)) |
                                                                             ((0x80 | ((next >> 6) & 0x3F)) << 8) |
                                                                             ((0x80 | (next & 0x3F)) << 16))
                                                      << 24;
                std::memcpy(out, &six, 8);
                out += 6;
                ++i;
                continue;
            }
        }
        if (i < len) {
            // One store of four bytes; the fourth is overwritten by the next unit, and the room
            // of three bytes per unit leaves space for it while a unit follows.
            std::memcpy(out, &three, 4);
        } else {
            std::memcpy(out, &three, 3);
        }
        out += 3;
    }
    *written = static_cast<std::size_t>(out - reinterpret_cast<unsigned char*>(dst));
    return ERROR_SUCCESS;
}

std::size_t TerminatedLength(const char* s) { return std::strlen(s) + 1; }

std::size_t TerminatedLength(const char16_t* s) { return pal_wcslen(s) + 1; }

DWORD MultiByteToWideCharCore(UINT codePage, DWORD flags, LPCSTR src, int cbMultiByte,
                              LPWSTR dst, int cchWideChar, int* result) {
    if (!IsUtf8CodePage(codePage)) return ERROR_INVALID_PARAMETER;
    if (flags & ~MB_ERR_INVALID_CHARS) return ERROR_INVALID_FLAGS;
    if (!src || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !dst))
        return ERROR_INVALID_PARAMETER;
    const std::size_t len = cbMultiByte == -1 ? TerminatedLength(src)
                                              : static_cast<std::size_t>(cbMultiByte);
    // A UTF-16 result never has more units than the source has bytes; only the terminated form
    // of a source of INT_MAX bytes or more can overflow the count.
    if (len > static_cast<std::size_t>(INT_MAX)) return ERROR_ARITHMETIC_OVERFLOW;
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    if (cchWideChar == 0) {
        Utf16Sink<false> counter(nullptr, 0);
        const DWORD error = DecodeUtf8(bytes, len, strict, counter);
        if (error != ERROR_SUCCESS) return error;
        *result = static_cast<int>(counter.Size());
        return ERROR_SUCCESS;
    }
    // No result has more units than the source has bytes.
    if (static_cast<std::size_t>(cchWideChar) >= len) {
        Utf16Sink<true, false> out(dst, static_cast<std::size_t>(cchWideChar));
        const DWORD error = DecodeUtf8(bytes, len, strict, out);
        if (error != ERROR_SUCCESS) return error;
        *result = static_cast<int>(out.Size());
        return ERROR_SUCCESS;
    }
    Utf16Sink<true> out(dst, static_cast<std::size_t>(cchWideChar));
    const DWORD error = DecodeUtf8(bytes, len, strict, out);
    if (error != ERROR_SUCCESS) return error;
    *result = static_cast<int>(out.Size());
    return ERROR_SUCCESS;
}

DWORD WideCharToMultiByteCore(UINT codePage, DWORD flags, LPCWSTR src, int cchWideChar,
                              LPSTR dst, int cbMultiByte, LPCSTR defaultChar,
                              BOOL* usedDefaultChar, int* result) {
    if (!IsUtf8CodePage(codePage)) return ERROR_INVALID_PARAMETER;
    if (flags & ~WC_ERR_INVALID_CHARS) return ERROR_INVALID_FLAGS;
    if (!src || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !dst) || defaultChar || usedDefaultChar)
        return ERROR_INVALID_PARAMETER;
    const std::size_t len = cchWideChar == -1 ? TerminatedLength(src)
                                              : static_cast<std::size_t>(cchWideChar);
    const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
    if (cbMultiByte == 0) {
        Utf8Sink<false> counter(nullptr, 0);
        const DWORD error = EncodeUtf8(src, len, strict, counter);
        if (error != ERROR_SUCCESS) return error;
        if (counter.Size() > static_cast<std::size_t>(INT_MAX)) return ERROR_ARITHMETIC_OVERFLOW;
        *result = static_cast<int>(counter.Size());
        return ERROR_SUCCESS;
    }
    // No unit takes more than three bytes (a pair takes four for two units).
    if (static_cast<std::size_t>(cbMultiByte) / 3 >= len) {
        std::size_t written = 0;
        const DWORD error = EncodeUtf8Unchecked(src, len, strict, dst, &written);
        if (error != ERROR_SUCCESS) return error;
        *result = static_cast<int>(written);
        return ERROR_SUCCESS;
    }
    Utf8Sink<true> out(dst, static_cast<std::size_t>(cbMultiByte));
    const DWORD error = EncodeUtf8(src, len, strict, out);
    if (error != ERROR_SUCCESS) return error;
    *result = static_cast<int>(out.Size());
    return ERROR_SUCCESS;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbMultiByte, LPWSTR dst,
                        int cchWideChar) {
    int result = 0;
    const DWORD error =
        MultiByteToWideCharCore(codePage, flags, src, cbMultiByte, dst, cchWideChar, &result);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return result;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchWideChar, LPSTR dst,
                        int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    int result = 0;
    const DWORD error = WideCharToMultiByteCore(codePage, flags, src, cchWideChar, dst,
                                                cbMultiByte, defaultChar, usedDefaultChar,
                                                &result);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return result;
}
