// Composed labels of error and step records.
#include <cstring>

#include "trace/trace_internal.h"

namespace {

// Appends UTF-16 units to a fixed buffer and drops whatever would not fit, keeping one slot for
// the terminator. The destructor writes that terminator at the final length, so the label is
// complete only once the writer goes out of scope.
class LabelWriter {
public:
    LabelWriter(WCHAR* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(capacity) { m_buffer[0] = 0; }
    ~LabelWriter() { m_buffer[m_length] = 0; }
    LabelWriter(const LabelWriter&) = delete;
    LabelWriter& operator=(const LabelWriter&) = delete;

    void Unit(char32_t c) {
        if (c > 0xFFFF) {
            c -= 0x10000;
            // A surrogate pair is written whole or not at all. For example, with capacity 512 and
            // length 510, 512 >= 512, so the pair is dropped rather than leaving a lone high
            // surrogate.
            if (m_length + 2 >= m_capacity) return;
            // For example, U+1F600 less 0x10000 is 0xF600, which gives 0xD800+0x3D = 0xD83D and
            // 0xDC00+0x200 = 0xDE00.
            Put(static_cast<WCHAR>(0xD800 + (c >> 10)));
            Put(static_cast<WCHAR>(0xDC00 + (c & 0x3FF)));
        } else {
            Put(static_cast<WCHAR>(c));
        }
    }
    void Wide(const WCHAR* s) {
        if (!s) s = W("(null)");
        while (*s) Put(*s++);
    }
    // UTF-8 text (names of source files and functions); ill-formed bytes become U+FFFD.
    void Narrow(const char* s) {
        if (!s) return Wide(nullptr);
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        while (*p) {
            const unsigned char lead = *p;
            // extra is the number of continuation bytes that the lead announces. It is -1 for a
            // stray continuation byte or a lead of 0xF8 and above.
            int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
            char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
            ++p;
            for (int i = 0; i < extra; ++i, ++p) {
                // A byte that is not a continuation is left unconsumed, and the outer loop
                // restarts at it. This covers the terminating zero, so a sequence cut short at the
                // end stops at the terminator.
                if ((*p & 0xC0) != 0x80) {
                    extra = -1;
                    break;
                }
                c = (c << 6) | (*p & 0x3F);
            }
            static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80 for one extra
            // byte), values above U+10FFFF and surrogate code points. kMinimum is indexed only
            // when extra >= 0.
            const bool valid = extra >= 0 && c >= kMinimum[extra] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
            Unit(valid ? c : 0xFFFD);
        }
    }
    void Ascii(const char* s) {
        while (*s) Put(static_cast<WCHAR>(*s++));
    }
    void Decimal(int value) {
        char digits[16];
        std::size_t n = 0;
        // Negating in unsigned arithmetic keeps INT_MIN representable: 0u - 0x80000000 is
        // 2147483648, ten digits, well within the 16-digit buffer.
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0) Put(u'-');
        while (n) Put(static_cast<WCHAR>(digits[--n]));
    }

private:
    void Put(WCHAR c) {
        if (m_length + 1 < m_capacity) m_buffer[m_length++] = c;
    }
    WCHAR* m_buffer;
    std::size_t m_capacity;
    std::size_t m_length = 0;
};

const char* BaseName(const char* path) {
    // A null path passes through, and Narrow then writes "(null)".
    if (!path) return path;
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

}  // namespace

void ComposeTraceLabel(WCHAR (&label)[kTraceLabelSize], bool failed, const char* file, int line,
                       const char* function, const WCHAR* step, const WCHAR* reason) {
    LabelWriter out(label, kTraceLabelSize);
    if (failed) {
        out.Ascii("[");
        out.Narrow(BaseName(file));
        out.Ascii("(");
        out.Decimal(line);
        out.Ascii("):] ");
    }
    out.Narrow(function);
    out.Ascii(" - ");
    out.Wide(step);
    if (failed) {
        out.Ascii(" [Reason:");
        out.Wide(reason);
        out.Ascii("]");
    }
}
