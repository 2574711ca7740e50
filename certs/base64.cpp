// Base64 with the standard alphabet. The encoder looks up 12 bits (two characters) at a time; the
// decoder takes groups of four alphabet characters through pre-shifted tables and falls back to a
// character-by-character walk, which skips everything outside the alphabet, for any other group.
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include "certs/encodings.h"
#include "trace/trace.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineLength = 76;  // 19 groups

using CharPair = std::array<char, 2>;

constexpr std::array<CharPair, 4096> kPairs = [] {
    std::array<CharPair, 4096> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return t;
}();

constexpr int kNotAlphabet = -1;

constexpr std::array<int, 256> kValues = [] {
    std::array<int, 256> t{};
    for (int& v : t) v = kNotAlphabet;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}();

// The value of a character already shifted into its place in a 24-bit group; characters outside
// the alphabet set bits above the group, so one OR of four look-ups tells whether all are valid.
constexpr std::uint32_t kInvalidBits = 0xFF000000u;

constexpr std::array<std::uint32_t, 256> ShiftedTable(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (std::size_t c = 0; c < 256; ++c)
        t[c] = kValues[c] == kNotAlphabet ? kInvalidBits
                                          : static_cast<std::uint32_t>(kValues[c]) << shift;
    return t;
}
constexpr auto kShift18 = ShiftedTable(18);
constexpr auto kShift12 = ShiftedTable(12);
constexpr auto kShift6 = ShiftedTable(6);
constexpr auto kShift0 = ShiftedTable(0);

inline void EncodeGroup(const BYTE* in, char* out) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
}

}  // namespace

// Characters of the encoded text: full groups, the remainder group, line breaks.
std::uint64_t Base64EncodedLength(std::uint64_t size, DWORD flags) {
    const std::uint64_t rem = size % 3;
    std::uint64_t chars = size / 3 * 4;
    if (rem) chars += (flags & BASE64_FLAG_NOPAD) ? rem + 1 : 4;
    if (!(flags & BASE64_FLAG_NOCRLF) && chars > 0) chars += (chars - 1) / kLineLength * 2;
    return chars;
}

HRESULT Base64EncodeEx(const BYTE* data, int size, DWORD flags, LPSTR* text, int* textLength) {
    TraceHelper trace("Base64EncodeEx");
    if (!text) return E_POINTER;
    if (size < 0) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::Encodings, Encodings_BadLength, size);
        return E_INVALIDARG;
    }
    if (!data && size > 0) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::Encodings, Encodings_NullSource, size);
        return E_POINTER;
    }
    if (std::int64_t{size} * 4 > INT_MAX) return E_FAIL;

    const std::size_t n = static_cast<std::size_t>(size);
    const auto length = static_cast<std::size_t>(Base64EncodedLength(n, flags));
    // Every character and the terminator are written below, so the buffer needs no zeroing.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!lpszBase64"));
        return E_OUTOFMEMORY;
    }

    char* out = buffer.get();
    const BYTE* in = data;
    std::size_t groups = n / 3;
    const bool lineBreaks = !(flags & BASE64_FLAG_NOCRLF);
    const std::size_t groupsPerLine = lineBreaks ? kLineLength / 4 : groups;
    while (groups > 0) {
        const std::size_t line = groups < groupsPerLine ? groups : groupsPerLine;
        for (std::size_t g = 0; g < line; ++g, in += 3, out += 4) EncodeGroup(in, out);
        groups -= line;
        // A break only between characters: never at the very end of the text.
        if (lineBreaks && line == groupsPerLine && (groups > 0 || n % 3 != 0)) {
            *out++ = '\r';
            *out++ = '\n';
        }
    }
    const std::size_t rem = n % 3;
    if (rem) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (rem == 2 ? std::uint32_t{in[1]} << 8 : 0u);
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        if (rem == 2) *out++ = kAlphabet[(v >> 6) & 63];
        if (!(flags & BASE64_FLAG_NOPAD)) {
            *out++ = '=';
            if (rem == 1) *out++ = '=';
        }
    }
    *out = '\0';

    *text = buffer.release();
    if (textLength) *textLength = static_cast<int>(length);
    return S_OK;
}

HRESULT Base64DecodeEx(LPCSTR text, int length, BYTE** data, int* size) {
    TraceHelper trace("Base64DecodeEx");
    if (length <= 0) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::Encodings, Encodings_BadLength, length);
        return E_FAIL;
    }
    if (!data) return E_POINTER;
    if (!text) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::Encodings, Encodings_NullSource, length);
        return E_POINTER;
    }

    // As many bytes as characters is always enough; the bytes past the output are zeroed at the
    // end instead of the whole buffer up front.
    const std::size_t len = static_cast<std::size_t>(length);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[len]);
    if (!buffer) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbBinary"));
        return E_OUTOFMEMORY;
    }

    const auto* s = reinterpret_cast<const unsigned char*>(text);
    BYTE* out = buffer.get();
    std::size_t i = 0;
    for (;;) {
        // Groups of four alphabet characters in a row.
        while (len - i >= 4) {
            const std::uint32_t v =
                kShift18[s[i]] | kShift12[s[i + 1]] | kShift6[s[i + 2]] | kShift0[s[i + 3]];
            if (v & kInvalidBits) break;
            out[0] = static_cast<BYTE>(v >> 16);
            out[1] = static_cast<BYTE>(v >> 8);
            out[2] = static_cast<BYTE>(v);
            out += 3;
            i += 4;
        }
        // A group that starts at the end or at a zero byte ends the text.
        if (i >= len || s[i] == 0) break;
        std::uint32_t bits = 0;
        int count = 0;
        while (i < len && count < 4) {
            const int v = kValues[s[i++]];
            if (v != kNotAlphabet) {
                bits = (bits << 6) | static_cast<std::uint32_t>(v);
                ++count;
            }
        }
        // count characters carry 6 * count bits: whole bytes only, most significant first.
        if (count == 4) {
            *out++ = static_cast<BYTE>(bits >> 16);
            *out++ = static_cast<BYTE>(bits >> 8);
            *out++ = static_cast<BYTE>(bits);
        } else if (count == 3) {
            *out++ = static_cast<BYTE>(bits >> 10);
            *out++ = static_cast<BYTE>(bits >> 2);
        } else if (count == 2) {
            *out++ = static_cast<BYTE>(bits >> 4);
        }
        if (count < 4) break;  // the text ended inside the group
    }
    const std::size_t produced = static_cast<std::size_t>(out - buffer.get());
    std::memset(out, 0, len - produced);

    *data = buffer.release();
    if (size) *size = static_cast<int>(produced);
    return S_OK;
}
