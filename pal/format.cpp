/*
 * Implements pal_swprintf and pal_vswprintf. The format is walked one unit at a time: ordinary
 * units are copied through a Sink, and each '%' is read by ParseDirective into a Directive that
 * one of the formatters turns into padded text. The Sink bounds every write, so the formatters
 * never check for space themselves. Finish must run last, to terminate the buffer and report a
 * cut. Arguments come from a va_copy of the caller's list, in the order the directives and their
 * '*' fields appear.
 */
#include "pal/format.h"

#include <climits>
#include <cstdint>

#include "pal/utf8_decode.h"

namespace {

// Bounded writer: keeps the last unit for the terminator and remembers whether anything was cut.
class Sink {
public:
    Sink(WCHAR* dst, std::size_t count) : m_dst(dst), m_count(count) {}

    // Writes only while a unit stays free for the terminator: with count 4, positions 0 to 2 are
    // filled, and a fourth Put sets m_cut instead.
    void Put(WCHAR unit) {
        if (m_pos + 1 < m_count)
            m_dst[m_pos++] = unit;
        else
            m_cut = true;
    }
    void Repeat(WCHAR unit, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) Put(unit);
    }
    // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
    void PutCodePoint(char32_t cp) {
        if (cp < 0x10000) {
            Put(static_cast<WCHAR>(cp));
        } else {
            cp -= 0x10000;
            Put(static_cast<WCHAR>(0xD800 + (cp >> 10)));
            Put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
        }
    }
    // m_pos never reaches m_count, so the terminator write stays in bounds. A cut, or a length
    // beyond INT_MAX, returns -1 even though the buffer still holds the terminated prefix.
    int Finish() {
        // A high surrogate whose partner did not fit would leave ill-formed text behind.
        if (m_cut && m_pos > 0 && m_dst[m_pos - 1] >= 0xD800 && m_dst[m_pos - 1] <= 0xDBFF) --m_pos;
        m_dst[m_pos] = 0;
        if (m_cut || m_pos > static_cast<std::size_t>(INT_MAX)) return -1;
        return static_cast<int>(m_pos);
    }

private:
    WCHAR* m_dst;
    std::size_t m_count;
    std::size_t m_pos = 0;
    bool m_cut = false;
};

enum class Length { Default, Short, Long, LongLong };

struct Directive {
    bool leftAlign = false;
    bool zeroPad = false;
    std::size_t width = 0;
    bool hasPrecision = false;
    std::size_t precision = 0;
    Length length = Length::Default;
    bool wide = false;    // 'w' or 'l' before s/c
    bool narrow = false;  // 'h' before s/c
};

// Spaces go on one side only, chosen by leftAlign; a len already at or past the width adds
// nothing.
void PadBefore(Sink& out, const Directive& d, std::size_t len) {
    if (!d.leftAlign && d.width > len) out.Repeat(u' ', d.width - len);
}
void PadAfter(Sink& out, const Directive& d, std::size_t len) {
    if (d.leftAlign && d.width > len) out.Repeat(u' ', d.width - len);
}

// Precision caps the units copied: "abcdef" with %.3s gives "abc".
void FormatWideString(Sink& out, const Directive& d, const WCHAR* s) {
    if (!s) s = W("(null)");
    std::size_t len = 0;
    while (s[len] && (!d.hasPrecision || len < d.precision)) ++len;
    PadBefore(out, d, len);
    for (std::size_t i = 0; i < len; ++i) out.Put(s[i]);
    PadAfter(out, d, len);
}

// Narrow text is UTF-8; the precision limits the bytes read, as in printf.
void FormatNarrowString(Sink& out, const Directive& d, const char* s) {
    if (!s) {
        FormatWideString(out, d, nullptr);
        return;
    }
    std::size_t bytes = 0;
    while (s[bytes] && (!d.hasPrecision || bytes < d.precision)) ++bytes;
    const auto* text = reinterpret_cast<const unsigned char*>(s);
    std::size_t units = 0;
    // This first pass only counts the UTF-16 units the decoded text will take, so padding is
    // measured in output units rather than bytes. DecodeUtf8 advances i through the pointer it is
    // given.
    for (std::size_t i = 0; i < bytes;) {
        const char32_t cp = pal::DecodeUtf8(text + i, bytes - i, &i);
        units += cp >= 0x10000 ? 2 : 1;
    }
    PadBefore(out, d, units);
    for (std::size_t i = 0; i < bytes;) out.PutCodePoint(pal::DecodeUtf8(text + i, bytes - i, &i));
    PadAfter(out, d, units);
}

void FormatInteger(Sink& out, const Directive& d, std::uint64_t magnitude, bool negative, unsigned base,
                   bool upper) {
    // Digits are produced least significant first and printed in reverse. 24 places cover the 20
    // decimal digits of the largest 64-bit value.
    char digits[24];
    std::size_t n = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // As in printf, a zero with precision 0 prints no digits.
    if (!(magnitude == 0 && d.hasPrecision && d.precision == 0)) {
        do {
            digits[n++] = alphabet[magnitude % base];
            magnitude /= base;
        } while (magnitude);
    }
    // With -42 and %05d, body is 3 (sign plus two digits), so two zeros go between the sign and
    // the digits: "-0042". When a precision is given, the '0' flag is ignored and the precision
    // adds zeros instead.
    const std::size_t zeros = d.hasPrecision && d.precision > n ? d.precision - n : 0;
    const std::size_t body = (negative ? 1 : 0) + zeros + n;
    const bool zeroPad = d.zeroPad && !d.leftAlign && !d.hasPrecision;
    if (zeroPad) {
        if (negative) out.Put(u'-');
        if (d.width > body) out.Repeat(u'0', d.width - body);
    } else {
        PadBefore(out, d, body);
        if (negative) out.Put(u'-');
    }
    out.Repeat(u'0', zeros);
    while (n) out.Put(static_cast<WCHAR>(digits[--n]));
    PadAfter(out, d, body);
}

// Digits are consumed past 100000 but no longer added, so a width or precision never exceeds
// 999999 and cannot overflow.
std::size_t ReadNumber(const WCHAR*& p) {
    std::size_t value = 0;
    while (*p >= u'0' && *p <= u'9') {
        if (value < 100000) value = value * 10 + static_cast<std::size_t>(*p - u'0');
        ++p;
    }
    return value;
}

// Reads flags, width, precision and length after the '%'; p is left on the conversion unit.
Directive ParseDirective(const WCHAR*& p, va_list& args) {
    Directive d;
    for (;; ++p) {
        if (*p == u'-')
            d.leftAlign = true;
        else if (*p == u'0')
            d.zeroPad = true;
        else
            break;
    }
    // A negative '*' width turns on left alignment and uses its magnitude. Widening to long long
    // before negating keeps INT_MIN from overflowing.
    if (*p == u'*') {
        const int w = va_arg(args, int);
        if (w < 0) d.leftAlign = true;
        d.width = w < 0 ? static_cast<std::size_t>(-static_cast<long long>(w)) : static_cast<std::size_t>(w);
        ++p;
    } else {
        d.width = ReadNumber(p);
    }
    if (*p == u'.') {
        ++p;
        d.hasPrecision = true;
        if (*p == u'*') {
            const int prec = va_arg(args, int);
            // A negative '*' precision counts as no precision at all.
            d.hasPrecision = prec >= 0;
            d.precision = prec >= 0 ? static_cast<std::size_t>(prec) : 0;
            ++p;
        } else {
            d.precision = ReadNumber(p);
        }
    }
    // Only one length prefix is read. 'h' means both short and narrow text; 'l' means Long for
    // integers and wide for s and c; 'll' and 'I64' give 64-bit integers.
    if (*p == u'h') {
        d.length = Length::Short;
        d.narrow = true;
        ++p;
    } else if (*p == u'w') {
        d.wide = true;
        ++p;
    } else if (*p == u'l') {
        ++p;
        if (*p == u'l') {
            d.length = Length::LongLong;
            ++p;
        } else {
            d.length = Length::Long;
            d.wide = true;
        }
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
        d.length = Length::LongLong;
        p += 3;
    }
    return d;
}

}  // namespace

// A null dst or a zero count leaves dst untouched, since there is no room even for a terminator.
int pal_vswprintf(WCHAR* dst, std::size_t count, const WCHAR* format, va_list args) {
    if (!dst || count == 0) return -1;
    if (!format) {
        dst[0] = 0;
        return -1;
    }
    va_list ap;
    // The copy leaves the caller's list unconsumed.
    va_copy(ap, args);
    Sink out(dst, count);
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            out.Put(*p);
            continue;
        }
        // start keeps the '%', so an unknown directive can be copied back from it.
        const WCHAR* start = p++;
        if (*p == u'%') {
            out.Put(u'%');
            continue;
        }
        const Directive d = ParseDirective(p, ap);
        switch (*p) {
            case u'd':
            case u'i': {
                // h and l are 32-bit on Windows; a short is promoted to int anyway.
                const long long v = d.length == Length::LongLong ? va_arg(ap, long long) : va_arg(ap, int);
                // Negating in unsigned arithmetic also gives the magnitude of LLONG_MIN, which
                // negating v itself would overflow.
                const std::uint64_t magnitude =
                    v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
                FormatInteger(out, d, magnitude, v < 0, 10, false);
                break;
            }
            case u'u':
            case u'x':
            case u'X': {
                const std::uint64_t v = d.length == Length::LongLong ? va_arg(ap, unsigned long long)
                                                                     : va_arg(ap, unsigned int);
                FormatInteger(out, d, v, false, *p == u'u' ? 10 : 16, *p == u'X');
                break;
            }
            case u'c': {
                const int v = va_arg(ap, int);
                // %hc takes only ASCII; any other byte becomes U+FFFD, because it cannot be
                // decoded alone.
                const WCHAR unit = d.narrow ? (static_cast<unsigned>(v) < 0x80 ? static_cast<WCHAR>(v) : u'\xFFFD')
                                            : static_cast<WCHAR>(v);
                PadBefore(out, d, 1);
                out.Put(unit);
                PadAfter(out, d, 1);
                break;
            }
            case u's':
                if (d.narrow)
                    FormatNarrowString(out, d, va_arg(ap, const char*));
                else
                    FormatWideString(out, d, va_arg(ap, const WCHAR*));
                break;
            case u'S':
                // %S is the reverse of %s: narrow by default, wide only with l or w.
                if (d.wide)
                    FormatWideString(out, d, va_arg(ap, const WCHAR*));
                else
                    FormatNarrowString(out, d, va_arg(ap, const char*));
                break;
            default:
                // Unknown or unfinished directive: copy it as it stands, consuming no argument.
                for (const WCHAR* q = start; q <= p && *q; ++q) out.Put(*q);
                // When the format ends inside the directive, p sits on the terminator. Stepping
                // back lets the loop's ++p land on the terminator and stop, rather than reading
                // past it.
                if (!*p) --p;
                break;
        }
    }
    va_end(ap);
    return out.Finish();
}

int pal_swprintf(WCHAR* dst, std::size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = pal_vswprintf(dst, count, format, args);
    va_end(args);
    return n;
}
